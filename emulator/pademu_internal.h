// Pieces the emulator's own files share; not part of its API.
#ifndef PADEMU_INTERNAL_H
#define PADEMU_INTERNAL_H

#include "pademu.h"

#include <string>
#include <sys/types.h>

namespace pademu {

// Mode identifiers the driver model treats specially.
const int JOYPAD_TYPE_DIGITAL_ID = 4;
const int JOYPAD_TYPE_DUALSHOCK_ID = 7;

namespace detail {

bool node_for_path(const char* path, node& where);
int open_node(node where, int flags);
bool is_node_descriptor(int fd);
ssize_t read_node(int fd, void* buf, size_t count);
int ioctl_node(int fd, unsigned long request_code, void* arg);
int close_node(int fd);
void set_log_file(int fd);                                // -1: none
void note_foreign(call what, int fd, unsigned long code); // a call passed on to the C library

using open_fn = int (*)(const char*, int, ...);
using read_fn = ssize_t (*)(int, void*, size_t);
using close_fn = int (*)(int);
open_fn forward_open();
read_fn forward_read();
close_fn forward_close();

// Blocks until the port's node has had `count` more reads and requests, or `timeout_ms` passes.
bool wait_for_requests(int port, int count, int timeout_ms);

bool start_control_server(const std::string& path);

} // namespace detail
} // namespace pademu

#endif
