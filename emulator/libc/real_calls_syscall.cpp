// The calls a node does not answer, in a static program: it has no next definition to look
// up, so they go straight to the kernel.
#include "libc/real_calls.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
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

// A 64-bit offset in the two words the vector calls take it as, low first; a 64-bit kernel
// reads the low word alone.
unsigned long low_word(off64_t offset) {
    return static_cast<unsigned long>(static_cast<uint64_t>(offset));
}

unsigned long high_word(off64_t offset) {
    return static_cast<unsigned long>(static_cast<uint64_t>(offset) >> 32);
}

ssize_t raw_readv(int fd, const iovec* parts, int count) {
    return static_cast<ssize_t>(syscall(SYS_readv, fd, parts, count));
}

ssize_t raw_preadv64v2(int fd, const iovec* parts, int count, off64_t offset, int flags) {
    return static_cast<ssize_t>(
        syscall(SYS_preadv2, fd, parts, count, low_word(offset), high_word(offset), flags));
}

ssize_t raw_preadv64(int fd, const iovec* parts, int count, off64_t offset) {
    return static_cast<ssize_t>(
        syscall(SYS_preadv, fd, parts, count, low_word(offset), high_word(offset)));
}

// On a 32-bit machine a lone 64-bit argument goes in a register pair whose placement differs
// by ABI; the one-buffer vector call says the same without it.
ssize_t raw_pread64(int fd, void* buf, size_t count, off64_t offset) {
#if __SIZEOF_LONG__ == 8
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buf, count, offset));
#else
    const iovec part = {buf, count};
    return raw_preadv64(fd, &part, 1, offset);
#endif
}

ssize_t raw_pread64_chk(int fd, void* buf, size_t count, off64_t offset, size_t buflen) {
    if (count > buflen) {
        __chk_fail();
    }
    return raw_pread64(fd, buf, count, offset);
}

ssize_t raw_write(int fd, const void* buf, size_t count) {
    return static_cast<ssize_t>(syscall(SYS_write, fd, buf, count));
}

ssize_t raw_writev(int fd, const iovec* parts, int count) {
    return static_cast<ssize_t>(syscall(SYS_writev, fd, parts, count));
}

ssize_t raw_pwritev64v2(int fd, const iovec* parts, int count, off64_t offset, int flags) {
    return static_cast<ssize_t>(
        syscall(SYS_pwritev2, fd, parts, count, low_word(offset), high_word(offset), flags));
}

ssize_t raw_pwritev64(int fd, const iovec* parts, int count, off64_t offset) {
    return static_cast<ssize_t>(
        syscall(SYS_pwritev, fd, parts, count, low_word(offset), high_word(offset)));
}

ssize_t raw_pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
#if __SIZEOF_LONG__ == 8
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buf, count, offset));
#else
    const iovec part = {const_cast<void*>(buf), count};
    return raw_pwritev64(fd, &part, 1, offset);
#endif
}

void* raw_mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
#ifdef SYS_mmap2
    const off64_t unit = 4096; // mmap2 counts its offset in 4096-byte units on every machine
    if (offset % unit != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(
        syscall(SYS_mmap2, addr, length, prot, flags, fd, static_cast<long>(offset / unit)));
#else
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
#endif
}

off64_t raw_lseek64(int fd, off64_t offset, int whence) {
#ifdef SYS__llseek
    loff_t result = 0;
    if (syscall(SYS__llseek, fd, high_word(offset), low_word(offset), &result, whence) != 0) {
        return -1;
    }
    return result;
#else
    return static_cast<off64_t>(syscall(SYS_lseek, fd, offset, whence));
#endif
}

} // namespace

const real_calls& real() {
    // A static program has no C library stream calls to pass on to: its stdio is not
    // interposed (streams.cpp is for dynamic programs); neither are its stat family, access,
    // realpath and syscall (the C library's own, or no definition to pass on to).
    static const real_calls calls = [] {
        real_calls c{};
        c.open = raw_open;
        c.openat = raw_openat;
        c.read = raw_read;
        c.read_chk = raw_read_chk;
        c.ioctl = raw_ioctl;
        c.close = raw_close;
        c.fcntl = raw_fcntl;
        c.fcntl64 = raw_fcntl;
        c.dup = raw_dup;
        c.dup2 = raw_dup2;
        c.dup3 = raw_dup3;
        c.pread64 = raw_pread64;
        c.pread64_chk = raw_pread64_chk;
        c.readv = raw_readv;
        c.preadv64 = raw_preadv64;
        c.preadv64v2 = raw_preadv64v2;
        c.write = raw_write;
        c.pwrite64 = raw_pwrite64;
        c.writev = raw_writev;
        c.pwritev64 = raw_pwritev64;
        c.pwritev64v2 = raw_pwritev64v2;
        c.mmap64 = raw_mmap64;
        c.lseek64 = raw_lseek64;
        c.fstat64 = ::fstat64;
        c.stat64 = ::stat64;
        c.fstatat64 = ::fstatat64;
        c.lstat64 = ::lstat64;
        return c;
    }();
    return calls;
}

} // namespace detail
} // namespace pademu
