// The C library boundary: the interposed calls, which hand the three nodes to the driver
// and pass everything else on, and the record of the calls passed on.
// Neither fortified nor large-file renaming may touch the definitions below: they must
// define the C library's own names.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "libc/boundary.h"
#include "driver/log.h"
#include "driver/node_calls.h"

#include <atomic>
#include <cstdarg>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pademu {
namespace {

const int k_foreign_kept = 256;
std::atomic<bool> g_foreign_on{false};
std::atomic<long> g_foreign_count{0};
foreign_call g_foreign[k_foreign_kept];

} // namespace

namespace detail {

void note_foreign(call what, int fd, unsigned long code) {
    if (!g_foreign_on.load(std::memory_order_relaxed)) {
        return;
    }
    long i = g_foreign_count.fetch_add(1);
    if (i < k_foreign_kept) {
        g_foreign[i] = {what, fd, code};
    }
}

namespace {

// Requests the kernel answers itself for any descriptor, before a driver sees them: on a node
// they act on its own file.
bool answered_by_the_kernel(unsigned long request) {
    return request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
}

} // namespace

int ioctl_call(int (*forward)(int, unsigned long, ...), int fd, unsigned long request, void* arg) {
    if (answered_by_the_kernel(request)) {
        note_foreign(call::ioctl, fd, request);
        return forward(fd, request, arg);
    }
    if (std::optional<int> answered = ioctl_node(fd, request, arg)) {
        return *answered;
    }
    note_foreign(call::ioctl, fd, request);
    return forward(fd, request, arg);
}

int fcntl_call(int (*forward)(int, int, ...), int fd, int cmd, void* arg) {
    int result = forward(fd, cmd, arg);
    if (result >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
        note_copy(fd, result);
    }
    if (result >= 0 && cmd == F_GETFL) {
        // A node's file is open for reading and writing whatever the program asked: it reads
        // back the access of its own open.
        if (std::optional<node_open> open = node_open_now(fd)) {
            result =
                open->access.path_only ? O_PATH : (result & ~O_ACCMODE) | access_mode(open->access);
        }
    }
    return result;
}

} // namespace detail

void record_foreign_calls(bool on) {
    if (on) {
        g_foreign_count.store(0);
    }
    g_foreign_on.store(on);
}

std::vector<foreign_call> foreign_calls() {
    long n = g_foreign_count.load();
    return std::vector<foreign_call>(g_foreign,
                                     g_foreign + (n < k_foreign_kept ? n : k_foreign_kept));
}

long foreign_call_count() {
    return g_foreign_count.load();
}

} // namespace pademu

namespace {

using pademu::detail::real;

int open_common(const char* path, int flags, mode_t mode, int dirfd, bool at) {
    pademu::node where;
    if (pademu::detail::node_for_path(at ? dirfd : AT_FDCWD, path, where)) {
        return pademu::detail::open_node(where, flags);
    }
    if (at) {
        return real().openat(dirfd, path, flags, mode);
    }
    return real().open(path, flags, mode);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    PADEMU_MODE_ARGUMENT(flags, mode);
    return open_common(path, flags, mode, AT_FDCWD, false);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    PADEMU_MODE_ARGUMENT(flags, mode);
    // O_LARGEFILE is implied on 64-bit hosts and harmless elsewhere.
    return open_common(path, flags | O_LARGEFILE, mode, AT_FDCWD, false);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    PADEMU_MODE_ARGUMENT(flags, mode);
    return open_common(path, flags, mode, dirfd, true);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    PADEMU_MODE_ARGUMENT(flags, mode);
    return open_common(path, flags | O_LARGEFILE, mode, dirfd, true);
}

int __open_2(const char* path, int flags) {
    return open_common(path, flags, 0, AT_FDCWD, false);
}

int __open64_2(const char* path, int flags) {
    return open_common(path, flags | O_LARGEFILE, 0, AT_FDCWD, false);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return open_common(path, flags, 0, dirfd, true);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return open_common(path, flags | O_LARGEFILE, 0, dirfd, true);
}

ssize_t read(int fd, void* buf, size_t count) {
    if (std::optional<ssize_t> answered = pademu::detail::read_node(fd, buf, count)) {
        return *answered;
    }
    pademu::detail::note_foreign(pademu::call::read, fd, count);
    return real().read(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
    if (count > buflen) {
        // The C library's own check aborts on the overflow, as it would without us.
        return real().read_chk(fd, buf, count, buflen);
    }
    if (std::optional<ssize_t> answered = pademu::detail::read_node(fd, buf, count)) {
        return *answered;
    }
    pademu::detail::note_foreign(pademu::call::read, fd, count);
    return real().read_chk(fd, buf, count, buflen);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return pademu::detail::ioctl_call(real().ioctl, fd, request, arg);
}

// The copies: the kernel makes them; the emulator learns that the new number is the node too
// (and that a number dup2 or dup3 reused is no node any more).
int dup(int fd) {
    int copy = real().dup(fd);
    if (copy >= 0) {
        pademu::detail::note_copy(fd, copy);
    }
    return copy;
}

int dup2(int fd, int to) {
    if (fd != to) {
        pademu::detail::before_the_program_takes(to);
    }
    int copy = real().dup2(fd, to);
    if (copy >= 0) {
        pademu::detail::note_copy(fd, copy);
    }
    return copy;
}

int dup3(int fd, int to, int flags) {
    pademu::detail::before_the_program_takes(to);
    int copy = real().dup3(fd, to, flags);
    if (copy >= 0) {
        pademu::detail::note_copy(fd, copy);
    }
    return copy;
}

// The third argument is an int or a pointer by the command; the C library reads it as a
// pointer, which carries either.
int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return pademu::detail::fcntl_call(real().fcntl, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return pademu::detail::fcntl_call(real().fcntl64, fd, cmd, arg);
}

int close(int fd) {
    pademu::detail::before_the_program_takes(fd);
    if (std::optional<int> answered = pademu::detail::close_node(fd)) {
        return *answered;
    }
    pademu::detail::note_foreign(pademu::call::close, fd, 0);
    return real().close(fd);
}

} // extern "C"
