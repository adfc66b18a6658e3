// Start-up of the preloaded emulator: the environment says what to play, where to listen and
// where to log. Also the control socket, which a test may start by itself.
#include "pademu.h"
#include "pademu_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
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

#ifdef PADEMU_PRELOAD_LIBRARY
namespace {

// Taken from the environment and removed from it, so that programs this one starts do not
// play the scenario again or fight over the socket; they still get the emulator.
std::string take_env(const char* name) {
    const char* value = getenv(name);
    std::string text = value != nullptr ? value : "";
    unsetenv(name);
    return text;
}

__attribute__((constructor)) void pademu_start() {
    pademu::set_logging(false); // a long run would pile up the log in memory
    std::string log_path = take_env("PADEMU_LOG");
    if (!log_path.empty()) {
        int fd = pademu::detail::forward_open()(log_path.c_str(),
                                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "pademu: cannot write log %s: %s\n", log_path.c_str(), strerror(errno));
        }
        pademu::detail::set_log_file(fd);
    }
    std::string timing = take_env("PADEMU_TIMING");
    if (!timing.empty()) {
        int port = 0;
        std::string error = pademu::run_command("timing " + timing, port);
        if (!error.empty()) {
            fprintf(stderr, "pademu: PADEMU_TIMING: %s\n", error.c_str());
        }
    }
    std::string control = take_env("PADEMU_CONTROL");
    if (!control.empty() && !pademu::detail::start_control_server(control)) {
        fprintf(stderr, "pademu: cannot listen on %s: %s\n", control.c_str(), strerror(errno));
    }
    std::string scenario = take_env("PADEMU_SCENARIO");
    std::string error = scenario.empty() ? "" : pademu::check_scenario(scenario);
    if (!error.empty()) {
        fprintf(stderr, "pademu: %s\n", error.c_str());
    } else if (!scenario.empty()) {
        std::thread([scenario] {
            // Steps count from the program's first request on port 0.
            while (!pademu::detail::wait_for_requests(0, 1, 1000)) {
            }
            std::string error = pademu::play_scenario(scenario);
            if (!error.empty()) {
                fprintf(stderr, "pademu: %s\n", error.c_str());
            }
        }).detach();
    }
}

} // namespace
#endif
