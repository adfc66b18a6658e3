// The emulator's one clock: the time stamps of the log and of `watch` lines.
#ifndef PADEMU_CLOCK_H
#define PADEMU_CLOCK_H

#include <cstdint>

namespace pademu {
namespace detail {

// Milliseconds since the emulator was loaded into the process.
uint64_t ms_since_start();

} // namespace detail
} // namespace pademu

#endif
