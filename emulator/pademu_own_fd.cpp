#include "pademu_own_fd.h"

#include "pademu_internal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace pademu {
namespace detail {
namespace {

// The lowest number tried: the upper half of the descriptor limit, away from the low numbers a
// program hands out, yet inside the limit so the move never fails for want of room.
int high_floor() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 512;
    }
    rlim_t floor = limit.rlim_cur / 2;
    return floor < 10 ? 10 : static_cast<int>(floor > 1 << 20 ? 1 << 20 : floor);
}

} // namespace

std::optional<own_fd> adopt_descriptor(int fd) {
    if (fd < 0) {
        return std::nullopt;
    }
    // The C library's own fcntl: the emulator's would look the number up among the nodes.
    int high = real().fcntl(fd, F_DUPFD_CLOEXEC, high_floor());
    if (high < 0) {
        high = real().fcntl(fd, F_DUPFD_CLOEXEC, 3); // a small limit: any number will do
    }
    real().close(fd);
    std::optional<own_fd> own = high >= 0 ? identify_descriptor(high) : std::nullopt;
    if (high >= 0 && !own) {
        real().close(high);
    }
    return own;
}

std::optional<own_fd> identify_descriptor(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return own_fd{fd, st.st_dev, st.st_ino};
}

bool still_ours(const own_fd& own) {
    struct stat st {};
    return fstat(own.fd, &st) == 0 && st.st_dev == own.device && st.st_ino == own.inode;
}

void release_descriptor(const own_fd& own) {
    if (still_ours(own)) {
        real().close(own.fd);
    }
}

} // namespace detail
} // namespace pademu
