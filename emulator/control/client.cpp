#include "control/client.h"

#include "control/lines.h"
#include "control/socket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pademu {
namespace {

// No line the server sends is longer than a command line's reply can be.
const size_t k_max_reply = 64 * 1024;

// Whether process `pid` runs and is no zombie: the kernel closes a dying process's
// descriptors before it becomes one.
bool runs(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) {
        return pid > 0 && errno == EPERM;
    }
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (f == nullptr) {
        return true; // no /proc to tell; kill says it is there
    }
    char text[512] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // "PID (NAME) STATE ...": the name may hold anything, so the state follows the last ')'.
    const std::string stat(text, n);
    const size_t close = stat.rfind(')');
    const char state =
        close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    return state != 'Z' && state != 'X' && state != 'x';
}

} // namespace

control_connection::~control_connection() {
    close();
}

void control_connection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool control_connection::connect(const std::string& path,
                                 std::optional<std::chrono::milliseconds> timeout,
                                 std::string& error) {
    std::optional<int> fd = connect_control_socket(path, timeout, error);
    if (!fd) {
        return false;
    }
    close();
    fd_ = *fd;
    path_ = path;
    pending_.clear();
    ucred peer{};
    socklen_t size = sizeof peer;
    server_ = getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
    return true;
}

bool control_connection::wait(short events, std::optional<clock::time_point> deadline) {
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now());
            if (left.count() <= 0) {
                return false;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd p{fd_, events, 0};
        const int ready = poll(&p, 1, wait_ms);
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true; // what is wrong shows in the call that follows
        }
    }
}

control_connection::outcome
control_connection::send_lines(const std::vector<std::string>& lines,
                               std::optional<clock::time_point> deadline) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    for (size_t done = 0; done < text.size();) {
        if (fd_ < 0) {
            return outcome::closed;
        }
        const ssize_t n =
            send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!wait(POLLOUT, deadline)) {
                return outcome::timed_out;
            }
        } else {
            return outcome::closed;
        }
    }
    return outcome::done;
}

bool control_connection::take_available() {
    if (fd_ < 0) {
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(n));
        // A server that never ends a line is no emulator: what it sends is not kept.
        if (pending_.find('\n') == std::string::npos && pending_.size() > k_max_reply) {
            too_long_ = true;
            return false;
        }
    }
}

std::optional<std::string> control_connection::pop_line() {
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
}

control_connection::outcome control_connection::next_line(std::optional<clock::time_point> deadline,
                                                          std::string& line) {
    for (;;) {
        if (std::optional<std::string> got = pop_line()) {
            line = std::move(*got);
            return outcome::done;
        }
        if (fd_ < 0 || too_long_) {
            return outcome::closed;
        }
        if (!wait(POLLIN, deadline)) {
            return outcome::timed_out;
        }
        if (!take_available() && pending_.find('\n') == std::string::npos) {
            return outcome::closed;
        }
    }
}

bool control_connection::server_still_runs() const {
    // A process whose descriptors are closing at its end has a moment left to become a
    // zombie: one that still runs a little later closed the channel itself.
    if (!runs(server_)) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return runs(server_);
}

} // namespace pademu
