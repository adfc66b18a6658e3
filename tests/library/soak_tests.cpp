// Long runs of the library's life cycle: no descriptor may stay behind.
#include "open_descriptors.h"
#include "pad_nodes.h"
#include "pademu.h"
#include "quorin.h"

#include <gtest/gtest.h>

namespace {

TEST(Soak, StartsAndEndsLeaveNoDescriptorOpen) {
    const int cycles = 10000;
    pademu::reset();
    pademu::set_logging(false); // the log would grow by every request
    const int before = count_descriptors();
    const uint64_t requests = pademu::view(1).requests;
    for (int i = 0; i < cycles; ++i) {
        quorin_initialize();
        quorin_shutdown();
    }
    EXPECT_EQ(count_descriptors(), before);
    for (pademu::node n : padtest::k_all_nodes) {
        EXPECT_EQ(pademu::open_descriptors(n), 0) << pademu::node_name(n);
    }
    // Every cycle reached the driver: each start-up and shut-down makes 24 or more requests.
    EXPECT_GE(pademu::view(1).requests - requests, 24u * static_cast<uint64_t>(cycles));
}

} // namespace
