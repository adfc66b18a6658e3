// The library against the emulated driver: what the driver sees, and what the readers give.
#include "pad_log.h"
#include "pad_nodes.h"
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

using padtest::logged;
using strings = std::vector<std::string>;

namespace {

// Pads, timing and faults set before start() or quorin_initialize() are what start-up meets;
// whatever is set afterwards reaches the running library alone. Tests that check start-up traffic
// call quorin_initialize() directly, because start() empties the log.
class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        pademu::reset();
        pademu::set_timing(0, 0); // every wait ends at its first poll
    }
    void TearDown() override {
        // Faults go first, so that one a test leaves armed, such as a lasting EIO on pad0, does
        // not meet the requests shut-down sends. Tests that already shut the library down get a
        // second quorin_shutdown() here, so that call has to be repeatable.
        pademu::clear_faults();
        quorin_shutdown();
    }
    // Starts the library and forgets what start-up sent.
    void start() {
        quorin_initialize();
        pademu::clear_log();
    }
};

// The rest of the profile is a dualshock2's. The offset is the entry the pad is in when plugged,
// and so the one shut-down has to put back.
pademu::pad_profile pad_with_modes(std::vector<int32_t> modes, int32_t offset) {
    pademu::pad_profile p = pademu::dualshock2();
    p.modes = modes;
    p.mode_offset = offset;
    return p;
}

strings concat(std::initializer_list<strings> parts) {
    strings all;
    for (const strings& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The exact log of one port's start-up with instant timing, where each wait is a single poll:
// REQUEST_STATE for the command's end, then PORT_STATE for the port. The pair after mode_search is
// expected even when the search finds no mode and sends no SET_MODE.
strings port_start(const std::string& pad, const strings& mode_search) {
    return concat(
        {{"open " + pad, pad + " PORT_STATE", pad + " MODE_INFO (3,-1,0)", pad + " PORT_STATE"},
         mode_search,
         {pad + " REQUEST_STATE", pad + " PORT_STATE", pad + " ACTUATOR_ALIGN (6; 00 01 ff*30)",
          pad + " REQUEST_STATE", pad + " PORT_STATE", pad + " ENTER_PRESSURE",
          pad + " REQUEST_STATE", pad + " PORT_STATE"}});
}

// Shut-down undoes start-up backwards: pressure mode, then the motors, then the mode. The closing
// SET_MODE is followed by a PORT_STATE poll alone, without the REQUEST_STATE that follows the two
// commands before it. Its second number is 2, where start-up's search sends 3.
strings port_end(const std::string& pad, int saved_offset) {
    return {pad + " EXIT_PRESSURE",
            pad + " REQUEST_STATE",
            pad + " PORT_STATE",
            pad + " SET_ACTUATORS (6; 00 00 ff*30)",
            pad + " REQUEST_STATE",
            pad + " PORT_STATE",
            pad + " SET_MODE (" + std::to_string(saved_offset) + ",2)",
            pad + " PORT_STATE",
            "close " + pad};
}

// One full update, which start-up ends with once both ports are configured: 8 status bytes, four
// for each port, then a 32-byte frame from each pad. Each frame read is followed by one
// REQUEST_STATE.
const strings k_snapshot = {"read status 8", "read pad0 32", "pad0 REQUEST_STATE", "read pad1 32",
                            "pad1 REQUEST_STATE"};

struct lifecycle_case {
    const char* name;
    pademu::pad_profile pad;
    strings mode_search; // as pad0 sees it; pad1 sees the same
    // 7 when the search finds it; otherwise the mode the pad was plugged in with. With {4, 5, 1}
    // at offset 2 that is 1.
    int32_t mode_id_after_start;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const lifecycle_case& c, std::ostream* os) {
    *os << c.name;
}

class Lifecycle : public Library, public ::testing::WithParamInterface<lifecycle_case> {};

// Compares whole logs, so an extra, missing or reordered request fails as surely as a wrong one.
// Both pads are plugged before start-up, because the offset it saves must be the profile's.
TEST_P(Lifecycle, DriverSeesStartAndEndInOrder) {
    const lifecycle_case& c = GetParam();
    pademu::plug(0, c.pad);
    pademu::plug(1, c.pad);
    const int saved = c.pad.mode_offset;

    quorin_initialize();
    strings pad1_search;
    for (const std::string& line : c.mode_search) {
        // Drops the four characters of "pad0" and keeps the rest: "pad0 SET_MODE (2,3)" becomes
        // "pad1 SET_MODE (2,3)".
        pad1_search.push_back("pad1" + line.substr(4));
    }
    // Port 0 is finished before port 1 is opened, and the snapshot waits for both. The status node
    // is opened first and, in the shut-down log below, closed last.
    EXPECT_EQ(logged(), concat({{"open status"},
                                port_start("pad0", c.mode_search),
                                port_start("pad1", pad1_search),
                                k_snapshot}));
    EXPECT_EQ(pademu::view(0).mode_id, c.mode_id_after_start);

    pademu::clear_log();
    quorin_shutdown();
    EXPECT_EQ(logged(),
              concat({port_end("pad0", saved), port_end("pad1", saved), {"close status"}}));
    // In SevenAtTwoAndFour the offset goes from 1 to 2 at start-up and must be 1 again here.
    EXPECT_EQ(pademu::view(0).mode_offset, saved);
    EXPECT_FALSE(pademu::view(0).pressure_mode);
}

// The search asks for the number of entries with index -1, then reads entries from 0 until one is
// 7. For {4, 5, 7, 1, 7} it stops at entry 2, so the second 7 is not asked for. For {4, 5, 1} it
// reads all three and leaves the mode alone. The lambda's names become part of the test names, so
// they must be letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Pads, Lifecycle,
    ::testing::Values(lifecycle_case{"SevenAtTwoAndFour",
                                     pad_with_modes({4, 5, 7, 1, 7}, 1),
                                     {"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)",
                                      "pad0 MODE_INFO (4,1,0)", "pad0 MODE_INFO (4,2,0)",
                                      "pad0 SET_MODE (2,3)"},
                                     7},
                      lifecycle_case{"TableWithoutSeven",
                                     pad_with_modes({4, 5, 1}, 2),
                                     {"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)",
                                      "pad0 MODE_INFO (4,1,0)", "pad0 MODE_INFO (4,2,0)"},
                                     1},
                      lifecycle_case{"DigitalOnly",
                                     pademu::digital_pad(),
                                     {"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)"},
                                     4}),
    [](const ::testing::TestParamInfo<lifecycle_case>& info) { return info.param.name; });

TEST_F(Library, ConfiguringOnePortSendsThatPortsStartUpAlone) {
    start();
    // Re-plugged: a pad back in its default mode, whose offset shut-down must restore.
    pademu::unplug(1);
    // Offset 1 differs from the 0 expected for pad0 at shut-down, so the last check can tell an
    // offset saved by quorin_configure_port from one kept from the first start-up.
    pademu::plug(1, pad_with_modes({4, 5, 7}, 1));
    pademu::clear_log();
    quorin_configure_port(1);
    strings expected = port_start("pad1", {"pad1 MODE_INFO (4,-1,0)", "pad1 MODE_INFO (4,0,0)",
                                           "pad1 MODE_INFO (4,1,0)", "pad1 MODE_INFO (4,2,0)",
                                           "pad1 SET_MODE (2,3)"});
    expected.erase(expected.begin()); // the node stays open
    EXPECT_EQ(logged(), expected);
    EXPECT_EQ(pademu::view(1).mode_id, 7);
    EXPECT_TRUE(pademu::view(1).pressure_mode);

    pademu::clear_log();
    quorin_shutdown();
    // Each port gets back its own offset: 0 for pad0, which was left alone, and 1 for the pad
    // plugged in later.
    EXPECT_EQ(logged(), concat({port_end("pad0", 0), port_end("pad1", 1), {"close status"}}));
}

// The number of polls now depends on the timing, so the test looks at the state the pad ends in
// and at the errors of the requests, not at an exact log.
TEST_F(Library, StartUpWithSlowDriverWaitsEveryStepOut) {
    pademu::set_timing(3, 2);
    quorin_initialize();
    pademu::pad_view v = pademu::view(0);
    EXPECT_EQ(v.mode_id, 7);
    EXPECT_TRUE(v.mode_locked);
    EXPECT_TRUE(v.pressure_mode);
    EXPECT_EQ(v.align[0], 0);
    EXPECT_EQ(v.align[1], 1);
    // No command ever found the previous one still running.
    for (const pademu::request& r : pademu::log()) {
        EXPECT_NE(r.error, EBUSY) << padtest::brief(r);
    }
    EXPECT_EQ(quorin_get_joypad_type(0), JOYPAD_TYPE_DUALSHOCK);
}

#if defined(__mips__)
// The flags the driver sees are the target's own: O_NONBLOCK differs from x86's 0x800.
static_assert(O_RDONLY == 0 && O_NONBLOCK == 0x80, "MIPS Linux open flags");
#endif

// For an open, the logged code holds the flags and the result holds the descriptor. The
// descriptors are collected here so that they can be tried again after shut-down.
TEST_F(Library, OpensEveryNodeReadOnlyNonBlockingAndClosesThemForReal) {
    quorin_initialize();
    std::vector<int> fds;
    for (const pademu::request& r : pademu::log()) {
        if (r.what == pademu::call::open) {
            EXPECT_EQ(static_cast<int>(r.code), O_RDONLY | O_NONBLOCK) << padtest::brief(r);
            EXPECT_GE(r.result, 0);
            fds.push_back(static_cast<int>(r.result));
        }
    }
    // One descriptor for the status node and one for each of the two pads.
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_NE(fds[0], fds[1]);
    EXPECT_NE(fds[1], fds[2]);

    quorin_shutdown();
    for (int fd : fds) {
        // Cleared so that an EBADF left by the previous round cannot satisfy the check below.
        errno = 0;
        // Asks the system itself whether the descriptor is gone, besides the emulator's own count
        // of open ones further down.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
        EXPECT_EQ(errno, EBADF);
    }
    for (pademu::node n : padtest::k_all_nodes) {
        EXPECT_EQ(pademu::open_descriptors(n), 0);
    }
    // Closed ports issue nothing more; the last snapshot stays readable.
    pademu::clear_log();
    // The two readers differ here: the status is a question to the driver and has no answer once
    // the port is closed, while the type comes from the snapshot start-up took.
    EXPECT_EQ(quorin_get_joypad_status(0), JOYPAD_STATUS_NOT_CONNECTED);
    EXPECT_EQ(quorin_get_joypad_type(0), JOYPAD_TYPE_DUALSHOCK);
    EXPECT_TRUE(logged().empty());
}

TEST_F(Library, FirstSnapshotIsTakenByStartUp) {
    pademu::press(0, pademu::button::cross | pademu::button::start);
    quorin_initialize();
    pademu::clear_log();
    // Start is 0x0800 and cross is 0x0040. No quorin_update() comes before this, so the word can
    // come from start-up's own snapshot alone.
    EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0x0840u);
    EXPECT_TRUE(logged().empty());
}

// Waits.

struct wait_case {
    // What the driver answers to successive polls, in order. Every value but the last is 2, the
    // one that keeps a wait going.
    std::vector<int32_t> answers;
    int32_t result;
};

// Any answer other than 2 ends the wait and is returned as it is, even one with no special meaning
// such as 9 or -7. For {2, 2, 2, 3} that makes four polls and the result 3.
TEST_F(Library, WaitForFinishPollsUntilAnAnswerOtherThanTwo) {
    const wait_case cases[] = {{{0}, 0},          {{2, 2, 0}, 0}, {{2, 1}, 1},
                               {{2, 2, 2, 3}, 3}, {{-7}, -7},     {{2, 9}, 9}};
    start();
    for (const wait_case& c : cases) {
        for (int32_t a : c.answers) {
            pademu::queue_answer(pademu::node::pad1, PADREQ_REQUEST_STATE, a);
        }
        pademu::clear_log();
        EXPECT_EQ(quorin_wait_for_finish(1), c.result);
        std::vector<pademu::request> log = pademu::log();
        // As many requests as queued answers: the wait neither stops early nor polls once more
        // after the final answer.
        ASSERT_EQ(log.size(), c.answers.size());
        for (const pademu::request& r : log) {
            EXPECT_EQ(padtest::brief(r), "pad1 REQUEST_STATE");
            // The word is passed in and out, so the previous answer would still be in it if it
            // were not set again.
            EXPECT_EQ(padtest::nth_word(r.in, 0), 2); // preset renewed before every poll
        }
    }
}

// This wait asks for the port state, not the request state. It goes on only for 2: a port that
// answers 1, 3 or 5 ends it too, so its return does not mean that the pad is ready.
TEST_F(Library, WaitForNotBusyPollsWhileBusy) {
    const wait_case cases[] = {{{0}, 0}, {{1}, 0}, {{3}, 0}, {{2, 2, 1}, 0}, {{2, 5}, 0}};
    start();
    for (const wait_case& c : cases) {
        for (int32_t a : c.answers) {
            pademu::queue_answer(pademu::node::pad0, PADREQ_PORT_STATE, a);
        }
        pademu::clear_log();
        quorin_wait_for_not_busy(0);
        // Builds one copy of the line for each answer, so {2, 2, 1} expects three polls.
        EXPECT_EQ(logged(), strings(c.answers.size(), "pad0 PORT_STATE"));
    }
}

// States and counts are handed on without a range check, so callers can see values such as 7, -4
// or a count of 9.
TEST_F(Library, PortStateAndPadCountPassThrough) {
    start();
    for (int32_t state : {0, 1, 2, 3, 7, -4}) {
        pademu::queue_answer(pademu::node::pad0, PADREQ_PORT_STATE, state);
        EXPECT_EQ(quorin_get_joypad_status(0), state);
    }
    for (int32_t count : {0, 2, 3, 9}) {
        pademu::set_pad_count(count);
        EXPECT_EQ(quorin_num_supported_joypads(), count);
    }
    pademu::clear_log();
    pademu::fail_requests(pademu::node::status, PADREQ_PAD_COUNT, EIO, 1);
    EXPECT_EQ(quorin_num_supported_joypads(), -1);
    ASSERT_EQ(pademu::log().size(), 1u);
    // The -1 was in the argument before the request went out. A failing request leaves it there,
    // and the caller gets it as the count.
    EXPECT_EQ(padtest::nth_word(pademu::log()[0].in, 0), -1);
}

// Configuration commands and queries.

TEST_F(Library, ActuatorBlocks) {
    struct block_case {
        bool enable; // quorin_enable_joypad_actuators, else quorin_set_joypad_actuators
        int first, second;
        const char* expected;
    };
    // Enabling treats any non-zero value as on and hands out numbers in turn: {1, 0} gives 00 ff,
    // and {0, 3} gives ff 00, the second motor taking number 0 because the first did not use it.
    // Setting reduces the first value to 0 or 1, so 200 becomes 01, but passes the second through
    // whole, so 128 becomes 80.
    const block_case cases[] = {
        {true, 1, 1, "pad0 ACTUATOR_ALIGN (6; 00 01 ff*30)"},
        {true, 5, -1, "pad0 ACTUATOR_ALIGN (6; 00 01 ff*30)"},
        {true, 1, 0, "pad0 ACTUATOR_ALIGN (6; 00 ff ff*30)"},
        {true, 0, 3, "pad0 ACTUATOR_ALIGN (6; ff 00 ff*30)"},
        {true, 0, 0, "pad0 ACTUATOR_ALIGN (6; ff ff ff*30)"},
        {false, 200, 7, "pad0 SET_ACTUATORS (6; 01 07 ff*30)"},
        {false, 0, 255, "pad0 SET_ACTUATORS (6; 00 ff ff*30)"},
        {false, 1, 0, "pad0 SET_ACTUATORS (6; 01 00 ff*30)"},
        {false, 2, 128, "pad0 SET_ACTUATORS (6; 01 80 ff*30)"},
    };
    start();
    for (const block_case& c : cases) {
        pademu::clear_log();
        if (c.enable) {
            quorin_enable_joypad_actuators(0, c.first, c.second);
        } else {
            // The rows that come here hold values from 0 to 255, so the casts lose nothing. The -1
            // belongs to an enabling row.
            quorin_set_joypad_actuators(0, static_cast<uint8_t>(c.first),
                                        static_cast<uint8_t>(c.second));
        }
        EXPECT_EQ(logged(), strings{c.expected});
        std::vector<pademu::request> log = pademu::log();
        // A four-byte number, the two motor bytes and thirty bytes of ff make 36.
        ASSERT_EQ(log[0].in.size(), 36u);
    }
    // The driver took the last alignment and output: the large motor runs at 128.
    quorin_enable_joypad_actuators(0, 1, 1);
    // The alignment is sent again just above because the table's last enabling row, {0, 0}, left
    // both motors at ff.
    quorin_set_joypad_actuators(0, 1, 200);
    EXPECT_EQ(pademu::view(0).small_motor, 1);
    EXPECT_EQ(pademu::view(0).large_motor, 200);
}

// Kind 2 is sent as 3 and the other kinds tried, 0 and 9 included, as 2. The offset is passed on
// unchanged.
TEST_F(Library, ModeOffsetSettingCodes) {
    const struct {
        int offset, kind;
        const char* expected;
    } cases[] = {{5, 1, "pad0 SET_MODE (5,2)"},
                 {5, 2, "pad0 SET_MODE (5,3)"},
                 {0, 1, "pad0 SET_MODE (0,2)"},
                 {3, 0, "pad0 SET_MODE (3,2)"},
                 {3, 9, "pad0 SET_MODE (3,2)"}};
    // Six entries, so that offset 5, the highest in the cases, exists in the table.
    pademu::plug(0, pad_with_modes({4, 7, 4, 7, 4, 7}, 0));
    start();
    for (const auto& c : cases) {
        pademu::clear_log();
        quorin_set_joypad_mode_offset(0, c.offset, c.kind);
        EXPECT_EQ(logged(), strings{c.expected});
        EXPECT_EQ(pademu::view(0).mode_offset, c.offset);
    }
}

// A match ends the search at once, a table without the mode is read to its end with no SET_MODE,
// and an empty table costs the count request alone. The result is 1 when the mode was found and 0
// when not.
TEST_F(Library, ModeSearchSendsOnlyWhatItNeeds) {
    const struct {
        std::vector<int32_t> table;
        int wanted;
        int result;
        strings expected;
    } cases[] = {
        {{7, 5, 7},
         7,
         1,
         {"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)", "pad0 SET_MODE (0,2)"}},
        {{7, 5, 7},
         4,
         0,
         {"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)", "pad0 MODE_INFO (4,1,0)",
          "pad0 MODE_INFO (4,2,0)"}},
        {{5, 4},
         4,
         1,
         {"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)", "pad0 MODE_INFO (4,1,0)",
          "pad0 SET_MODE (1,2)"}},
        {{}, 7, 0, {"pad0 MODE_INFO (4,-1,0)"}},
    };
    for (const auto& c : cases) {
        pademu::plug(0, pad_with_modes(c.table, 0));
        start();
        // Start-up has already run its own search for 7 on this table. In the first case the pad
        // is therefore at offset 0 already, and SET_MODE (0,2) is still sent: the call does not
        // compare with the current mode.
        EXPECT_EQ(quorin_set_joypad_mode(0, c.wanted, 1), c.result);
        EXPECT_EQ(logged(), c.expected);
        // Closes the ports so that the next round's start() opens and configures the newly plugged
        // pad from the beginning.
        quorin_shutdown();
    }
}

TEST_F(Library, ModeQueriesAnswerFromTheTable) {
    pademu::plug(1, pad_with_modes({4, 5, 7}, 2));
    start();
    EXPECT_EQ(quorin_get_joypad_num_modes(1), 3);
    EXPECT_EQ(quorin_get_joypad_mode(1, 0), 4);
    EXPECT_EQ(quorin_get_joypad_mode(1, 2), 7);
    EXPECT_EQ(quorin_get_joypad_mode(1, 3), 0); // no such entry: the preset stays
    EXPECT_EQ(quorin_get_joypad_mode_offset(1), 2);
}

TEST_F(Library, QueriesReturnTheirPresetsWhenTheDriverWritesNothing) {
    start();
    // With 0 in place of a request code and no count, the fault covers the different requests
    // below and lasts until TearDown() clears it.
    pademu::fail_requests(pademu::node::pad0, 0, EIO);
    EXPECT_EQ(quorin_joypad_supports_pressure(0), 0);
    EXPECT_EQ(quorin_get_joypad_num_modes(0), 0);
    EXPECT_EQ(quorin_get_joypad_mode(0, 1), 0);
    EXPECT_EQ(quorin_get_joypad_mode_offset(0), 0);
    EXPECT_EQ(quorin_get_joypad_num_actuators(0), 0);
    EXPECT_EQ(quorin_get_joypad_num_actuator_lists(0), 0);
    EXPECT_EQ(quorin_get_joypad_num_actuators_in_list(0, 1), 0);
    // This query alone starts from -1; the others here start from 0.
    EXPECT_EQ(quorin_get_joypad_actuator_in_list(0, 1, 2), -1);
    // The count stays at its preset 0, so the search has no entry to look at and reports that the
    // mode was not found.
    EXPECT_EQ(quorin_set_joypad_mode(0, 7, 2), 0);
}

TEST_F(Library, ActuatorQueries) {
    start();
    EXPECT_EQ(quorin_get_joypad_num_actuators(0), 2);
    EXPECT_EQ(quorin_get_joypad_num_actuator_lists(0), 2);
    EXPECT_EQ(quorin_get_joypad_num_actuators_in_list(0, 1), 4);
    EXPECT_EQ(quorin_get_joypad_actuator_in_list(0, 1, 3), pademu::dualshock2().actuators[1][3]);
    // The first two queries send the same request, which is why both expect 2. An index of -1 asks
    // for a count, as in (1,-1,0), and the last number is the preset the answer overwrites: -1 for
    // a single actuator, 0 for the counts.
    EXPECT_EQ(logged(), (strings{"pad0 ACTUATOR_INFO (-1,0,0)", "pad0 ACTUATOR_INFO (-1,0,0)",
                                 "pad0 ACTUATOR_INFO (1,-1,0)", "pad0 ACTUATOR_INFO (1,3,-1)"}));
}

TEST_F(Library, PressureSupportIsOneOnlyForAnAnswerOfOne) {
    start();
    // 257 has a low byte of 1, so it would pass as support if the answer were cut down to eight
    // bits before the comparison.
    const struct {
        int32_t answer;
        int result;
    } cases[] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}, {257, 0}};
    for (const auto& c : cases) {
        pademu::queue_answer(pademu::node::pad0, PADREQ_PRESSURE_INFO, c.answer);
        EXPECT_EQ(quorin_joypad_supports_pressure(0), c.result) << c.answer;
    }
    pademu::clear_log();
    quorin_enter_joypad_pressure_mode(0);
    quorin_exit_joypad_pressure_mode(0);
    std::vector<pademu::request> log = pademu::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(padtest::brief(log[0]), "pad0 ENTER_PRESSURE");
    // Both pressure commands go out with a zero argument, unlike the motor commands, which carry a
    // block.
    EXPECT_EQ(log[0].arg, 0u);
    EXPECT_EQ(padtest::brief(log[1]), "pad0 EXIT_PRESSURE");
    EXPECT_EQ(log[1].arg, 0u);
}

// Snapshot and readers.

void expect_centred_sticks(int32_t port) {
    // The 9s lie outside the range of a stick, so an output the reader fails to write shows up as
    // an error.
    float first[2] = {9, 9}, second[2] = {9, 9};
    quorin_get_joypad_sticks(port, first, second);
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_EQ(first[1], 0.0f);
    EXPECT_EQ(second[0], 0.0f);
    EXPECT_EQ(second[1], 0.0f);
}

// Fills up to 32 bytes, the length the library reads from a pad; a longer head would run past the
// end. Buttons are stored inverted, so a head that means "nothing pressed" has to spell out four
// 0xFF bytes: zeros there would read as every button held.
std::vector<uint8_t> frame(std::initializer_list<uint8_t> head) {
    std::vector<uint8_t> f(32, 0);
    std::copy(head.begin(), head.end(), f.begin());
    return f;
}

// Byte 0 is the highest byte of the word. FF FF F7 FE inverts to 00 00 08 01, which is 0x801, and
// 12 34 56 78 gives 0xEDCBA987.
TEST_F(Library, ButtonWordIsTheComplementOfTheFirstFourBytes) {
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t word;
    } cases[] = {
        {frame({0xFF, 0xFF, 0xF7, 0xFE}), 0x801u},
        {frame({0xFF, 0xFF, 0xFF, 0xFF}), 0u},
        {frame({0x00, 0x73, 0xFF, 0xFF}), 0xFF8C0000u},
        {frame({0x12, 0x34, 0x56, 0x78}), 0xEDCBA987u},
    };
    start();
    for (const auto& c : cases) {
        pademu::queue_read(pademu::node::pad0, c.bytes);
        quorin_update();
        EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), c.word);
    }
}

TEST_F(Library, SticksAtTheEdgesOfTheDeadZone) {
    // Bytes 97 to 158 give 0. Outside that range 127 is subtracted, and the rest divided by 127
    // below the centre and by 128 above it, so both ends reach exactly 1 in size: 96 gives -31/127
    // and 159 gives 32/128 = 0.25. The value therefore jumps at the edge of the dead zone instead
    // of growing from 0.
    const struct {
        uint8_t v;
        float expected;
    } cases[] = {{0, -1.0f},
                 {1, -126.0f / 127.0f},
                 {96, -31.0f / 127.0f},
                 {97, 0.0f},
                 {127, 0.0f},
                 {128, 0.0f},
                 {158, 0.0f},
                 {159, 0.25f},
                 {200, 73.0f / 128.0f},
                 {254, 127.0f / 128.0f},
                 {255, 1.0f}};
    start();
    for (const auto& c : cases) {
        // Each axis from its own byte: 4 stick2_x, 5 stick2_y, 6 stick1_x, 7 stick1_y.
        for (int axis = 0; axis < 4; ++axis) {
            std::vector<uint8_t> f = frame({0xFF, 0xFF, 0xFF, 0xFF, 128, 128, 128, 128});
            // The other three axes stay at 128, inside the dead zone, so an output that takes its
            // value from the wrong byte shows up.
            f[4 + axis] = c.v;
            pademu::queue_read(pademu::node::pad0, f);
            quorin_update();
            float first[2] = {9, 9}, second[2] = {9, 9};
            quorin_get_joypad_sticks(0, first, second);
            // Ordered by frame byte: 4 and 5 belong to the second stick, 6 and 7 to the first.
            const float* got[4] = {&second[0], &second[1], &first[0], &first[1]};
            for (int other = 0; other < 4; ++other) {
                EXPECT_EQ(*got[other], other == axis ? c.expected : 0.0f)
                    << "value " << int(c.v) << " in byte " << 4 + axis << ", output " << other;
            }
        }
    }
}

TEST_F(Library, StickBytesAreTheFrameBytesUnchanged) {
    start();
    // 97 and 158 are the outermost values the float reader turns into 0. Here they must come
    // through, since the byte reader applies no dead zone.
    pademu::queue_read(pademu::node::pad0, frame({0xFF, 0xFF, 0xFF, 0xFF, 0, 97, 158, 255}));
    quorin_update();
    uint8_t first[2] = {9, 9}, second[2] = {9, 9};
    quorin_get_joypad_stick_bytes(0, first, second);
    EXPECT_EQ(first[0], 158);
    EXPECT_EQ(first[1], 255);
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(second[1], 97);

    // A digital pad and a missing frame both read centred.
    pademu::plug(0, pademu::digital_pad());
    // The same off-centre frame as before, so the 128s can only come from the pad's type. Port 1's
    // empty read takes the other way to a centred stick.
    pademu::queue_read(pademu::node::pad0, frame({0xFF, 0xFF, 0xFF, 0xFF, 0, 97, 158, 255}));
    pademu::queue_read(pademu::node::pad1, {});
    quorin_update();
    for (int32_t port : {0, 1}) {
        quorin_get_joypad_stick_bytes(port, first, second);
        EXPECT_EQ(first[0], 128) << port;
        EXPECT_EQ(first[1], 128) << port;
        EXPECT_EQ(second[0], 128) << port;
        EXPECT_EQ(second[1], 128) << port;
    }
}

TEST_F(Library, DigitalPadHasCentredSticksButKeepsItsPressures) {
    pademu::plug(0, pademu::digital_pad());
    start();
    // All four stick bytes are off centre, so reading them in spite of the digital type would show
    // in the floats.
    std::vector<uint8_t> f = frame({0xFF, 0xFF, 0xFF, 0xFF, 0, 255, 3, 40});
    for (int k = 0; k < 12; ++k) {
        f[8 + k] = static_cast<uint8_t>(10 + k);
    }
    pademu::queue_read(pademu::node::pad0, f);
    quorin_update();
    ASSERT_EQ(quorin_get_joypad_type(0), JOYPAD_TYPE_DIGITAL);
    expect_centred_sticks(0);
    uint8_t pressure[12];
    quorin_get_joypad_buttons(0, pressure, JOYPAD_PRESSURE_BYTES);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(pressure[k], 10 + k);
    }
}

TEST_F(Library, PressuresAsBytesAndFloats) {
    start();
    std::vector<uint8_t> f = frame(
        {0xFF, 0xFF, 0xFF, 0xFF, 128, 128, 128, 128, 0, 255, 128, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA});
    pademu::queue_read(pademu::node::pad0, f);
    quorin_update();

    // One byte longer than the result. The frame byte after the twelve pressures is 0xAA, so
    // copying one too many would overwrite the 0xEE.
    uint8_t bytes[13];
    memset(bytes, 0xEE, sizeof bytes);
    quorin_get_joypad_buttons(0, bytes, JOYPAD_PRESSURE_BYTES);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(bytes[k], f[8 + k]);
    }
    EXPECT_EQ(bytes[12], 0xEE); // twelve bytes, not the unused frame bytes after them

    float floats[13];
    for (float& x : floats) {
        // A pressure divided by 255 lies between 0 and 1, so -5 marks a slot that was not written.
        x = -5.0f;
    }
    quorin_get_joypad_buttons(0, floats, JOYPAD_PRESSURE_FLOATS);
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_EQ(floats[1], 1.0f);
    EXPECT_EQ(floats[2], 128.0f / 255.0f);
    EXPECT_NEAR(floats[2], 0.50196f, 1e-5);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(floats[k], static_cast<float>(f[8 + k]) / 255.0f);
    }
    EXPECT_EQ(floats[12], -5.0f);
}

TEST_F(Library, OtherKindsAndNullDestinationWriteNothing) {
    pademu::press(0, pademu::button::cross);
    start();
    // With no destination the kind does not matter, even the two that would otherwise write. The
    // button word is returned in each case.
    for (int32_t kind : {0, 3, -1, JOYPAD_PRESSURE_BYTES, JOYPAD_PRESSURE_FLOATS}) {
        EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, kind), pademu::button::cross);
    }
    // Values that name neither format: the word is still returned and the buffer is left alone.
    for (int32_t kind : {0, 3, -1, 100}) {
        uint8_t buffer[64];
        memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(quorin_get_joypad_buttons(0, buffer, kind), pademu::button::cross);
        for (uint8_t b : buffer) {
            ASSERT_EQ(b, 0xEE) << "kind " << kind;
        }
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(Library, TypeIsTheHighNibbleOfTheLastStatusByte) {
    // The low nibble is dropped, so 0x73 and 0x79 are both 7 and 0x0F is 0. 0xF0 must give 15: the
    // byte is not to be treated as signed.
    const struct {
        uint8_t byte3;
        int32_t type;
    } cases[] = {{0x73, 7}, {0x41, 4}, {0x0F, 0}, {0x79, 7}, {0x53, 5}, {0x23, 2}, {0xF0, 15}};
    start();
    for (const auto& c : cases) {
        // Each port has four status bytes with the type in the last: byte 3 for port 0, which
        // stays at 0x41, and byte 7 for port 1. The 1, 2, 3 before it must not leak into the
        // result.
        pademu::queue_read(pademu::node::status, {0, 0, 0, 0x41, 1, 2, 3, c.byte3});
        quorin_update();
        EXPECT_EQ(quorin_get_joypad_type(1), c.type) << std::hex << int(c.byte3);
        EXPECT_EQ(quorin_get_joypad_type(0), JOYPAD_TYPE_DIGITAL);
    }
}

// The other reader tests queue raw frames; this one goes through the emulated pad, which checks
// that its layout and the library's agree. The sticks are numbered 1 and 2 here, and 159 and 96
// are the first values outside the dead zone.
TEST_F(Library, EmulatedPadInputReachesTheReaders) {
    start();
    pademu::press(0, pademu::button::cross | pademu::button::l1);
    pademu::set_stick(0, 1, 0, 255);
    pademu::set_stick(0, 2, 159, 96);
    pademu::press(1, pademu::button::select);
    quorin_update();
    EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0x0044u);
    EXPECT_EQ(quorin_get_joypad_buttons(1, nullptr, 0), 0x0100u);
    float first[2], second[2];
    quorin_get_joypad_sticks(0, first, second);
    EXPECT_EQ(first[0], -1.0f);
    EXPECT_EQ(first[1], 1.0f);
    EXPECT_EQ(second[0], 0.25f);
    EXPECT_EQ(second[1], -31.0f / 127.0f);
    uint8_t pressure[12];
    quorin_get_joypad_buttons(0, pressure, JOYPAD_PRESSURE_BYTES);
    EXPECT_EQ(pressure[6], 255); // cross, in pressure mode
    EXPECT_EQ(pressure[8], 255); // l1
    EXPECT_EQ(pressure[0], 0);
}

// Faults the library mends.

TEST_F(Library, WithNoDriverStartAndEndReturnAndReadIdle) {
    for (pademu::node n : padtest::k_all_nodes) {
        pademu::set_node_absent(n, true);
    }
    quorin_initialize();
    // With no frame ever read the word must be 0. Inverting a buffer of zeros would instead report
    // every button as held.
    EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0u);
    EXPECT_EQ(quorin_get_joypad_type(0), 0);
    EXPECT_EQ(quorin_get_joypad_status(1), JOYPAD_STATUS_NOT_CONNECTED);
    EXPECT_EQ(quorin_wait_for_finish(1), -1);
    EXPECT_EQ(quorin_num_supported_joypads(), -1);
    quorin_shutdown();
    // Only the three failed opens reached the driver.
    EXPECT_EQ(logged(), (strings{"open status", "open pad0", "open pad1"}));
}

TEST_F(Library, RemovedNodeEndsTheWaits) {
    start();
    pademu::press(1, pademu::button::circle);
    pademu::remove_node(pademu::node::pad1, true);
    EXPECT_EQ(quorin_wait_for_finish(1), -1);
    EXPECT_EQ(quorin_get_joypad_status(1), JOYPAD_STATUS_NOT_CONNECTED);
    // Has to return although the port state can no longer be read; a failure taken for "still
    // busy" would make it loop for good.
    quorin_wait_for_not_busy(1);
    quorin_update();
    EXPECT_EQ(quorin_get_joypad_buttons(1, nullptr, 0), 0u);
    quorin_shutdown(); // returns, and still closes the descriptor
    EXPECT_EQ(pademu::open_descriptors(pademu::node::pad1), 0);
}

TEST_F(Library, FailingRequestStateEndsTheWaitWithMinusOne) {
    start();
    for (int error : {EIO, EINVAL, ENODEV, EFAULT}) {
        // Armed for one request each, so a second poll would succeed. The two-line log below
        // therefore shows that a failure ends the wait without another try. The word still holds
        // its preset 2 after the failure, so the wait has to go by the call's result.
        pademu::fail_requests(pademu::node::pad0, PADREQ_REQUEST_STATE, error, 1);
        pademu::fail_requests(pademu::node::pad0, PADREQ_PORT_STATE, error, 1);
        pademu::clear_log();
        EXPECT_EQ(quorin_wait_for_finish(0), -1);
        quorin_wait_for_not_busy(0);
        EXPECT_EQ(logged(), (strings{"pad0 REQUEST_STATE", "pad0 PORT_STATE"}));
    }
}

TEST_F(Library, IncompletePadReadGivesAnIdlePad) {
    // Anything short of 32 bytes counts as no frame. With 4 bytes the whole button word has
    // arrived, and it is dropped all the same, so a frame is taken complete or not at all. A
    // length of -1 stands for a read that fails with the given error.
    const struct {
        long max_bytes;
        int error;
    } cases[] = {{0, 0}, {1, 0}, {4, 0}, {31, 0}, {-1, EAGAIN}, {-1, EIO}};
    pademu::press(0, pademu::button::cross | pademu::button::start);
    pademu::set_stick(0, 1, 0, 0);
    start();
    // Makes sure buttons are held in the snapshot first, so the 0 below shows that old input is
    // cleared and not carried over.
    ASSERT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0x0840u);
    for (const auto& c : cases) {
        pademu::limit_reads(pademu::node::pad0, c.max_bytes, c.error, 1);
        quorin_update();
        EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0u) << c.max_bytes;
        expect_centred_sticks(0);
        uint8_t pressure[12];
        quorin_get_joypad_buttons(0, pressure, JOYPAD_PRESSURE_BYTES);
        for (uint8_t p : pressure) {
            EXPECT_EQ(p, 0);
        }
        // Port 1 read its whole frame.
        EXPECT_EQ(quorin_get_joypad_type(1), JOYPAD_TYPE_DUALSHOCK);
        // The limit covered one read. The next full frame brings the buttons back with no further
        // call.
        quorin_update();
        EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0x0840u);
    }
}

TEST_F(Library, UnpluggedPadReadsIdle) {
    start();
    pademu::unplug(0);
    quorin_update();
    EXPECT_EQ(quorin_get_joypad_buttons(0, nullptr, 0), 0u);
    EXPECT_EQ(quorin_get_joypad_type(0), 0);
    EXPECT_EQ(quorin_get_joypad_status(0), JOYPAD_STATUS_NOT_CONNECTED);
}

// A pad plugged in again is back unconfigured; the steps quorin.h gives for it, each command
// framed by the waits, make it what start-up made it (on a driver that takes its time).
TEST_F(Library, PadPluggedAgainIsConfiguredAnewByConfigurePort) {
    pademu::set_timing(3, 1);
    start();
    // Kept as the reference: the same fields are compared after the pad has been plugged in again
    // and configured.
    const pademu::pad_view configured = pademu::view(0);
    pademu::unplug(0);
    quorin_update();
    ASSERT_EQ(quorin_get_joypad_type(0), 0);
    pademu::plug(0, pademu::dualshock2());
    quorin_update();
    // A dualshock2 reports itself as digital until its mode is set, so this shows that plugging in
    // alone does not configure it.
    ASSERT_EQ(quorin_get_joypad_type(0), JOYPAD_TYPE_DIGITAL);

    quorin_wait_for_not_busy(0); // a pad just plugged reads busy for a moment
    ASSERT_EQ(quorin_get_joypad_status(0), JOYPAD_STATUS_READY);
    quorin_configure_port(0);
    // The type is read from the snapshot, which still says digital until an update follows the
    // configuration.
    quorin_update();

    const pademu::pad_view again = pademu::view(0);
    EXPECT_EQ(quorin_get_joypad_type(0), JOYPAD_TYPE_DUALSHOCK);
    EXPECT_EQ(again.mode_id, configured.mode_id);
    EXPECT_TRUE(again.mode_locked);
    EXPECT_TRUE(again.pressure_mode);
    EXPECT_EQ(again.align_count, configured.align_count);
    EXPECT_EQ(again.align, configured.align);
}

TEST_F(Library, ModeSearchEndsAtTheFirstEntryTheDriverDoesNotAnswer) {
    pademu::plug(0, pad_with_modes({5, 4}, 0));
    start();
    // Queued after start(), or start-up's own search would take it. The table has two entries, so
    // entry 2 gets no answer, its preset 0 stays and the search stops there. Trusting the count
    // would mean some two thousand million requests.
    pademu::queue_answer(pademu::node::pad0, PADREQ_MODE_INFO, 0x7FFFFFFF); // the count
    EXPECT_EQ(quorin_set_joypad_mode(0, 7, 1), 0);
    EXPECT_EQ(logged(), (strings{"pad0 MODE_INFO (4,-1,0)", "pad0 MODE_INFO (4,0,0)",
                                 "pad0 MODE_INFO (4,1,0)", "pad0 MODE_INFO (4,2,0)"}));
}

TEST_F(Library, ShortStatusReadLeavesUndeliveredEntriesAtZero) {
    // A port's type is in the last of its four bytes. With 7 bytes, port 1 lacks just that one and
    // reads 0, while port 0 is complete; with 3 bytes, port 0 lacks its own as well.
    const struct {
        long max_bytes;
        int error;
        int32_t type0, type1;
    } cases[] = {{4, 0, 7, 0}, {7, 0, 7, 0}, {3, 0, 0, 0}, {0, 0, 0, 0}, {-1, EIO, 0, 0}};
    start();
    for (const auto& c : cases) {
        // A full read first gives both ports a type, so the zeros below show that undelivered
        // entries are cleared and not left from the previous update.
        quorin_update();
        ASSERT_EQ(quorin_get_joypad_type(1), JOYPAD_TYPE_DUALSHOCK);
        pademu::limit_reads(pademu::node::status, c.max_bytes, c.error, 1);
        quorin_update();
        EXPECT_EQ(quorin_get_joypad_type(0), c.type0) << c.max_bytes;
        EXPECT_EQ(quorin_get_joypad_type(1), c.type1) << c.max_bytes;
    }
}

} // namespace
