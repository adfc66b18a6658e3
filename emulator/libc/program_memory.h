// Copies between the emulator and a program's buffer (a read's, a request's record). A bad
// pointer must fail as on the machine, with EFAULT, never fault inside the emulator.
#ifndef PADEMU_LIBC_PROGRAM_MEMORY_H
#define PADEMU_LIBC_PROGRAM_MEMORY_H

#include <cstddef>

namespace pademu {
namespace detail {

// Copies `n` bytes of the program's `from` into the emulator's `to`; false when `from` is not
// all readable.
bool copy_from_program(void* to, const void* from, size_t n);
// Copies the emulator's `from` into the program's `to`; false when `to` is not all writable
// (some of it may then have been written, as the kernel may).
bool copy_to_program(void* to, const void* from, size_t n);
// At the driver's start, and in a forked child: readies what the checked copies need.
void prepare_program_copies();
// Learns the calling thread's stack now, where it may allocate (before a fork), rather than
// at its first copy.
void learn_this_threads_stack();

} // namespace detail
} // namespace pademu

#endif
