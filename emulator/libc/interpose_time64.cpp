// The 64-bit-time ioctl and fcntl of a 32-bit C library. Compiled for dynamic programs only: a
// static C library defines it alongside its own ioctl, and the static test programs do not build
// with 64-bit time.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "libc/boundary.h"

#include <cstdarg>

#if __SIZEOF_POINTER__ == 4
extern "C" int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return pademu::detail::ioctl_call(pademu::detail::real().ioctl_time64, fd, request, arg);
}

extern "C" int __fcntl_time64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return pademu::detail::fcntl_call(pademu::detail::real().fcntl_time64, fd, cmd, arg);
}
#endif
