// The preloaded library's side of the launcher's hand-over: the launcher opens the log and the
// control socket itself and passes the open descriptors in PADEMU_LOG_FD and
// PADEMU_CONTROL_FD (PADEMU_CONTROL keeps the socket's path, to remove it at the end).
//
// Until the control server reads these itself, this file takes them and serves the socket
// one connection at a time, as the server does for a path it binds.
#include "pademu.h"
#include "pademu_internal.h"
#include "pademu_own_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct handed {
    std::optional<int> log;
    std::optional<int> control;
    std::string control_path;
    struct stat control_file {};
};

handed& the_handed() {
    static handed* h = new handed; // never destroyed: the server thread outlives exit
    return *h;
}

// Taken out of the environment, so that the program's own children do not get it; and made
// close-on-exec, so that they do not inherit the descriptor either.
std::optional<int> take_descriptor(const char* name) {
    const char* value = getenv(name);
    std::optional<int> fd;
    if (value != nullptr) {
        char* end = nullptr;
        long n = strtol(value, &end, 10);
        if (*value != '\0' && *end == '\0' && n >= 0 && n < 1 << 20 &&
            fcntl(static_cast<int>(n), F_SETFD, FD_CLOEXEC) == 0) {
            fd = static_cast<int>(n);
        }
    }
    unsetenv(name);
    return fd;
}

// Runs before the library's own start-up, which would otherwise bind PADEMU_CONTROL anew and
// fail, since the launcher's socket is there. Only the C library is used this early.
__attribute__((constructor(101))) void take_handed_descriptors() {
    handed& h = the_handed();
    h.log = take_descriptor("PADEMU_LOG_FD");
    h.control = take_descriptor("PADEMU_CONTROL_FD");
    if (h.control) {
        const char* path = getenv("PADEMU_CONTROL");
        h.control_path = path != nullptr ? path : "";
        unsetenv("PADEMU_CONTROL");
        if (h.control_path.empty() || lstat(h.control_path.c_str(), &h.control_file) != 0) {
            h.control_path.clear();
        }
    }
}

void serve(int client) {
    std::string pending;
    char chunk[512];
    int port = 0;
    for (ssize_t n; (n = ::read(client, chunk, sizeof chunk)) > 0;) {
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string reply;
            std::string error = pademu::run_command(line, port, &reply);
            std::string answer = error.empty() ? (reply.empty() ? "ok\n" : "ok " + reply + "\n")
                                               : "error " + error + "\n";
            // A client that went away must not end the program with SIGPIPE.
            if (send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    }
}

// The socket file goes with the program, unless another program has put its own there.
void remove_socket_file() {
    const handed& h = the_handed();
    struct stat now;
    if (lstat(h.control_path.c_str(), &now) == 0 && now.st_dev == h.control_file.st_dev &&
        now.st_ino == h.control_file.st_ino) {
        unlink(h.control_path.c_str());
    }
}

// After the emulator's own objects are made (this file is linked after them). The descriptors
// move out of the way of the program's own.
__attribute__((constructor)) void use_handed_descriptors() {
    handed& h = the_handed();
    std::optional<pademu::detail::own_fd> log;
    if (h.log && (log = pademu::detail::adopt_descriptor(*h.log))) {
        pademu::detail::set_log_file(log->fd);
    }
    std::optional<pademu::detail::own_fd> control;
    if (!h.control || !(control = pademu::detail::adopt_descriptor(*h.control))) {
        return;
    }
    if (!h.control_path.empty()) {
        atexit(remove_socket_file);
    }
    int server = control->fd;
    std::thread([server] {
        for (;;) {
            int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            serve(client);
            ::close(client);
        }
    }).detach();
}

} // namespace
