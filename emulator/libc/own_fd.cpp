#include "libc/own_fd.h"

#include "libc/real_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

sigset_t empty_set() {
    sigset_t none;
    sigemptyset(&none);
    return none;
}

} // namespace

const sigset_t k_held_by_none = empty_set();

bool write_own(int fd, const char* data, size_t n, const sigset_t* program_mask,
               size_t* written_out) {
    sigset_t raised_by_writes, saved;
    sigemptyset(&raised_by_writes);
    sigaddset(&raised_by_writes, SIGPIPE);
    sigaddset(&raised_by_writes, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &raised_by_writes, &saved);
    size_t done = 0;
    ssize_t written = 0;
    while (done < n &&
           ((written = write(fd, data + done, n - done)) > 0 || (written < 0 && errno == EINTR))) {
        done += written > 0 ? static_cast<size_t>(written) : 0;
    }
    const int error = written == 0 ? ENOSPC : errno; // a write that takes nothing has no errno
    if (written_out != nullptr) {
        *written_out = done;
    }
    // Taken back only when it was not held before: then it can only be this write's.
    const int raised = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    if (done < n && raised != 0 &&
        sigismember(program_mask != nullptr ? program_mask : &saved, raised) != 1) {
        sigset_t just_that;
        sigemptyset(&just_that);
        sigaddset(&just_that, raised);
        const timespec at_once = {0, 0};
        sigtimedwait(&just_that, nullptr, &at_once);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return done == n;
}

void release_descriptor(const own_fd& own) {
    if (still_ours(own)) {
        real().close(own.fd);
    }
}

} // namespace detail
} // namespace pademu
