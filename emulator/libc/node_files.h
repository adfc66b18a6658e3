// What a node's own file is called. Its descriptor outlives an exec like any other; the new
// program, preloaded again, reads the name in /proc/self/fd and takes the descriptor as the
// node it was, with what its open allowed.
#ifndef PADEMU_LIBC_NODE_FILES_H
#define PADEMU_LIBC_NODE_FILES_H

#include "driver/node_calls.h"

#include <optional>
#include <string>

namespace pademu {
namespace detail {

// For memfd_create: "pademu-node pad0 r" and so on.
std::string node_file_name(node where, node_access access);

// The node a descriptor's link in /proc/self/fd names ("/memfd:NAME (deleted)"), if any.
std::optional<node_open> node_of_file_link(const std::string& link);

} // namespace detail
} // namespace pademu

#endif
