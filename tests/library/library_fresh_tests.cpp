// Calls made before quorin_initialize, in a process that never started the library.
#include "pad_log.h"
#include "pademu.h"
#include "quorin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(BeforeInitialize, StrayCallsLeaveTheCallersDescriptorsAlone) {
    pademu::reset();
    pademu::set_timing(0, 0);
    // Put a pad node on descriptor 0, so any request or close aimed at 0 shows in the log.
    close(0);
    ASSERT_EQ(open("/dev/ps2pad00", O_RDONLY), 0);
    pademu::clear_log();

    quorin_shutdown();
    quorin_update();
    EXPECT_EQ(quorin_get_joypad_status(0), JOYPAD_STATUS_NOT_CONNECTED);
    EXPECT_EQ(quorin_wait_for_finish(1), -1);
    quorin_wait_for_not_busy(0);
    quorin_set_joypad_actuators(0, 1, 1);
    EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0u);
    EXPECT_EQ(quorin_get_joypad_type(0), 0);

    EXPECT_TRUE(padtest::logged().empty()) << padtest::logged()[0];
    EXPECT_EQ(fcntl(0, F_GETFD), 0);
    EXPECT_EQ(pademu::open_descriptors(pademu::node::pad0), 1);
}

} // namespace
