// The reads that do not go through read: at an offset and into several buffers. On a node
// each is the driver's read, as the kernel runs it for a character device whose driver has
// read and no llseek and does not refuse positioned reads: the offset is checked, then
// ignored; a vector read is one driver read for each buffer in turn.
// Neither fortified nor large-file renaming may touch the definitions below: they must
// define the C library's own names.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "libc/boundary.h"
#include "driver/node_calls.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using pademu::detail::real;

ssize_t pread_common(int fd, void* buf, size_t count, off64_t offset) {
    // A negative offset is refused before the descriptor is looked at.
    if (offset >= 0) {
        if (std::optional<ssize_t> answered = pademu::detail::read_node(fd, buf, count)) {
            return *answered;
        }
    }
    pademu::detail::note_foreign(pademu::call::read, fd, count);
    return real().pread64(fd, buf, count, offset);
}

ssize_t pread_chk_common(int fd, void* buf, size_t count, off64_t offset, size_t buflen) {
    if (count > buflen) {
        // The C library's own check aborts on the overflow, as it would without us.
        return real().pread64_chk(fd, buf, count, offset, buflen);
    }
    return pread_common(fd, buf, count, offset);
}

// preadv2 reads at the descriptor's position with offset -1; a driver without read_iter
// takes no flag but RWF_HIPRI.
ssize_t preadv_common(int fd, const iovec* parts, int count, off64_t offset, int flags,
                      bool with_flags) {
    if (offset >= 0 || (with_flags && offset == -1)) {
        if ((flags & ~RWF_HIPRI) != 0 && pademu::detail::is_node(fd)) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (std::optional<ssize_t> answered = pademu::detail::readv_node(fd, parts, count)) {
            return *answered;
        }
    }
    if (with_flags) {
        return real().preadv64v2(fd, parts, count, offset, flags);
    }
    return real().preadv64(fd, parts, count, offset);
}

} // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    return pread_common(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
    return pread_common(fd, buf, count, offset);
}

ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t buflen) {
    return pread_chk_common(fd, buf, count, offset, buflen);
}

ssize_t __pread64_chk(int fd, void* buf, size_t count, off64_t offset, size_t buflen) {
    return pread_chk_common(fd, buf, count, offset, buflen);
}

ssize_t readv(int fd, const iovec* parts, int count) {
    if (std::optional<ssize_t> answered = pademu::detail::readv_node(fd, parts, count)) {
        return *answered;
    }
    return real().readv(fd, parts, count);
}

ssize_t preadv(int fd, const iovec* parts, int count, off_t offset) {
    return preadv_common(fd, parts, count, offset, 0, false);
}

ssize_t preadv64(int fd, const iovec* parts, int count, off64_t offset) {
    return preadv_common(fd, parts, count, offset, 0, false);
}

ssize_t preadv2(int fd, const iovec* parts, int count, off_t offset, int flags) {
    return preadv_common(fd, parts, count, offset, flags, true);
}

ssize_t preadv64v2(int fd, const iovec* parts, int count, off64_t offset, int flags) {
    return preadv_common(fd, parts, count, offset, flags, true);
}

} // extern "C"
