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

// Opens `path` for a recording as open_log does, without emptying it yet, so that a run
// that fails a later check leaves an earlier recording whole.
std::optional<int> open_recording(const std::string& path, std::string& error);
// Empties a recording that is a regular file, once everything else is checked.
bool start_recording(int fd, std::string& error);

} // namespace pademu

#endif
