/*
 * Sleeps in one ppoll over the caller's sockets, the X connection, an inotify descriptor and the
 * open device nodes. The caller's descriptors go first in the poll list and are only reported; of
 * the rest, inotify and the devices are read empty here, and the X connection is left unread. The
 * inotify watch sits on the input folder, or on its parent until that folder exists.
 */
#include "wake_sources.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace pademu_input {
namespace {

const char k_input_folder[] = "/dev/input";

// Reads whatever `fd` holds now, to let its readiness go.
void drain(int fd) {
    char scratch[4096];
    // Ends only on end of file or an error, so the descriptor must be non-blocking, as inotify and
    // the device nodes are opened here.
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
}

} // namespace

wake_sources::wake_sources() {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch_input_folder();
}

wake_sources::~wake_sources() {
    for (const auto& d : devices_) {
        close(d.second);
    }
    if (inotify_ >= 0) {
        close(inotify_);
    }
}

void wake_sources::watch_input_folder() {
    if (inotify_ < 0 || watching_input_) {
        return;
    }
    // IN_ATTRIB matters because a new node may become readable only when its permissions change,
    // after its creation.
    watching_input_ =
        inotify_add_watch(inotify_, k_input_folder, IN_CREATE | IN_DELETE | IN_ATTRIB) >= 0;
    if (!watching_input_) {
        // No input devices yet: /dev tells when the folder comes.
        inotify_add_watch(inotify_, "/dev", IN_CREATE);
    }
}

bool wake_sources::add_device(SDL_JoystickID id, const std::optional<std::string>& path) {
    // Adding an id again closes its old descriptor first, which would otherwise leak when the map
    // entry is overwritten.
    remove_device(id);
    if (!path || path->empty()) {
        return false;
    }
    const int fd = open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    devices_[id] = fd;
    return true;
}

void wake_sources::remove_device(SDL_JoystickID id) {
    auto it = devices_.find(id);
    if (it != devices_.end()) {
        close(it->second);
        devices_.erase(it);
    }
}

wake_sources::woken wake_sources::wait(const std::vector<int>& sockets,
                                       std::optional<std::chrono::microseconds> timeout) {
    std::vector<pollfd> fds;
    for (int fd : sockets) {
        fds.push_back({fd, POLLIN, 0});
    }
    const size_t first_own = fds.size();
    if (x_fd_) {
        fds.push_back({*x_fd_, POLLIN, 0});
    }
    if (inotify_ >= 0) {
        fds.push_back({inotify_, POLLIN, 0});
    }
    for (const auto& d : devices_) {
        fds.push_back({d.second, POLLIN, 0});
    }
    timespec limit{};
    if (timeout) {
        // Splits microseconds into seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns.
        limit = {static_cast<time_t>(timeout->count() / 1000000),
                 static_cast<long>(timeout->count() % 1000000) * 1000};
    }
    woken w;
    // A timeout, a signal and an error all return an empty result, so the caller simply goes round
    // again.
    if (ppoll(fds.data(), fds.size(), timeout ? &limit : nullptr, nullptr) <= 0) {
        return w;
    }
    for (size_t i = 0; i < first_own; ++i) {
        if (fds[i].revents != 0) {
            w.readable.push_back(fds[i].fd);
        }
    }
    for (size_t i = first_own; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || (x_fd_ && fds[i].fd == *x_fd_)) {
            continue; // the X connection is SDL's to read
        }
        if (fds[i].fd == inotify_) {
            drain(inotify_);
            w.hotplug = true;
            // Tries again for the input folder in case this note was its creation; once that is
            // watched, the call does nothing.
            watch_input_folder();
            continue;
        }
        drain(fds[i].fd);
        if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // Unplugged: it would wake every pass until SDL lets the controller go.
            for (auto it = devices_.begin(); it != devices_.end(); ++it) {
                // fds holds its own copies, so erasing from the map does not disturb the outer
                // loop; the break is needed because the iterator is no longer valid.
                if (it->second == fds[i].fd) {
                    close(it->second);
                    devices_.erase(it);
                    break;
                }
            }
            w.hotplug = true;
        }
    }
    return w;
}

} // namespace pademu_input
