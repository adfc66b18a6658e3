// Where the calls a node does not answer go: the C library's next definitions in a dynamic
// program (real_calls_dlsym.cpp), raw system calls in a static one, which has no next
// definition (real_calls_syscall.cpp). CMake compiles one of the two.
#ifndef PADEMU_LIBC_REAL_CALLS_H
#define PADEMU_LIBC_REAL_CALLS_H

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>

namespace pademu {
namespace detail {

struct real_calls {
    int (*open)(const char* path, int flags, ...);
    int (*openat)(int dirfd, const char* path, int flags, ...);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*read_chk)(int fd, void* buf, size_t count, size_t buflen);
    int (*ioctl)(int fd, unsigned long request, ...);
    int (*ioctl_time64)(int fd, unsigned long request, ...); // 32-bit dynamic programs only
    int (*close)(int fd);
    int (*fcntl)(int fd, int cmd, ...);
    int (*fcntl64)(int fd, int cmd, ...);      // the C library's, or its fcntl when it has none
    int (*fcntl_time64)(int fd, int cmd, ...); // 32-bit dynamic programs only
    int (*dup)(int fd);
    int (*dup2)(int fd, int to);
    int (*dup3)(int fd, int to, int flags);
    FILE* (*fopen)(const char* path, const char* mode);   // dynamic programs only
    FILE* (*fopen64)(const char* path, const char* mode); // dynamic programs only
    FILE* (*fdopen)(int fd, const char* mode);            // dynamic programs only
};
// Looked up once, at the first call.
const real_calls& real();

inline bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Reads the mode argument of a variadic open into `mode`: it is there only when the flags
// create a file. A macro, since only the variadic function itself can walk its arguments.
#define PADEMU_MODE_ARGUMENT(flags, mode)                                                          \
    do {                                                                                           \
        if (pademu::detail::needs_mode(flags)) {                                                   \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            (mode) = va_arg(ap, mode_t);                                                           \
            va_end(ap);                                                                            \
        }                                                                                          \
    } while (0)

} // namespace detail
} // namespace pademu

#endif
