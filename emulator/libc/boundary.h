// What the interposed calls share: which paths name a node, and the calls whose foreign
// definition differs by program (ioctl, fcntl and their 32-bit time64 forms).
#ifndef PADEMU_LIBC_BOUNDARY_H
#define PADEMU_LIBC_BOUNDARY_H

#include "pademu.h"

namespace pademu {
namespace detail {

// Whether `path`, taken from `dirfd` as openat takes it, names a node, resolved by the kernel
// as far as the host has it: the folder must be /dev, the last name a node's.
bool node_for_path(int dirfd, const char* path, node& where);
// A node's device file: its path, and its device number (major 240, one Linux leaves to
// local use; the minors are in node_paths.cpp).
const unsigned k_node_major = 240;
const char* node_path(node where);
unsigned node_minor(node where);
// Both interposed ioctls: `forward` is the definition to pass a foreign call on to.
int ioctl_call(int (*forward)(int, unsigned long, ...), int fd, unsigned long request, void* arg);
// The interposed fcntls alike: a copied node descriptor stays the node.
int fcntl_call(int (*forward)(int, int, ...), int fd, int cmd, void* arg);
void note_foreign(call what, int fd, unsigned long code); // a call passed on to the C library

} // namespace detail
} // namespace pademu

#endif
