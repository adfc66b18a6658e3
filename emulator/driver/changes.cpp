// Waiting for a change of what the emulated driver holds, woken by the model.
#include "driver/changes.h"

#include "driver/clock.h"
#include "driver/model.h"

namespace pademu {
namespace detail {

// The time and count are set before the hook runs and the waiters wake, so both see the new
// values; callers hold d.mu.
void note_change(driver& d) {
    d.change_ms = ms_since_start();
    ++d.version;
    if (d.change_hook != nullptr) {
        d.change_hook(d, d.change_ms);
    }
    d.changed.notify_all();
}

void set_change_hook(void (*hook)(driver& d, uint64_t ms)) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.change_hook = hook;
}

uint64_t last_change_ms() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    return d.change_ms;
}

uint64_t last_change_ms_locked(driver& d) {
    return d.change_ms;
}

uint64_t change_count() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    return d.version;
}

bool wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    // A change made since the caller read `seen` ends the wait at once; the loop also absorbs
    // wakes without a change.
    while (d.version == seen) {
        if (!lock.wait_until(d.changed, deadline)) {
            // A change may have landed just as the deadline passed, so the count decides.
            return d.version != seen;
        }
    }
    return true;
}

} // namespace detail
} // namespace pademu
