/*
 * Reads a socket until it would block, telling one that is merely empty from one that ended.
 */
#include "socket_drain.h"

#include <cerrno>

#include <sys/socket.h>

namespace pademu_input {

bool drain_socket(int fd, std::string& pending) {
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        // Zero is the peer's orderly close; bytes appended earlier stay in pending.
        if (n <= 0) {
            return false;
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace pademu_input
