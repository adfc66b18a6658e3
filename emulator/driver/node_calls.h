// The node calls. A call on a descriptor answers only when `fd` is a node's open descriptor;
// otherwise it is left empty, for the caller to pass on.
#ifndef PADEMU_DRIVER_NODE_CALLS_H
#define PADEMU_DRIVER_NODE_CALLS_H

#include "pademu.h"
#include "libc/signals.h" // block_signals_in_this_thread, for the emulator's threads

#include <optional>
#include <sys/types.h>

namespace pademu {
namespace detail {

int open_node(node where, int flags);
std::optional<ssize_t> read_node(int fd, void* buf, size_t count);
std::optional<int> ioctl_node(int fd, unsigned long request_code, void* arg);
std::optional<int> close_node(int fd);
// Whether `fd` is an open node descriptor right now.
bool is_node(int fd);
// After a successful dup, dup2, dup3 or F_DUPFD that made `to` a copy of `from`.
void note_copy(int from, int to);

// Blocks until the port's node has had `count` more reads and requests, or `timeout_ms` passes.
bool wait_for_requests(int port, int count, int timeout_ms);

} // namespace detail
} // namespace pademu

#endif
