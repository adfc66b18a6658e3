// Waiting for a change of what the emulated driver holds (what `watch` shows and `expect`
// checks), woken by the model instead of polling it.
#ifndef PADEMU_CHANGES_H
#define PADEMU_CHANGES_H

#include "driver/model.h"

#include <chrono>
#include <cstdint>

namespace pademu {
namespace detail {

// Counts the changes so far; a waiter keeps the count it saw last.
uint64_t change_count();
// Blocks until the count is no longer `seen`, or `deadline` passes; true on a change.
bool wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline);
// When the last change came (ms_since_start), so that whoever reports it later, a watch line
// or a recording, gives it the same time; 0 before the first.
uint64_t last_change_ms();
uint64_t last_change_ms_locked(driver& d) REQUIRES(d.mu);

// Called with the driver's lock held at each change, before its waiters wake, for a
// recording, which must see every state however soon the next one follows. It may not
// allocate: the change may come from a node call of the program's. Set once, at start-up.
void set_change_hook(void (*hook)(driver& d, uint64_t ms));

} // namespace detail
} // namespace pademu

#endif
