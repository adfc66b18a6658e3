// The pad report against the emulated driver: its exact text, and the requests behind it.
#include "viewer_parts.h"

#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using pademu::node;

// Replaces the list of modes with a single one and leaves the rest of the profile at its defaults.
// The rows that plug such a pad expect no pressure support and no actuators from it.
pademu::pad_profile pad_with_mode(int32_t mode) {
    pademu::pad_profile profile;
    profile.modes = {mode};
    return profile;
}

// What the report may ask the driver: the count, then per port its state, pressure support
// and actuator count, a pass at a time. The type comes from the snapshot, with no request.
std::vector<std::pair<node, uint32_t>> report_requests(int ports) {
    std::vector<std::pair<node, uint32_t>> expected = {{node::status, PADREQ_PAD_COUNT}};
    // The request is the outer loop, so both ports answer one question before the next is asked.
    // Two ports make 1 + 3 * 2 = 7 requests; no ports leave just the count.
    for (uint32_t code : {PADREQ_PORT_STATE, PADREQ_PRESSURE_INFO, PADREQ_ACTUATOR_INFO}) {
        for (int port = 0; port < ports; ++port) {
            expected.emplace_back(pademu::pad_node(port), code);
        }
    }
    return expected;
}

// All that follows the count line when both ports hold the default pad. It serves for a count of
// two and of three alike, as the report stops at port 1.
const char* const k_two_dual_shocks = "Joystick 0: Ready\n"
                                      "Joystick 1: Ready\n"
                                      "\n"
                                      "Joystick 0: Dual shock\n"
                                      "Joystick 1: Dual shock\n"
                                      "\n"
                                      "Joystick 0: Supports pressure sensitivity\n"
                                      "Joystick 1: Supports pressure sensitivity\n"
                                      "\n"
                                      "Joystick 0 num actuators: 2\n"
                                      "Joystick 1 num actuators: 2\n"
                                      "\n";

TEST(Report, PrintsCountAndFourBlocksAskingOnlyPortsZeroAndOne) {
    // An empty line closes each of the four blocks even when no port is listed, hence the four
    // bare line ends after a count of 0 or -1. A failed count is printed as -1 and then treated
    // like no pads.
    const struct {
        const char* what;
        std::function<void()> plug;    // before quorin_initialize
        std::function<void()> answers; // after it, for the report alone
        std::string text;
        int ports_asked;
    } rows[] = {
        {"count request fails", [] {},
         [] { pademu::fail_requests(node::status, PADREQ_PAD_COUNT, EIO); },
         "Total joypads: -1\n\n\n\n\n", 0},
        {"no pads", [] { pademu::set_pad_count(0); }, [] {}, "Total joypads: 0\n\n\n\n\n", 0},
        {"two dual shocks", [] {}, [] {}, std::string("Total joypads: 2\n") + k_two_dual_shocks, 2},
        {"driver counts three", [] { pademu::set_pad_count(3); }, [] {},
         std::string("Total joypads: 3\n") + k_two_dual_shocks, 2},
        {"port 1 empty", [] { pademu::unplug(1); }, [] {},
         "Total joypads: 2\n"
         "Joystick 0: Ready\n"
         "Joystick 1: Not connected\n"
         "\n"
         "Joystick 0: Dual shock\n"
         "\n"
         "Joystick 0: Supports pressure sensitivity\n"
         "Joystick 1: Doesn't support pressure sensitivity\n"
         "\n"
         "Joystick 0 num actuators: 2\n"
         "Joystick 1 num actuators: 0\n"
         "\n",
         2},
        {"error, busy", [] {},
         [] {
             // Queued after quorin_initialize, so that the report's own state request receives the
             // answer and not one made during start-up. A port in error or busy still appears in
             // the other three blocks.
             pademu::queue_answer(node::pad0, PADREQ_PORT_STATE, JOYPAD_STATUS_ERROR);
             pademu::queue_answer(node::pad1, PADREQ_PORT_STATE, JOYPAD_STATUS_BUSY);
         },
         "Total joypads: 2\n"
         "Joystick 0: Error\n"
         "Joystick 1: Busy\n"
         "\n"
         "Joystick 0: Dual shock\n"
         "Joystick 1: Dual shock\n"
         "\n"
         "Joystick 0: Supports pressure sensitivity\n"
         "Joystick 1: Supports pressure sensitivity\n"
         "\n"
         "Joystick 0 num actuators: 2\n"
         "Joystick 1 num actuators: 2\n"
         "\n",
         2},
        {"unknown state", [] {}, [] { pademu::queue_answer(node::pad0, PADREQ_PORT_STATE, 4); },
         "Total joypads: 2\n"
         "Joystick 1: Ready\n"
         "\n"
         "Joystick 0: Dual shock\n"
         "Joystick 1: Dual shock\n"
         "\n"
         "Joystick 0: Supports pressure sensitivity\n"
         "Joystick 1: Supports pressure sensitivity\n"
         "\n"
         "Joystick 0 num actuators: 2\n"
         "Joystick 1 num actuators: 2\n"
         "\n",
         2},
        {"nejicon, analog",
         [] {
             // These pads must be in place before quorin_initialize, because the report takes the
             // type from the snapshot and does not ask the driver again.
             pademu::plug(0, pad_with_mode(JOYPAD_TYPE_NEJICON));
             pademu::plug(1, pad_with_mode(JOYPAD_TYPE_ANALOG));
         },
         [] {},
         "Total joypads: 2\n"
         "Joystick 0: Ready\n"
         "Joystick 1: Ready\n"
         "\n"
         "Joystick 0: Nejicon\n"
         "Joystick 1: Analog\n"
         "\n"
         "Joystick 0: Doesn't support pressure sensitivity\n"
         "Joystick 1: Doesn't support pressure sensitivity\n"
         "\n"
         "Joystick 0 num actuators: 0\n"
         "Joystick 1 num actuators: 0\n"
         "\n",
         2},
        {"unnamed type, digital",
         [] {
             // Mode 3 has no name in the report, so port 0 loses its line in the type block alone
             // and still appears in the others.
             pademu::plug(0, pad_with_mode(3));
             pademu::plug(1, pademu::digital_pad());
         },
         [] {},
         "Total joypads: 2\n"
         "Joystick 0: Ready\n"
         "Joystick 1: Ready\n"
         "\n"
         "Joystick 1: Digital\n"
         "\n"
         "Joystick 0: Doesn't support pressure sensitivity\n"
         "Joystick 1: Doesn't support pressure sensitivity\n"
         "\n"
         "Joystick 0 num actuators: 0\n"
         "Joystick 1 num actuators: 0\n"
         "\n",
         2},
        {"pressure answer 2, actuator count -1", [] {},
         [] {
             // A pressure answer of 2 does not count as support, while the actuator count is
             // printed as it came, -1 included.
             pademu::queue_answer(node::pad0, PADREQ_PRESSURE_INFO, 2);
             pademu::queue_answer(node::pad1, PADREQ_ACTUATOR_INFO, -1);
         },
         "Total joypads: 2\n"
         "Joystick 0: Ready\n"
         "Joystick 1: Ready\n"
         "\n"
         "Joystick 0: Dual shock\n"
         "Joystick 1: Dual shock\n"
         "\n"
         "Joystick 0: Doesn't support pressure sensitivity\n"
         "Joystick 1: Supports pressure sensitivity\n"
         "\n"
         "Joystick 0 num actuators: 2\n"
         "Joystick 1 num actuators: -1\n"
         "\n",
         2},
    };
    // The order of the steps matters: the reset drops what the last row set up, the pads go in
    // before start-up, the special answers after it, and the log is cleared last, so that it holds
    // the report's requests alone.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        pademu::reset();
        pademu::set_timing(0, 0);
        r.plug();
        quorin_initialize();
        r.answers();
        pademu::clear_log();

        testing::internal::CaptureStdout();
        print_stats();
        // Pushes out text still held in the stdio buffer before the captured output is read back.
        fflush(stdout);
        const std::string text = testing::internal::GetCapturedStdout();

        std::vector<std::pair<node, uint32_t>> asked;
        for (const pademu::request& request : pademu::log()) {
            // The report may only use ioctl. A stray open, close or read is described here, and it
            // also lands in the list, so the comparison below fails too.
            EXPECT_EQ(request.what, pademu::call::ioctl) << pademu::describe(request);
            asked.emplace_back(request.where, request.code);
        }
        // Comes after the log has been copied, so requests made while shutting down cannot mix
        // with the report's.
        quorin_shutdown();

        EXPECT_EQ(text, r.text);
        // Compares order as well as content: a repeated, missing or swapped request fails, even if
        // the printed text is right.
        EXPECT_EQ(asked, report_requests(r.ports_asked));
    }
}

} // namespace
