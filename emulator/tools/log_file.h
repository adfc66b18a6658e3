// The request log and the recording, which the launcher opens for the emulator.
#ifndef PADEMU_LOG_FILE_H
#define PADEMU_LOG_FILE_H

#include <optional>
#include <string>

namespace pademu {

// Opens `path` for appending: a regular file, made if missing and never reached through a
// symbolic link; a named pipe with a reader; a terminal. /dev/stdout, /dev/stderr and
// /dev/fd/N (what a shell's >(command) gives) name this process's own descriptors, whose copy
// is returned. The descriptor is close-on-exec. On failure, `error` says what to do.
std::optional<int> open_log(const std::string& path, std::string& error);

// Opens `path` for a recording as open_log does, but a regular file is emptied first.
std::optional<int> open_recording(const std::string& path, std::string& error);

} // namespace pademu

#endif
