#include "driver/clock.h"

#include <chrono>

namespace pademu {
namespace detail {
namespace {

std::chrono::steady_clock::time_point start_time() {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

// Fixed as the library is loaded, not at the first time stamp asked for.
[[maybe_unused]] const bool k_started = (start_time(), true);

} // namespace

uint64_t ms_since_start() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start_time())
                                     .count());
}

} // namespace detail
} // namespace pademu
