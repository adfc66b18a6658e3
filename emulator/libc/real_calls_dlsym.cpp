// The calls a node does not answer, in a dynamic program: the C library's next definitions.
#include "libc/real_calls.h"

#include <dlfcn.h>

namespace pademu {
namespace detail {
namespace {

// Finds the definition of `name` that comes after this object in the dynamic linker's search
// order, so a call through the pointer does not come back to a definition of the same name in this
// object. F is deduced from the field, so the cast trusts the signature declared in real_calls. A
// name with no later definition leaves the field null.
template <typename F> void next_definition(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The table is a function-local static: the first caller fills it, threads arriving meanwhile
// wait, and later calls only return the reference.
const real_calls& real() {
    static const real_calls calls = [] {
        // Starts every pointer at null, so the two time64 fields, whose lookups are compiled for
        // 4-byte pointers only, are null elsewhere.
        real_calls c{};
        next_definition(c.open, "open");
        next_definition(c.openat, "openat");
        next_definition(c.read, "read");
        next_definition(c.read_chk, "__read_chk");
        next_definition(c.ioctl, "ioctl");
#if __SIZEOF_POINTER__ == 4
        next_definition(c.ioctl_time64, "__ioctl_time64");
#endif
        next_definition(c.close, "close");
        // Must come before the fcntl64 fallback, which copies this pointer.
        next_definition(c.fcntl, "fcntl");
        next_definition(c.fcntl64, "fcntl64");
        if (c.fcntl64 == nullptr) { // a C library before fcntl64: its fcntl is the same call
            c.fcntl64 = c.fcntl;
        }
#if __SIZEOF_POINTER__ == 4
        next_definition(c.fcntl_time64, "__fcntl_time64");
#endif
        next_definition(c.dup, "dup");
        next_definition(c.dup2, "dup2");
        next_definition(c.dup3, "dup3");
        next_definition(c.fopen, "fopen");
        next_definition(c.fopen64, "fopen64");
        next_definition(c.fdopen, "fdopen");
        next_definition(c.pread64, "pread64");
        next_definition(c.pread64_chk, "__pread64_chk");
        next_definition(c.readv, "readv");
        next_definition(c.preadv64, "preadv64");
        next_definition(c.preadv64v2, "preadv64v2");
        next_definition(c.write, "write");
        next_definition(c.pwrite64, "pwrite64");
        next_definition(c.writev, "writev");
        next_definition(c.pwritev64, "pwritev64");
        next_definition(c.pwritev64v2, "pwritev64v2");
        next_definition(c.mmap64, "mmap64");
        next_definition(c.lseek64, "lseek64");
        next_definition(c.fstat64, "fstat64");
        next_definition(c.stat64, "stat64");
        next_definition(c.fstatat64, "fstatat64");
        next_definition(c.lstat64, "lstat64");
        next_definition(c.stat, "stat");
        next_definition(c.fstat, "fstat");
        next_definition(c.lstat, "lstat");
        next_definition(c.fstatat, "fstatat");
        next_definition(c.statx, "statx");
        next_definition(c.access, "access");
        next_definition(c.faccessat, "faccessat");
        next_definition(c.eaccess, "eaccess");
        next_definition(c.realpath, "realpath");
        next_definition(c.realpath_chk, "__realpath_chk");
        // The C library's syscall is variadic, while the field takes exactly six longs after the
        // number, so callers pass all six.
        next_definition(c.syscall, "syscall");
        return c;
    }();
    return calls;
}

} // namespace detail
} // namespace pademu
