// The calls a node does not answer, in a static program: it has no next definition to look
// up, so they go straight to the kernel.
#include "libc/real_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

extern "C" [[noreturn]] void __chk_fail(void);

namespace pademu {
namespace detail {
namespace {

int raw_openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    PADEMU_MODE_ARGUMENT(flags, mode);
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}

int raw_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    PADEMU_MODE_ARGUMENT(flags, mode);
    return raw_openat(AT_FDCWD, path, flags, mode);
}

ssize_t raw_read(int fd, void* buf, size_t count) {
    return static_cast<ssize_t>(syscall(SYS_read, fd, buf, count));
}

ssize_t raw_read_chk(int fd, void* buf, size_t count, size_t buflen) {
    if (count > buflen) {
        __chk_fail(); // the C library's own overflow report, as without us
    }
    return raw_read(fd, buf, count);
}

int raw_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

int raw_close(int fd) {
    return static_cast<int>(syscall(SYS_close, fd));
}

// The 64-bit call where the kernel has one (32-bit machines): it takes both lock records.
int raw_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
#ifdef SYS_fcntl64
    return static_cast<int>(syscall(SYS_fcntl64, fd, cmd, arg));
#else
    return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
#endif
}

int raw_dup(int fd) {
    return static_cast<int>(syscall(SYS_dup, fd));
}

int raw_dup3(int fd, int to, int flags) {
    return static_cast<int>(syscall(SYS_dup3, fd, to, flags));
}

int raw_dup2(int fd, int to) {
#ifdef SYS_dup2
    return static_cast<int>(syscall(SYS_dup2, fd, to));
#else
    if (fd == to) { // dup3 refuses a copy onto itself; dup2 checks the number and returns it
        return raw_fcntl(fd, F_GETFD) < 0 ? -1 : to;
    }
    return raw_dup3(fd, to, 0);
#endif
}

} // namespace

const real_calls& real() {
    // A static program has no C library stream calls to pass on to: its stdio is not
    // interposed (streams.cpp is for dynamic programs).
    static const real_calls calls = {
        raw_open,  raw_openat, raw_read, raw_read_chk, raw_ioctl, nullptr, raw_close, raw_fcntl,
        raw_fcntl, nullptr,    raw_dup,  raw_dup2,     raw_dup3,  nullptr, nullptr,   nullptr};
    return calls;
}

} // namespace detail
} // namespace pademu
