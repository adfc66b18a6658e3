// The C library's syscall function, which programs use for calls it has no wrapper for, or to
// pass it by: on a node, the descriptor calls are the node's (the same as through their
// wrappers), and an open of a node's path opens the node; every other call goes to the kernel
// untouched. Dynamic programs only: in a static one the emulator's own calls to the kernel go
// through this very function. The stat calls are left out: their records differ from the C
// library's by machine.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "libc/boundary.h"
#include "driver/node_calls.h"

#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using pademu::detail::real;

// An offset the vector calls take in two words, low first; a 64-bit kernel reads the low one.
off64_t offset_of(long low, long high) {
#if __SIZEOF_LONG__ == 8
    (void)high;
    return low;
#else
    return static_cast<off64_t>((static_cast<uint64_t>(static_cast<unsigned long>(high)) << 32) |
                                static_cast<unsigned long>(low));
#endif
}

void* pointer(long a) {
    return reinterpret_cast<void*>(a);
}

const iovec* parts(long a) {
    return reinterpret_cast<const iovec*>(a);
}

int descriptor(long a) {
    return static_cast<int>(a);
}

// The descriptor calls go through the interposed definitions a program calls by name, which
// answer a node and pass every other descriptor on; an open of a node's path opens the node.
std::optional<long> node_call(long number, const long* a) {
    pademu::node where;
    const int fd = descriptor(a[0]);
    switch (number) {
    case SYS_openat:
        if (pademu::detail::node_for_path(fd, static_cast<const char*>(pointer(a[1])), where)) {
            return pademu::detail::open_node(where, static_cast<int>(a[2]));
        }
        return std::nullopt;
#ifdef SYS_open
    case SYS_open:
        if (pademu::detail::node_for_path(AT_FDCWD, static_cast<const char*>(pointer(a[0])),
                                          where)) {
            return pademu::detail::open_node(where, static_cast<int>(a[1]));
        }
        return std::nullopt;
#endif
    case SYS_read:
        return read(fd, pointer(a[1]), static_cast<size_t>(a[2]));
#if __SIZEOF_LONG__ == 8 // a 32-bit machine passes the offset in a pair placed by its ABI
    case SYS_pread64:
        return pread64(fd, pointer(a[1]), static_cast<size_t>(a[2]), a[3]);
    case SYS_pwrite64:
        return pwrite64(fd, pointer(a[1]), static_cast<size_t>(a[2]), a[3]);
#endif
    case SYS_readv:
        return readv(fd, parts(a[1]), static_cast<int>(a[2]));
    case SYS_preadv:
        return preadv64(fd, parts(a[1]), static_cast<int>(a[2]), offset_of(a[3], a[4]));
    case SYS_preadv2:
        return preadv64v2(fd, parts(a[1]), static_cast<int>(a[2]), offset_of(a[3], a[4]),
                          static_cast<int>(a[5]));
    case SYS_write:
        return write(fd, pointer(a[1]), static_cast<size_t>(a[2]));
    case SYS_writev:
        return writev(fd, parts(a[1]), static_cast<int>(a[2]));
    case SYS_pwritev:
        return pwritev64(fd, parts(a[1]), static_cast<int>(a[2]), offset_of(a[3], a[4]));
    case SYS_pwritev2:
        return pwritev64v2(fd, parts(a[1]), static_cast<int>(a[2]), offset_of(a[3], a[4]),
                           static_cast<int>(a[5]));
    case SYS_ioctl:
        return ioctl(fd, static_cast<unsigned long>(a[1]), pointer(a[2]));
    case SYS_close:
        return close(fd);
#if __SIZEOF_LONG__ == 8
    case SYS_lseek:
        return lseek64(fd, a[1], static_cast<int>(a[2]));
#endif
    default:
        return std::nullopt;
    }
}

// After the kernel made a copy: the new number is the node too, or no node any more.
void note_copy_made(long number, const long* a, long result) {
    if (result < 0) {
        return;
    }
    const bool copies = number == SYS_dup || number == SYS_dup3 ||
#ifdef SYS_dup2
                        number == SYS_dup2 ||
#endif
                        (number == SYS_fcntl && (a[1] == F_DUPFD || a[1] == F_DUPFD_CLOEXEC));
    if (copies) {
        pademu::detail::note_copy(descriptor(a[0]), static_cast<int>(result));
    }
}

} // namespace

// Six arguments are taken whatever the call, as the C library's own syscall takes them: those
// a call has not read from the caller's frame, which the address sanitizer would flag.
extern "C" __attribute__((no_sanitize("address"))) long syscall(long number, ...) {
    long a[6];
    va_list ap;
    va_start(ap, number);
    for (long& arg : a) {
        arg = va_arg(ap, long);
    }
    va_end(ap);
    if (std::optional<long> answered = node_call(number, a)) {
        return *answered;
    }
    const long result = real().syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    note_copy_made(number, a, result);
    return result;
}
