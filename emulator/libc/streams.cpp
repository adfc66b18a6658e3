// Streams on the nodes. The C library's fopen and fdopen read and close through its own
// internal calls, which no interposed call sees: a node gets a stream of the emulator's own
// instead, whose reads and close are the node calls. Dynamic programs only: a static one has
// no next fopen to pass the other files on to.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "libc/boundary.h"
#include "driver/node_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

using pademu::detail::real;

int descriptor_of(void* cookie) {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t stream_read(void* cookie, char* buf, size_t size) {
    return read(descriptor_of(cookie), buf, size);
}

ssize_t stream_write(void* cookie, const char* buf, size_t size) {
    return write(descriptor_of(cookie), buf, size);
}

int stream_close(void* cookie) {
    return close(descriptor_of(cookie));
}

// fopen's mode letters as open flags; false for a mode fopen refuses.
bool open_flags(const char* mode, int& flags) {
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    for (const char* m = mode + 1; *m != '\0' && *m != ','; ++m) {
        if (*m == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*m == 'e') {
            flags |= O_CLOEXEC;
        } else if (*m == 'x') {
            flags |= O_EXCL;
        }
    }
    return true;
}

// A stream over an open node descriptor; it closes the descriptor when it is closed.
FILE* node_stream(int fd, const char* mode) {
    FILE* stream =
        fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode,
                    cookie_io_functions_t{stream_read, stream_write, nullptr, stream_close});
#ifdef __GLIBC__
    // fileno gives the node's descriptor, for its requests; the C library calls the stream's
    // own functions whatever the number says.
    if (stream != nullptr) {
        stream->_fileno = fd;
    }
#endif
    return stream;
}

FILE* open_stream(FILE* (*forward)(const char*, const char*), const char* path, const char* mode) {
    pademu::node where;
    int flags = 0;
    if (mode == nullptr || !pademu::detail::node_for_path(AT_FDCWD, path, where) ||
        !open_flags(mode, flags)) {
        return forward(path, mode);
    }
    int fd = pademu::detail::open_node(where, flags);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = node_stream(fd, mode);
    if (stream == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

} // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
    return open_stream(real().fopen, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return open_stream(real().fopen64, path, mode);
}

FILE* fdopen(int fd, const char* mode) {
    if (mode != nullptr && pademu::detail::is_node(fd)) {
        return node_stream(fd, mode);
    }
    return real().fdopen(fd, mode);
}

} // extern "C"
