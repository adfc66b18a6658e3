#include "watch_channel.h"

#include "control_socket.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace pademu_input {
namespace {

const std::chrono::milliseconds k_connect_timeout{5000};

} // namespace

watch_channel::~watch_channel() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool watch_channel::connect(const std::string& path, std::string& error) {
    std::optional<int> fd = pademu::connect_control_socket(path, k_connect_timeout, error);
    if (!fd) {
        return false;
    }
    static const char k_watch[] = "watch\n";
    if (::send(*fd, k_watch, sizeof k_watch - 1, MSG_NOSIGNAL) != sizeof k_watch - 1) {
        error = "cannot ask " + path + " to watch: the emulator has gone";
        ::close(*fd);
        return false;
    }
    fd_ = *fd;
    return true;
}

bool watch_channel::take_lines(std::vector<std::string>& lines) {
    if (fd_ < 0) {
        return false;
    }
    bool open = true;
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            open = false;
            break;
        }
        pending_.append(chunk, static_cast<size_t>(n));
    }
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    if (!open) {
        ::close(fd_);
        fd_ = -1;
    }
    return open;
}

} // namespace pademu_input
