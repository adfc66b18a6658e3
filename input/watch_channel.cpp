#include "watch_channel.h"

#include "control/socket.h"
#include "socket_drain.h"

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
    const bool open = drain_socket(fd_, pending_);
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
