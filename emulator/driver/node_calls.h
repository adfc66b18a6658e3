// The node calls. A call on a descriptor answers only when `fd` is a node's open descriptor;
// otherwise it is left empty, for the caller to pass on.
#ifndef PADEMU_DRIVER_NODE_CALLS_H
#define PADEMU_DRIVER_NODE_CALLS_H

#include "pademu.h"
#include "libc/signals.h" // block_signals_in_this_thread, for the emulator's threads

#include <atomic>
#include <optional>
#include <sys/types.h>
#include <sys/uio.h>

namespace pademu {
namespace detail {

// What an open of a node allows, as the kernel keeps it with the open file: an O_PATH open
// reaches no driver call at all, a read needs read access and a write write access.
struct node_access {
    bool path_only = false;
    bool readable = true;
    bool writable = false;
};
node_access access_of_open(int flags);
int access_mode(node_access access); // O_RDONLY, O_WRONLY, O_RDWR or 3 (neither)

// An open node descriptor: which node, and what its open allows.
struct node_open {
    node where;
    node_access access;
};

int open_node(node where, int flags);
std::optional<ssize_t> read_node(int fd, void* buf, size_t count);
// A read into several buffers, as the kernel runs it for a driver that has only `read`: one
// driver read for each buffer in turn, until one comes back short or fails.
std::optional<ssize_t> readv_node(int fd, const iovec* parts, int count);
std::optional<int> ioctl_node(int fd, unsigned long request_code, void* arg);
std::optional<int> close_node(int fd);
// Slots in use, read without the lock: while none is, a call on a descriptor is passed on
// without looking at the driver at all.
extern std::atomic<int> g_node_descriptors;

// Whether `fd` is an open node descriptor right now.
bool is_node(int fd);
std::optional<node_open> node_open_now(int fd);
// The same, with its first test inline: all that a call on any descriptor costs while the
// program has no node open.
inline std::optional<node_open> node_of(int fd) {
    if (g_node_descriptors.load(std::memory_order_relaxed) == 0) {
        return std::nullopt;
    }
    return node_open_now(fd);
}
// Whether the node's device file is there (set_node_absent takes it away).
bool node_exists(node where);
// A descriptor this process got from the program that exec'd it, whose file is a node's.
void adopt_node(int fd, node where, node_access access);
// After a successful dup, dup2, dup3 or F_DUPFD that made `to` a copy of `from`.
void note_copy(int from, int to);

// Blocks until the port's node has had `count` more reads and requests, or `timeout_ms` passes.
bool wait_for_requests(int port, int count, int timeout_ms);

} // namespace detail
} // namespace pademu

#endif
