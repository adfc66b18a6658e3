// The control socket: commands of the scenario language, one a line, each answered with a
// line. Started by the preloaded emulator for PADEMU_CONTROL, or by a test itself.
#include "pademu.h"
#include "pademu_internal.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pademu {
namespace {

void serve_connection(int fd) {
    std::string pending;
    char chunk[512];
    int port = 0;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        pending.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string reply;
            std::string error = run_command(line, port, &reply);
            std::string answer = error.empty() ? (reply.empty() ? "ok\n" : "ok " + reply + "\n")
                                               : "error " + error + "\n";
            if (::write(fd, answer.data(), answer.size()) < 0) {
                return;
            }
        }
    }
}

} // namespace

namespace detail {

// Listens on a Unix socket at `path`; one connection at a time, a reply line per command.
bool start_control_server(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) {
        return false;
    }
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        listen(server, 4) < 0) {
        ::close(server);
        return false;
    }
    std::thread([server] {
        for (;;) {
            int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            serve_connection(client);
            ::close(client);
        }
    }).detach();
    return true;
}

} // namespace detail
} // namespace pademu
