// Where the calls a node does not answer go: the C library's next definitions in a dynamic
// program (real_calls_dlsym.cpp), raw system calls in a static one, which has no next
// definition (real_calls_syscall.cpp). CMake compiles one of the two.
#ifndef PADEMU_LIBC_REAL_CALLS_H
#define PADEMU_LIBC_REAL_CALLS_H

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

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
    // The calls a node refuses or answers as a device file (interpose_reads.cpp,
    // interpose_refused.cpp); the emulator's own copies use pread64 and pwrite64 too.
    ssize_t (*pread64)(int fd, void* buf, size_t count, off64_t offset);
    ssize_t (*pread64_chk)(int fd, void* buf, size_t count, off64_t offset, size_t buflen);
    ssize_t (*readv)(int fd, const iovec* parts, int count);
    ssize_t (*preadv64)(int fd, const iovec* parts, int count, off64_t offset);
    ssize_t (*preadv64v2)(int fd, const iovec* parts, int count, off64_t offset, int flags);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    ssize_t (*pwrite64)(int fd, const void* buf, size_t count, off64_t offset);
    ssize_t (*writev)(int fd, const iovec* parts, int count);
    ssize_t (*pwritev64)(int fd, const iovec* parts, int count, off64_t offset);
    ssize_t (*pwritev64v2)(int fd, const iovec* parts, int count, off64_t offset, int flags);
    void* (*mmap64)(void* addr, size_t length, int prot, int flags, int fd, off64_t offset);
    off64_t (*lseek64)(int fd, off64_t offset, int whence);
    // The stat family: the C library's own in both kinds of program (a static one has them
    // from its C library, not interposed); the calls after it are for dynamic programs only.
    int (*fstat64)(int fd, struct stat64* st);
    int (*stat64)(const char* path, struct stat64* st);
    int (*fstatat64)(int dirfd, const char* path, struct stat64* st, int flags);
    int (*lstat64)(const char* path, struct stat64* st);
    int (*stat)(const char* path, struct stat* st); // the 32-bit record on 32-bit machines
    int (*fstat)(int fd, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
    int (*statx)(int dirfd, const char* path, int flags, unsigned mask, struct statx* st);
    int (*access)(const char* path, int mode);
    int (*faccessat)(int dirfd, const char* path, int mode, int flags);
    int (*eaccess)(const char* path, int mode);
    char* (*realpath)(const char* path, char* resolved);
    char* (*realpath_chk)(const char* path, char* resolved, size_t resolvedlen);
    long (*syscall)(long number, long a, long b, long c, long d, long e, long f);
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
