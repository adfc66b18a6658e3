#include "control_channel.h"

#include "control/socket.h"
#include "socket_drain.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pademu_input {
namespace {

// How long a server whose queue is full may keep a connection waiting.
const std::chrono::milliseconds k_connect_timeout{5000};

} // namespace

std::optional<std::string> control_socket_path(const char* option) {
    const char* path = option != nullptr ? option : getenv("PADEMU_CONTROL");
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    return std::string(path);
}

control_channel::~control_channel() {
    close_socket();
}

void control_channel::close_socket() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool control_channel::connect(const std::string& path, std::string& error) {
    // The launcher side's own connect: a server of another user is refused.
    std::optional<int> fd = pademu::connect_control_socket(path, k_connect_timeout, error);
    if (!fd) {
        return false;
    }
    close_socket();
    fd_ = *fd;
    return true;
}

bool control_channel::send(const std::vector<std::string>& lines) {
    if (fd_ < 0) {
        return false;
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close_socket();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    sent_.insert(sent_.end(), lines.begin(), lines.end());
    return true;
}

bool control_channel::take_replies(std::vector<std::string>& refused) {
    if (fd_ < 0) {
        return false;
    }
    if (!drain_socket(fd_, pending_)) {
        close_socket();
        return false;
    }
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string reply = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        const std::string line = sent_.empty() ? "?" : sent_.front();
        if (!sent_.empty()) {
            sent_.pop_front();
        }
        if (reply.compare(0, 2, "ok") != 0) {
            refused.push_back(line + ": " + reply);
        }
    }
    return true;
}

bool control_channel::drain(int timeout_ms, std::vector<std::string>& refused) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!sent_.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || fd_ < 0) {
            return fd_ >= 0;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return false;
        }
        if (!take_replies(refused)) {
            return false;
        }
    }
    return true;
}

} // namespace pademu_input
