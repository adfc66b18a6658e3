/*
 * Counts changes to the driver and wakes threads waiting for the next one.
 */
#include "pademu_changes.h"

#include "pademu_model.h"

#include <mutex>

namespace pademu {
namespace detail {

// Call with d.mu held, since this takes no lock.
void note_change(driver& d) {
    ++d.version;
    d.changed.notify_all();
}

uint64_t change_count() {
    driver& d = the_driver();
    std::lock_guard<std::mutex> lock(d.mu);
    return d.version;
}

bool wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    driver& d = the_driver();
    std::unique_lock<std::mutex> lock(d.mu);
    // A change made after `seen` was read returns true without waiting.
    return d.changed.wait_until(lock, deadline, [&] { return d.version != seen; });
}

} // namespace detail
} // namespace pademu
