// The two ends of the emulator's control socket. The listening end is reachable by its owner
// only; the connecting end talks only to a server of the same user (or root).
#ifndef PADEMU_CONTROL_SOCKET_H
#define PADEMU_CONTROL_SOCKET_H

#include <chrono>
#include <optional>
#include <string>

namespace pademu {

// Listens on a Unix stream socket at `path` with mode 0600, whatever the umask. A socket file
// that nobody listens on any more is replaced; a live one, a file of another kind or one of
// another user is left alone and refused. The descriptor is close-on-exec. On failure,
// `error` says what is wrong and what to do.
std::optional<int> listen_control_socket(const std::string& path, std::string& error);

// Connects to the socket at `path`, waiting at most `timeout` (none: as long as it takes) for
// a server whose queue is full, and refuses a server that runs as another user than this
// process's, unless it runs as root. The descriptor is close-on-exec.
std::optional<int> connect_control_socket(const std::string& path,
                                          std::optional<std::chrono::milliseconds> timeout,
                                          std::string& error);

// True when the process at the other end of the connected socket `fd` runs as this
// process's user or as root; otherwise `error` names its user.
bool peer_is_trusted(int fd, std::string& error);

} // namespace pademu

#endif
