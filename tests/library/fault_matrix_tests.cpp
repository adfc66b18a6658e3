// Every fault the emulated driver can show, each through the library's whole life cycle:
// start-up, updates, every reader and query, commands framed by the waits, shut-down.
// Each case runs in a child process of its own with a time limit, so a hang or a crash fails
// the case without taking the others with it.
#include "child_run.h"
#include "expected_stick.h"
#include "open_descriptors.h"
#include "pad_nodes.h"
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pademu::node;
using padtest::k_all_nodes;
using padtest::stage;

// Cases act at steps 0 to 3 and leave at least one update after the last change, and their own
// checks read step 3, so fewer than four updates would index past the per-step arrays.
const int k_updates = 5;

// Live input is compared with what the driver held; idle input must read as zero in every reader.
enum class input { live, idle };

// The defaults describe a healthy pad, so a case sets only the fields its fault changes. An unset
// optional means the expected value comes from the driver's view, not that the check is skipped.
struct port_expectation {
    input in = input::live;
    std::optional<int> type;   // quorin_get_joypad_type after the last update (none: as the
                               // driver holds it)
    std::optional<int> finish; // quorin_wait_for_finish after a command (none: an answer of
                               // the driver, not -1)
    std::optional<int> status; // quorin_get_joypad_status once not busy (none: as the driver
                               // holds it)
    // Requests that fail on the node (0: every one); the queries that send them return their
    // presets, the others the driver's answer.
    std::vector<uint32_t> failing;
};

// Plain results of one port, filled by run_life_cycle and judged later by check_port. Nothing is
// compared while the library is running.
struct port_outcome {
    pademu::pad_view driver; // as the driver held it at the last update
    uint32_t buttons;
    uint8_t pressure[12];
    float pressure_floats[12];
    float first[2], second[2];
    int32_t type;
    int32_t finish;
    int32_t status;
    // One entry per update, for cases whose fault comes and goes; the fields above show only the
    // state after the last update.
    int32_t step_buttons[k_updates];
    int32_t step_type[k_updates];
    int supports_pressure, num_modes, mode1, mode_offset;
    int num_actuators, num_lists, in_list1, actuator13;
};

struct outcome {
    port_outcome port[2];
    int32_t count;
    int32_t count_after_shutdown;
    int32_t finish_after_shutdown[2];
    int32_t status_after_shutdown[2];
    // A difference of two request totals over both pads, so the requests made earlier in the life
    // cycle do not count.
    uint64_t requests_after_shutdown;
    int32_t finish_before_initialize;
    uint64_t requests_before_initialize;
};

// Gathers failures as text, one a line, and carries on after each, so one run reports everything
// that is wrong. An empty text means that all checks held.
struct checker {
    std::ostringstream out;
    // The values are printed with the stream operator, so callers turn a byte into int first; a
    // uint8_t would come out as a character.
    template <typename A, typename B>
    void equal(const A& got, const B& want, const std::string& what) {
        // Only operator== is needed of the types. Floats are compared exactly, and a NaN always
        // counts as a failure because it is not equal to itself.
        if (!(got == want)) {
            out << what << ": " << got << ", expected " << want << "\n";
        }
    }
    void that(bool ok, const std::string& what) {
        if (!ok) {
            out << what << "\n";
        }
    }
};

struct fault_case {
    std::string name;
    // Runs in the child after both pads are plugged in and hold their input, so it can override
    // either.
    std::function<void()> setup;                        // before quorin_initialize
    // Gets the steps 0 to k_updates - 1 and runs just before quorin_update, so that update is the
    // first to meet the change.
    std::function<void(int step)> before_update;        // before each of the updates
    std::function<void(const outcome&, checker&)> also; // checks of the case's own
    port_expectation port[2];
    int32_t count = 2;  // quorin_num_supported_joypads
    bool hangs = false; // the one endless wait allowed: a driver that answers busy for ever
    int limit_ms = 30000;
    // Used twice: run_case plugs these profiles in, and check_port takes the expected query
    // answers from them. Changing a pad here keeps both sides in step.
    pademu::pad_profile pad[2] = {pademu::dualshock2(), pademu::dualshock2()};
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter;
// without it the object would be shown as raw bytes.
void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

// The input the pads hold throughout, unlike an idle pad in every field.
const uint16_t k_pressed[2] = {pademu::button::cross | pademu::button::start,
                               pademu::button::circle | pademu::button::l2};

void hold_input(int port) {
    pademu::set_buttons(port, k_pressed[port]);
    // The ports get opposite extremes on stick 1, and x differs from y, so a mix-up of ports or
    // axes shows in the checks.
    pademu::set_stick(port, 1, port == 0 ? 0 : 255, port == 0 ? 255 : 0);
    pademu::set_stick(port, 2, 159, 20);
    // Entry 11 is the last of the twelve pressures, so a reader that stops one short is noticed.
    pademu::set_pressure(port, 11, 77);
}

// Sends one command in the order the library asks for: wait until the port is free, send, wait for
// the answer, then wait until the port is free again. A null finish drops the answer.
void frame_command(int32_t port, int32_t* finish, const std::function<void()>& command) {
    quorin_wait_for_not_busy(port);
    command();
    int32_t f = quorin_wait_for_finish(port);
    if (finish != nullptr) {
        *finish = f;
    }
    // The port may still be busy once the request has finished. Without this wait the status read
    // after the last command could see a busy port.
    quorin_wait_for_not_busy(port);
}

// The whole life cycle; only the results are kept, so that nothing but the library's own
// calls happen while the calls passed on to the C library are recorded.
void run_life_cycle(const fault_case& c, outcome& o, int report_fd) {
    // The child's library has not been started: these calls may reach no descriptor.
    stage(report_fd, "before initialize");
    const uint64_t requests_at_start = pademu::view(0).requests + pademu::view(1).requests;
    quorin_update();
    o.finish_before_initialize = quorin_wait_for_finish(1);
    quorin_wait_for_not_busy(0);
    quorin_set_joypad_actuators(0, 1, 1);
    // A shut-down without a start must also leave the library able to start, since the whole life
    // cycle follows in the same process.
    quorin_shutdown();
    o.requests_before_initialize =
        pademu::view(0).requests + pademu::view(1).requests - requests_at_start;

    stage(report_fd, "initialize");
    quorin_initialize();
    // The fault is applied first, then the update, then the readers, so the entry for a step shows
    // how the library took that step's change.
    for (int step = 0; step < k_updates; ++step) {
        stage(report_fd, ("update " + std::to_string(step)).c_str());
        if (c.before_update) {
            c.before_update(step);
        }
        quorin_update();
        for (int32_t port = 0; port < 2; ++port) {
            // No pressure buffer is passed, so only the buttons are read here. They are stored as
            // int32_t to compare directly with the signed values the cases expect.
            o.port[port].step_buttons[step] =
                static_cast<int32_t>(quorin_get_joypad_buttons(port, nullptr, 0));
            o.port[port].step_type[step] = quorin_get_joypad_type(port);
        }
    }
    stage(report_fd, "readers and queries");
    for (int32_t port = 0; port < 2; ++port) {
        port_outcome& p = o.port[port];
        // Taken after the last update and before any command. The commands below change modes and
        // actuators, so a later view would no longer match what the readers return.
        p.driver = pademu::view(port);
        p.buttons = quorin_get_joypad_buttons(port, p.pressure, JOYPAD_PRESSURE_BYTES);
        // The same pressures are read a second time in the other format, so that check_port can
        // hold both against one driver byte.
        quorin_get_joypad_buttons(port, p.pressure_floats, JOYPAD_PRESSURE_FLOATS);
        quorin_get_joypad_sticks(port, p.first, p.second);
        p.type = quorin_get_joypad_type(port);
        p.supports_pressure = quorin_joypad_supports_pressure(port);
        p.num_modes = quorin_get_joypad_num_modes(port);
        p.mode1 = quorin_get_joypad_mode(port, 1);
        p.mode_offset = quorin_get_joypad_mode_offset(port);
        p.num_actuators = quorin_get_joypad_num_actuators(port);
        p.num_lists = quorin_get_joypad_num_actuator_lists(port);
        p.in_list1 = quorin_get_joypad_num_actuators_in_list(port, 1);
        p.actuator13 = quorin_get_joypad_actuator_in_list(port, 1, 3);
    }
    o.count = quorin_num_supported_joypads();
    for (int32_t port = 0; port < 2; ++port) {
        stage(report_fd, ("commands on port " + std::to_string(port)).c_str());
        port_outcome& p = o.port[port];
        // Only this first command's answer is kept for the check of the wait; the others are there
        // to show that their waits end under the fault.
        frame_command(port, &p.finish, [port] { quorin_set_joypad_actuators(port, 1, 200); });
        frame_command(port, nullptr, [port] { quorin_set_joypad_mode(port, 7, 1); });
        frame_command(port, nullptr, [port] { quorin_enable_joypad_actuators(port, 1, 0); });
        frame_command(port, nullptr, [port] { quorin_exit_joypad_pressure_mode(port); });
        frame_command(port, nullptr, [port] { quorin_enter_joypad_pressure_mode(port); });
        frame_command(port, nullptr, [port] { quorin_set_joypad_mode_offset(port, 0, 2); });
        // Read after the last command's closing wait, so a busy status is not expected here.
        p.status = quorin_get_joypad_status(port);
    }
    stage(report_fd, "shutdown");
    quorin_shutdown();
    stage(report_fd, "after shutdown");
    // Counted after quorin_shutdown has returned, so the requests that shut-down itself sends are
    // left out of the difference.
    const uint64_t requests = pademu::view(0).requests + pademu::view(1).requests;
    for (int32_t port = 0; port < 2; ++port) {
        // With no node open the waits have to return by themselves; a wait that polled on would
        // run into the case's time limit.
        o.finish_after_shutdown[port] = quorin_wait_for_finish(port);
        quorin_wait_for_not_busy(port);
        o.status_after_shutdown[port] = quorin_get_joypad_status(port);
        quorin_set_joypad_actuators(port, 1, 1);
    }
    o.count_after_shutdown = quorin_num_supported_joypads();
    o.requests_after_shutdown = pademu::view(0).requests + pademu::view(1).requests - requests;
}

// Tells whether a request is expected to fail on this port. Code 0 in the list stands for all
// codes: with failing = {0}, asking about PADREQ_MODE_INFO gives true.
bool fails(const port_expectation& e, uint32_t code) {
    return std::find(e.failing.begin(), e.failing.end(), code) != e.failing.end() ||
           std::find(e.failing.begin(), e.failing.end(), 0u) != e.failing.end();
}

// Compares one port's results with the driver's view from the last update, except where the case's
// expectation names a value or an idle pad.
void check_port(const fault_case& c, int port, const port_outcome& p, checker& check) {
    const port_expectation& e = c.port[port];
    const std::string at = "port " + std::to_string(port) + " ";
    const pademu::pad_view& d = p.driver;

    check.equal(p.type, e.type.value_or(d.type), at + "type");
    if (e.in == input::idle) {
        check.equal(p.buttons, 0u, at + "buttons of an idle pad");
        for (int k = 0; k < 2; ++k) {
            check.equal(p.first[k], 0.0f, at + "stick 1 of an idle pad");
            check.equal(p.second[k], 0.0f, at + "stick 2 of an idle pad");
        }
        for (int k = 0; k < 12; ++k) {
            check.equal(int(p.pressure[k]), 0, at + "pressure of an idle pad");
            check.equal(p.pressure_floats[k], 0.0f, at + "pressure float of an idle pad");
        }
    } else {
        check.equal(p.buttons, uint32_t(d.pressed), at + "buttons");
        // A frame carries the sticks unless the pad is digital; the library drops them when
        // the status says digital.
        float want[4] = {0, 0, 0, 0};
        // Two sources meet here. The library's type decides whether sticks are given at all; the
        // driver's mode decides whether the frame had any. If the driver is digital but the type
        // is not, the expected value is that of a raw byte 0.
        if (p.type != JOYPAD_TYPE_DIGITAL) {
            for (int k = 0; k < 4; ++k) {
                want[k] =
                    padtest::expected_stick(d.mode_id == JOYPAD_TYPE_DIGITAL ? 0 : d.sticks[k]);
            }
        }
        // The driver's array holds stick 2 in entries 0 and 1 and stick 1 in entries 2 and 3,
        // hence the crossed order.
        check.equal(p.second[0], want[0], at + "stick 2 x");
        check.equal(p.second[1], want[1], at + "stick 2 y");
        check.equal(p.first[0], want[2], at + "stick 1 x");
        check.equal(p.first[1], want[3], at + "stick 1 y");
        for (int k = 0; k < 12; ++k) {
            // Outside pressure mode the library must report zero, even if the emulated pad holds a
            // value. In pressure mode entry 11, for example, is 77 as a byte and 77 / 255, about
            // 0.302, as a float.
            int byte = d.pressure_mode ? d.pressure[k] : 0;
            check.equal(int(p.pressure[k]), byte, at + "pressure " + std::to_string(k));
            check.equal(p.pressure_floats[k], static_cast<float>(byte) / 255.0f,
                        at + "pressure float " + std::to_string(k));
        }
    }

    if (e.finish) {
        check.equal(p.finish, *e.finish, at + "wait for finish");
    } else {
        // Without a fixed expectation any answer will do, except -1, which means there was no
        // answer, and busy, which would mean that the wait returned too early.
        check.that(p.finish != -1 && p.finish != PAD_REQUEST_BUSY,
                   at + "wait for finish ended with " + std::to_string(p.finish) +
                       ", expected an answer of the driver");
    }
    check.equal(p.status, e.status.value_or(d.connected ? 1 : 0), at + "status once not busy");

    // Queries: the driver's answer, or the preset where the request fails.
    const pademu::pad_profile& pad = c.pad[port];
    const int lists = static_cast<int>(pad.actuators.size());
    const int modes = static_cast<int>(pad.modes.size());
    // Picks the preset if the request is listed as failing, else the model's value. A pad with
    // three modes thus expects a mode count of 3, or 0 when PADREQ_MODE_INFO fails.
    auto answer = [&](uint32_t code, int model, int preset) {
        return fails(e, code) ? preset : model;
    };
    check.equal(p.supports_pressure, answer(PADREQ_PRESSURE_INFO, pad.pressure_supported, 0),
                at + "supports pressure");
    check.equal(p.num_modes, answer(PADREQ_MODE_INFO, modes, 0), at + "mode count");
    // The size is checked first because a profile may have a single mode; offset 1 is then outside
    // its table and 0 is expected.
    check.equal(p.mode1, answer(PADREQ_MODE_INFO, modes > 1 ? pad.modes[1] : 0, 0),
                at + "mode at offset 1");
    // Comes from the driver's view and not from the profile, because the library may have switched
    // the mode at start-up: a profile starting at offset 1 can be at offset 2 by now.
    check.equal(p.mode_offset, answer(PADREQ_MODE_INFO, d.mode_offset, 0), at + "mode offset");
    check.equal(p.num_actuators, answer(PADREQ_ACTUATOR_INFO, lists, 0), at + "actuators");
    check.equal(p.num_lists, answer(PADREQ_ACTUATOR_INFO, lists, 0), at + "actuator lists");
    check.equal(p.in_list1, answer(PADREQ_ACTUATOR_INFO, lists > 1 ? 4 : 0, 0),
                at + "actuators in list 1");
    // The preset is -1 here, unlike the 0 of the counts, both for a failed request and for a pad
    // without a list 1.
    check.equal(p.actuator13,
                answer(PADREQ_ACTUATOR_INFO, lists > 1 ? pad.actuators[1][3] : -1, -1),
                at + "actuator 3 of list 1");
}

std::string describe_foreign(const pademu::foreign_call& f) {
    std::ostringstream s;
    // Hex is switched on only after the descriptor has been written, so the descriptor is decimal
    // and the code hexadecimal.
    s << pademu::call_name(f.what) << " on descriptor " << f.fd << " (0x" << std::hex << f.code
      << ")";
    return s.str();
}

// Runs in the child: the life cycle, then every check. Returns the failures, one a line.
std::string run_case(const fault_case& c, int report_fd) {
    // The order matters: reset first, then plug the pads and set their input, and the case's setup
    // last, so that its faults are not wiped out or overwritten.
    pademu::reset();
    for (int port = 0; port < 2; ++port) {
        pademu::plug(port, c.pad[port]);
        hold_input(port);
    }
    if (c.setup) {
        c.setup();
    }
    // Counted after setup, so a descriptor opened by the case itself would not be blamed on the
    // library.
    const int descriptors_before = count_descriptors();
    outcome o{};
    // Recording covers the life cycle alone; the test's own counting and text building stay out of
    // the list.
    pademu::record_foreign_calls(true);
    run_life_cycle(c, o, report_fd);
    pademu::record_foreign_calls(false);
    stage(report_fd, "checks");

    checker check;
    // Calls passed on to the C library may only be those on a node that did not open (-1).
    check.that(pademu::foreign_call_count() <= 256, "too many calls passed on to check them all");
    // A node that failed to open leaves a negative descriptor, and calls on that are tolerated.
    // Zero or above could be a descriptor belonging to someone else in the process.
    for (const pademu::foreign_call& f : pademu::foreign_calls()) {
        check.that(f.fd < 0,
                   "a call on a descriptor the library did not open: " + describe_foreign(f));
    }
    for (node n : k_all_nodes) {
        check.equal(pademu::open_descriptors(n), 0,
                    std::string(pademu::node_name(n)) + " descriptors open after shutdown");
    }
    // Wider than the node check above: it also catches a descriptor left open on anything other
    // than the three nodes.
    check.equal(count_descriptors(), descriptors_before, "descriptors of the process");
    check.equal(o.requests_before_initialize, 0u, "requests that reached a pad before start");
    check.equal(o.finish_before_initialize, -1, "wait for finish before start");
    check.equal(o.requests_after_shutdown, 0u, "requests that reached a pad after shutdown");
    check.equal(o.count_after_shutdown, -1, "pad count after shutdown");
    for (int port = 0; port < 2; ++port) {
        const std::string at = "port " + std::to_string(port) + " after shutdown: ";
        check.equal(o.finish_after_shutdown[port], -1, at + "wait for finish");
        check.equal(o.status_after_shutdown[port], 0, at + "status");
        check_port(c, port, o.port[port], check);
    }
    check.equal(o.count, c.count, "pad count");
    // Runs after the common checks, which apply to the case as well.
    if (c.also) {
        c.also(o, check);
    }
    return check.out.str();
}

class FaultMatrix : public ::testing::TestWithParam<fault_case> {};

TEST_P(FaultMatrix, LifeCycleEndsAndKeepsItsPromises) {
    const fault_case& c = GetParam();
    const padtest::child_result r =
        padtest::run_in_child([&c](int report_fd) { return run_case(c, report_fd); }, c.limit_ms);
    // Such a case passes only by running out of time, and only inside quorin_initialize. The
    // checks below are for a run that ended, so they are left out.
    if (c.hangs) {
        EXPECT_TRUE(r.timed_out) << "expected to wait for ever, ended in " << r.stage << "\n"
                                 << r.report;
        EXPECT_EQ(r.stage, "initialize");
        return;
    }
    // The order matters: the exit status means something only once the child is known to have
    // ended by itself and not by a signal.
    ASSERT_FALSE(r.timed_out) << "no end within " << c.limit_ms << " ms, in " << r.stage;
    ASSERT_TRUE(WIFEXITED(r.wait_status))
        << "killed by signal " << WTERMSIG(r.wait_status) << " in " << r.stage;
    EXPECT_EQ(WEXITSTATUS(r.wait_status), 0) << r.report;
    // Exit status 0 is not enough: a child that left early from another stage would otherwise pass
    // without having checked anything.
    EXPECT_EQ(r.stage, "checks");
}

// The table.

port_expectation absent_port() {
    // Expectation for a port whose pad node cannot be used. The type stays unset because it comes
    // from the status node, which may still report the pad.
    port_expectation e;
    e.in = input::idle;
    e.finish = -1;
    e.status = JOYPAD_STATUS_NOT_CONNECTED;
    e.failing = {0};
    return e;
}

const char* error_name(int error) {
    switch (error) {
    case EIO:
        return "EIO";
    case ENODEV:
        return "ENODEV";
    case EBADF:
        return "EBADF";
    }
    return "other";
}

// Test names may not contain a minus sign, so -4 becomes "Minus4". The parameter is long so that
// INT_MIN can be negated where long is wider than int.
std::string number_name(long v) {
    return v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v);
}

// A request's name as a test name: "SET_MODE" gives "SetMode".
std::string case_name(const char* request) {
    std::string s;
    bool word_start = true;
    for (const char* c = request; *c != '\0'; ++c) {
        if (*c == '_') {
            word_start = true;
        } else {
            // Keeps the first letter of each word and lowers the rest; an underscore is dropped
            // and only marks the next letter as a first one.
            s += word_start ? *c : static_cast<char>(tolower(*c));
            word_start = false;
        }
    }
    return s;
}

std::vector<fault_case> matrix() {
    std::vector<fault_case> all;
    // The reference points into the vector and is valid only until the next add, which may move
    // the elements. Each case therefore finishes its changes in its own block or loop pass. A null
    // setup is allowed and is skipped by run_case.
    auto add = [&all](const std::string& name, std::function<void()> setup) -> fault_case& {
        fault_case c;
        c.name = name;
        c.setup = std::move(setup);
        all.push_back(c);
        return all.back();
    };

    // Nodes that are not there: each one alone, then all three.
    {
        fault_case& c = add("NoStatusNode", [] { pademu::set_node_absent(node::status, true); });
        // Only the types and the count depend on the status node; buttons, sticks and queries must
        // still work as on a healthy pad.
        c.port[0].type = c.port[1].type = 0;
        c.count = -1;
    }
    for (int port = 0; port < 2; ++port) {
        fault_case& c = add("NoPad" + std::to_string(port) + "Node",
                            [port] { pademu::set_node_absent(pademu::pad_node(port), true); });
        // The other port keeps the defaults, which checks that a missing node does not disturb its
        // neighbour.
        c.port[port] = absent_port();
    }
    {
        fault_case& c = add("NoNodes", [] {
            for (node n : k_all_nodes) {
                pademu::set_node_absent(n, true);
            }
        });
        c.port[0] = c.port[1] = absent_port();
        // With the status node gone as well nothing reports a type, so the value absent_port
        // leaves open is fixed at 0.
        c.port[0].type = c.port[1].type = 0;
        c.count = -1;
    }

    // Every request failing, one code at a time, then every request of a node.
    for (int error : {EIO, ENODEV, EBADF}) {
        for (const pademu::known_request& r : pademu::known_requests()) {
            // Requests of the status node do not go to the pad nodes; the pad count has a case of
            // its own below.
            if (r.status_node) {
                continue;
            }
            // Copied so that the setup, which runs much later, does not depend on the loop
            // variable.
            const uint32_t code = r.code;
            fault_case& c = add(case_name(r.name) + "Fails" + error_name(error), [code, error] {
                pademu::fail_requests(node::pad0, code, error);
                pademu::fail_requests(node::pad1, code, error);
            });
            for (port_expectation& e : c.port) {
                e.failing = {code};
                // Two requests change more than a query: without the request state a wait for
                // finish ends with -1, and without the port state the port reads as not connected.
                if (code == PADREQ_REQUEST_STATE) {
                    e.finish = -1;
                }
                if (code == PADREQ_PORT_STATE) {
                    e.status = JOYPAD_STATUS_NOT_CONNECTED;
                }
            }
        }
        {
            fault_case& c = add(std::string("PadCountFails") + error_name(error), [error] {
                pademu::fail_requests(node::status, PADREQ_PAD_COUNT, error);
            });
            c.count = -1;
        }
        {
            fault_case& c = add(std::string("EveryPad0RequestFails") + error_name(error),
                                [error] { pademu::fail_requests(node::pad0, 0, error); });
            // Reads of the node still work, so the input stays live and the type is still the
            // driver's; only what goes through requests is lost.
            c.port[0].failing = {0};
            c.port[0].finish = -1;
            c.port[0].status = JOYPAD_STATUS_NOT_CONNECTED;
        }
    }

    // Reads that deliver nothing, part of a record, or fail.
    const struct {
        // A count of -1 stands for a read that fails with the given error; otherwise the read
        // delivers at most that many bytes.
        long bytes;
        int error;
    } pad_reads[] = {{0, 0}, {1, 0}, {31, 0}, {-1, EAGAIN}, {-1, EIO}};
    for (const auto& r : pad_reads) {
        const long bytes = r.bytes;
        const int error = r.error;
        std::string what = error == EAGAIN ? "FailsEAGAIN"
                           : error == EIO  ? "FailsEIO"
                                           : "Gives" + std::to_string(bytes) + "Bytes";
        fault_case& c = add("Pad0Read" + what,
                            [bytes, error] { pademu::limit_reads(node::pad0, bytes, error); });
        // A record that is not complete must count as no input at all. The type is unaffected
        // because it comes from the status node.
        c.port[0].in = input::idle;
    }
    {
        fault_case& c = add("Pad1ReadGives0Bytes", [] { pademu::limit_reads(node::pad1, 0); });
        c.port[1].in = input::idle;
    }
    const struct {
        long bytes;
        int error;
        // Each port has a four-byte entry. Four bytes hold port 0's entry completely; seven still
        // lack the last byte of port 1's, which carries the type, so port 1 is expected to have
        // type 0 in both cases.
        bool port0_entry;
    } status_reads[] = {
        {0, 0, false}, {4, 0, true}, {7, 0, true}, {-1, EIO, false}, {-1, EAGAIN, false}};
    for (const auto& r : status_reads) {
        const long bytes = r.bytes;
        const int error = r.error;
        std::string what = error == EAGAIN ? "FailsEAGAIN"
                           : error == EIO  ? "FailsEIO"
                                           : "Gives" + std::to_string(bytes) + "Bytes";
        fault_case& c = add("StatusRead" + what,
                            [bytes, error] { pademu::limit_reads(node::status, bytes, error); });
        if (!r.port0_entry) {
            c.port[0].type = 0;
        }
        c.port[1].type = 0;
    }

    // Answers out of range.
    for (int32_t state : {3, 7, -4, 100000}) {
        fault_case& c = add("PortStateAnswers" + number_name(state), [state] {
            // The queue has to outlast all the waits, because the value is checked in the status
            // read after the last command.
            for (int k = 0; k < 400; ++k) {
                pademu::queue_answer(node::pad0, PADREQ_PORT_STATE, state);
                pademu::queue_answer(node::pad1, PADREQ_PORT_STATE, state);
            }
        });
        c.port[0].status = c.port[1].status = state;
    }
    for (int32_t state : {-7, 9, 1000}) {
        fault_case& c = add("RequestStateAnswers" + number_name(state), [state] {
            for (int k = 0; k < 400; ++k) {
                pademu::queue_answer(node::pad0, PADREQ_REQUEST_STATE, state);
                pademu::queue_answer(node::pad1, PADREQ_REQUEST_STATE, state);
            }
        });
        // The library hands an unknown state on as it is, and the wait must take it as an end,
        // since it is not the busy value.
        c.port[0].finish = c.port[1].finish = state;
    }
    const struct {
        const char* name;
        // The type is the upper half of an entry's fourth byte: 0xF3 gives 15, 0x13 gives 1, 0x41
        // gives 4, and both 0x00 and 0x0F give 0.
        uint8_t byte3[2];
        int type[2];
    } status_types[] = {{"StatusTypesUnnamed", {0xF3, 0x13}, {15, 1}},
                        {"StatusSaysDigital", {0x41, 0x41}, {4, 4}},
                        {"StatusSaysNoPad", {0x00, 0x0F}, {0, 0}}};
    for (const auto& t : status_types) {
        const std::vector<uint8_t> entries = {0xFF, 0xFF, 0xFF, t.byte3[0],
                                              0xFF, 0xFF, 0xFF, t.byte3[1]};
        auto queue = [entries] { pademu::queue_read(node::status, entries); };
        fault_case& c = add(t.name, queue);
        // Queued before start-up and again before each update, so that the last update, whose type
        // is checked, still finds a prepared answer.
        c.before_update = [queue](int) { queue(); };
        c.port[0].type = t.type[0];
        c.port[1].type = t.type[1];
    }
    for (int32_t count : {-5, 0, 1000, INT_MIN, INT_MAX}) {
        fault_case& c =
            add("PadCountAnswers" + number_name(count), [count] { pademu::set_pad_count(count); });
        // The count is passed through unchanged, negative and extreme values included; the library
        // must not use it to size anything or to limit its ports.
        c.count = count;
    }
    for (int32_t offset : {1000, -1}) {
        // The offset found at start-up is out of the table: shut-down cannot restore it.
        add("ModeOffsetAnswers" + number_name(offset), [offset] {
            // One answer per port is queued, so only the first mode request gets the odd offset;
            // the later queries are expected to return the driver's own.
            pademu::queue_answer(node::pad0, PADREQ_MODE_INFO, offset);
            pademu::queue_answer(node::pad1, PADREQ_MODE_INFO, offset);
        });
    }
    for (int32_t count : {-5, 10000, INT_MAX}) {
        // The search for mode 7 asks for every offset below the count; the table has none.
        fault_case& c = add("ModeCountAnswers" + number_name(count), [count] {
            for (node n : {node::pad0, node::pad1}) {
                // Answers are used up in the order they were queued: the first mode request gets
                // the offset, the second the count.
                pademu::queue_answer(n, PADREQ_MODE_INFO, 0); // current offset
                pademu::queue_answer(n, PADREQ_MODE_INFO, count);
            }
        });
        c.pad[0] = c.pad[1] = pademu::digital_pad();
    }
    {
        pademu::pad_profile odd = pademu::dualshock2();
        // The low byte of 0x107 is 7, so a search that compared only that byte would stop at
        // offset 0. The -1 looks like a failed request but must not end the search before offset
        // 2.
        odd.modes = {0x107, -1, 7};
        odd.mode_offset = 1;
        fault_case& c = add("ModeTableOddIdentifiers", nullptr);
        c.pad[0] = c.pad[1] = odd;
        c.also = [](const outcome& o, checker& check) {
            check.equal(o.port[0].step_type[0], 7, "type once mode 7 is found at offset 2");
        };
    }

    // Pads that come and go between updates.
    for (int port = 0; port < 2; ++port) {
        fault_case& c = add("Pad" + std::to_string(port) + "UnpluggedAndPluggedAgain", nullptr);
        // Unplugged for steps 1 and 2, plugged for 3 and 4. The common checks look at the state
        // after step 4 and so need no special expectation.
        c.before_update = [port](int step) {
            if (step == 1) {
                pademu::unplug(port);
            } else if (step == 3) {
                pademu::plug(port, pademu::dualshock2());
                // The input has to be set again after plugging, or the buttons expected at step 3
                // would not be held.
                hold_input(port);
            }
        };
        c.also = [port](const outcome& o, checker& check) {
            const port_outcome& p = o.port[port];
            for (int step : {1, 2}) {
                check.equal(p.step_buttons[step], 0, "buttons while unplugged");
                check.equal(p.step_type[step], 0, "type while unplugged");
            }
            check.equal(p.step_buttons[0], int32_t(k_pressed[port]), "buttons before");
            check.equal(p.step_buttons[3], int32_t(k_pressed[port]), "buttons once plugged");
            // Plugged again, the pad is back in its first mode: the library does not
            // configure it anew.
            check.equal(p.step_type[3], JOYPAD_TYPE_DIGITAL, "type once plugged");
        };
    }
    {
        // The node is there and opens, only the pad is missing, so the finish and status
        // expectations stay with the driver's answers, unlike in absent_port.
        fault_case& c = add("NoPadInPort1", [] { pademu::unplug(1); });
        c.port[1].in = input::idle;
        c.port[1].failing = {0}; // an empty port answers its states and nothing else
    }
    {
        fault_case& c = add("Pad0NodeRemovedBetweenUpdates", nullptr);
        // The library already has the node open at step 2, so this tests losing it in use, not
        // failing to open it.
        c.before_update = [](int step) {
            if (step == 2) {
                pademu::remove_node(node::pad0, true);
            }
        };
        c.port[0] = absent_port();
        c.port[0].type.reset(); // the status node still reports it
    }
    {
        fault_case& c = add("StatusNodeRemovedBetweenUpdates", nullptr);
        c.before_update = [](int step) {
            if (step == 2) {
                pademu::remove_node(node::status, true);
            }
        };
        // The pad nodes stay, so input and queries keep their default expectations; only the types
        // and the count are lost.
        c.port[0].type = c.port[1].type = 0;
        c.count = -1;
    }

    // A slow driver: every wait polls thousands of times and still ends.
    {
        add("BusyForManyPolls", [] {
            pademu::set_logging(false);
            pademu::set_timing(20000, 20000);
        });
    }
    // A driver that answers busy for ever keeps a wait going for ever, as it should. (No log:
    // it would grow by millions of requests a second.)
    {
        fault_case& c = add("StalledPad0", [] {
            pademu::set_logging(false);
            pademu::stall(0, true);
        });
        c.hangs = true;
        // A case that is meant to hang uses up its whole limit, so the limit is kept short.
        c.limit_ms = 1000;
    }
    {
        fault_case& c = add("PortBusyForEver", [] {
            pademu::set_logging(false);
            pademu::set_timing(0, INT_MAX);
        });
        c.hangs = true;
        c.limit_ms = 1000;
    }
    return all;
}

// The table is built when the tests are registered, but the setups only run in each case's child.
// The names become test names and must therefore be unique and free of special characters.
INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<fault_case>& info) {
                             return info.param.name;
                         });

} // namespace
