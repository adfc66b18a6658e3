// The control server: the command language over a Unix stream socket, several clients at once,
// each with its own port context; `watch` turns a connection into a live view.
#ifndef PADEMU_CONTROL_H
#define PADEMU_CONTROL_H

#include <string>
#include <sys/types.h>

namespace pademu {
namespace detail {

// Serves on `listening`, a listening Unix stream socket that the launcher opened and handed
// over; its file at `path` ("" for none) is removed at the program's end if it is still
// that socket. False, with `error` saying why, when `listening` is no such socket.
bool serve_control_socket(int listening, const std::string& path, std::string& error);
// Listens at `path` itself, as the launcher does (listen_control_socket: mode 0600, a stale
// socket replaced, a live one refused), then serves there; false, with `error` saying why.
bool start_control_server(const std::string& path, std::string& error);
bool start_control_server(const std::string& path);

// At the program's end: the socket files go if they are still the server's sockets, and every
// client sees the channel close, even one whose descriptor a forked child still holds. Only
// in the process that started the servers; registered with atexit.
void stop_control_servers();

// Whether a client running as `peer` may drive the pad of a program running as `self`: the
// same user, or root.
bool peer_allowed(uid_t peer, uid_t self);

// The longest line a client may send, without its newline.
const size_t k_max_line = 4096;
// Clients served at once; one more is told so and closed.
const int k_max_clients = 64;
// A client that takes none of a reply for this long is dropped.
const int k_send_timeout_ms = 10000;

} // namespace detail
} // namespace pademu

#endif
