#include "driver/changes.h"

#include "driver/clock.h"
#include "driver/model.h"

#include <mutex>

namespace pademu {
namespace detail {

namespace {

uint64_t g_change_ms = 0; // guarded by the driver's lock
void (*g_change_hook)(driver&, uint64_t) = nullptr;

} // namespace

void note_change(driver& d) {
    g_change_ms = ms_since_start();
    ++d.version;
    if (g_change_hook != nullptr) {
        g_change_hook(d, g_change_ms);
    }
    d.changed.notify_all();
}

void set_change_hook(void (*hook)(driver& d, uint64_t ms)) {
    std::lock_guard<std::mutex> lock(the_driver().mu);
    g_change_hook = hook;
}

uint64_t last_change_ms() {
    std::lock_guard<std::mutex> lock(the_driver().mu);
    return g_change_ms;
}

uint64_t last_change_ms_locked() {
    return g_change_ms;
}

uint64_t change_count() {
    driver& d = the_driver();
    std::lock_guard<std::mutex> lock(d.mu);
    return d.version;
}

bool wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    driver& d = the_driver();
    std::unique_lock<std::mutex> lock(d.mu);
    return d.changed.wait_until(lock, deadline, [&] { return d.version != seen; });
}

} // namespace detail
} // namespace pademu
