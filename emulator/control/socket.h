// The two ends of the emulator's control socket. The listening end is reachable by its owner
// only; the connecting end talks only to a server of the same user (or root).
#ifndef PADEMU_CONTROL_SOCKET_H
#define PADEMU_CONTROL_SOCKET_H

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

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

// Whether the two ends of the channel trust each other: a process running as `peer` may
// drive, or answer for, a program running as `self` when it is the same user, or root.
bool peer_allowed(uid_t peer, uid_t self);
// The user of the process at the other end of the connected socket `fd`; none when the
// socket cannot tell.
std::optional<uid_t> peer_user(int fd);
// True when the process at the other end of `fd` is allowed (peer_allowed) for this
// process's user; otherwise `error` says who it is.
bool peer_is_trusted(int fd, std::string& error);

} // namespace pademu

#endif
