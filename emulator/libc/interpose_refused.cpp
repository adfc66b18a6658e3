// The calls a pad node refuses, since its driver has no operation for them: writes, maps
// and seeks. The kernel answers them from the open itself: a descriptor opened without write
// access (or O_PATH) gets EBADF, one with it EINVAL (no write operation); a map ENODEV, after
// the access checks every map makes; a seek ESPIPE (no llseek). Every other descriptor goes
// to the C library, after one look at a table read without a lock.
// Neither fortified nor large-file renaming may touch the definitions below: they must
// define the C library's own names.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "driver/node_calls.h"

#include <cerrno>
#include <climits>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using pademu::detail::node_open;
using pademu::detail::real;

// The errno of a write on the node, or nothing for a descriptor that is no node.
std::optional<int> write_refusal(int fd) {
    std::optional<node_open> n = pademu::detail::node_of(fd);
    if (!n) {
        return std::nullopt;
    }
    return n->access.writable ? EINVAL : EBADF;
}

ssize_t refused(int error) {
    errno = error;
    return -1;
}

ssize_t pwrite_common(int fd, const void* buf, size_t count, off64_t offset) {
    if (offset >= 0) { // a negative offset is refused before the descriptor is looked at
        if (std::optional<int> error = write_refusal(fd)) {
            return refused(*error);
        }
    }
    return real().pwrite64(fd, buf, count, offset);
}

ssize_t pwritev_common(int fd, const iovec* parts, int count, off64_t offset, int flags,
                       bool with_flags) {
    if (offset >= 0 || (with_flags && offset == -1)) {
        if (std::optional<int> error = write_refusal(fd)) {
            return refused(*error);
        }
    }
    if (with_flags) {
        return real().pwritev64v2(fd, parts, count, offset, flags);
    }
    return real().pwritev64(fd, parts, count, offset);
}

#ifndef __SANITIZE_THREAD__ // see mmap below
void* mmap_common(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
    if ((flags & MAP_ANONYMOUS) == 0) {
        if (std::optional<node_open> n = pademu::detail::node_of(fd)) {
            const bool shared = (flags & MAP_TYPE) != MAP_PRIVATE;
            errno = n->access.path_only                                    ? EBADF
                    : length == 0                                          ? EINVAL
                    : shared && (prot & PROT_WRITE) && !n->access.writable ? EACCES
                    : !n->access.readable                                  ? EACCES
                                                                           : ENODEV;
            return MAP_FAILED;
        }
    }
    return real().mmap64(addr, length, prot, flags, fd, offset);
}
#endif

off64_t lseek_common(int fd, off64_t offset, int whence) {
    if (std::optional<node_open> n = pademu::detail::node_of(fd)) {
        errno = n->access.path_only ? EBADF : ESPIPE;
        return -1;
    }
    return real().lseek64(fd, offset, whence);
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t count) {
    if (std::optional<int> error = write_refusal(fd)) {
        return refused(*error);
    }
    return real().write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return pwrite_common(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    return pwrite_common(fd, buf, count, offset);
}

ssize_t writev(int fd, const iovec* parts, int count) {
    if (std::optional<int> error = write_refusal(fd)) {
        return refused(*error);
    }
    return real().writev(fd, parts, count);
}

ssize_t pwritev(int fd, const iovec* parts, int count, off_t offset) {
    return pwritev_common(fd, parts, count, offset, 0, false);
}

ssize_t pwritev64(int fd, const iovec* parts, int count, off64_t offset) {
    return pwritev_common(fd, parts, count, offset, 0, false);
}

ssize_t pwritev2(int fd, const iovec* parts, int count, off_t offset, int flags) {
    return pwritev_common(fd, parts, count, offset, flags, true);
}

ssize_t pwritev64v2(int fd, const iovec* parts, int count, off64_t offset, int flags) {
    return pwritev_common(fd, parts, count, offset, flags, true);
}

// ThreadSanitizer maps memory through mmap while it starts, before code it instruments may
// run: under it, a node's mmap is left to its own interceptor (ENODEV is not checked there).
#ifndef __SANITIZE_THREAD__
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap_common(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
    return mmap_common(addr, length, prot, flags, fd, offset);
}
#endif

// A 32-bit program's lseek says EOVERFLOW for a position its off_t cannot hold (the file
// has moved there all the same), as the C library's does.
off_t lseek(int fd, off_t offset, int whence) {
    const off64_t at = lseek_common(fd, offset, whence);
    if (at != static_cast<off_t>(at)) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<off_t>(at);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    return lseek_common(fd, offset, whence);
}

} // extern "C"
