// Takes what a socket holds now, without waiting: both of pademu-input's connections to the
// emulator read this way, so that the caller's poll loop never blocks on them.
#ifndef PADEMU_INPUT_SOCKET_DRAIN_H
#define PADEMU_INPUT_SOCKET_DRAIN_H

#include <string>

namespace pademu_input {

// Appends every byte `fd` holds now to `pending`; false once the other end has closed (or the
// socket failed), after appending what came before that.
bool drain_socket(int fd, std::string& pending);

} // namespace pademu_input

#endif
