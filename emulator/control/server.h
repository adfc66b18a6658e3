// The control server: the command language over a Unix stream socket, several clients at once,
// each with its own port context; `watch` turns a connection into a live view.
#ifndef PADEMU_CONTROL_H
#define PADEMU_CONTROL_H

#include <string>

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

// At the program's end, with the status it ends with: every watch client gets what changed
// since its last lines and then `watch T end status N`; the socket files go if they are
// still the server's sockets, and every client sees the channel close, even one whose
// descriptor a forked child still holds. Only in the process that started the servers, which
// registers it with on_exit; a forked child's exit leaves the servers alone and takes no lock.
void end_control_servers(int status);

// Clients served at once; one more is told so and closed.
const int k_max_clients = 64;
// A client that takes none of a reply for this long is dropped.
const int k_send_timeout_ms = 10000;
// How long the program's end waits for its watch clients to take their last lines.
const int k_end_timeout_ms = 1000;

} // namespace detail
} // namespace pademu

#endif
