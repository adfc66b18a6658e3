// Pieces the emulator's own files share; not part of its API.
#ifndef PADEMU_INTERNAL_H
#define PADEMU_INTERNAL_H

#include "pademu.h"
#include "pademu_control.h" // start_control_server, for tests that serve a socket

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pademu {
namespace detail {

// The calls a node does not answer are passed on to these: the C library's next definitions
// in a dynamic program (real_calls_dlsym.cpp), raw system calls in a static one, which has
// no next definition (real_calls_syscall.cpp). CMake compiles one of the two.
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

// The node calls. A call on a descriptor answers only when `fd` is a node's open descriptor;
// otherwise it is left empty, for the caller to pass on.
// Whether `path`, taken from `dirfd` as openat takes it, names a node, resolved by the kernel
// as far as the host has it: the folder must be /dev, the last name a node's.
bool node_for_path(int dirfd, const char* path, node& where);
int open_node(node where, int flags);
std::optional<ssize_t> read_node(int fd, void* buf, size_t count);
std::optional<int> ioctl_node(int fd, unsigned long request_code, void* arg);
std::optional<int> close_node(int fd);
// Whether `fd` is an open node descriptor right now.
bool is_node(int fd);
// After a successful dup, dup2, dup3 or F_DUPFD that made `to` a copy of `from`.
void note_copy(int from, int to);
// Both interposed ioctls: `forward` is the definition to pass a foreign call on to.
int ioctl_call(int (*forward)(int, unsigned long, ...), int fd, unsigned long request, void* arg);
// The interposed fcntls alike: a copied node descriptor stays the node.
int fcntl_call(int (*forward)(int, int, ...), int fd, int cmd, void* arg);

// -1: none. Moved out of the program's way first (adopt_descriptor); checked before each line.
void set_log_file(int fd);
void note_foreign(call what, int fd, unsigned long code); // a call passed on to the C library

// At the start of each of the emulator's own threads: the program's signals go to its own
// threads, whose handlers may call into a node while this thread holds the driver's lock.
void block_signals_in_this_thread();

// Blocks until the port's node has had `count` more reads and requests, or `timeout_ms` passes.
bool wait_for_requests(int port, int count, int timeout_ms);

// Each command of the scenario and control language as its reference writes it
// ("stick left|right X Y"), in the order of the command table.
std::vector<std::string> command_usages();

} // namespace detail
} // namespace pademu

#endif
