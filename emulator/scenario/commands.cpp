// The scenario player: each typed step the reader gives, played on the emulated driver.
#include "scenario/commands.h"

#include "driver/changes.h"
#include "driver/node_calls.h"
#include "libc/real_calls.h"
#include "scenario/clock.h"
#include "scenario/shot.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace pademu {
namespace detail {
namespace {

std::string status_text(int port) {
    pad_view v = view(port);
    char text[256];
    snprintf(text, sizeof text,
             "port %d connected %d mode %d offset %d locked %d pressure %d buttons 0x%04x "
             "sticks %u %u %u %u motors %d %d stalled %d reads %llu",
             port, v.connected ? 1 : 0, v.mode_id, v.mode_offset, v.mode_locked ? 1 : 0,
             v.pressure_mode ? 1 : 0, v.pressed, v.sticks[2], v.sticks[3], v.sticks[0], v.sticks[1],
             v.small_motor, v.large_motor, v.stalled ? 1 : 0,
             static_cast<unsigned long long>(v.reads));
    return text;
}

// Lets a polling program catch up with a change: three more reads or requests on the port
// (a read, its finish wait, and the next pass's read) mean the pass that saw the change is
// over; then a moment for the display to show it.
bool settle(int port) {
    bool seen = wait_for_requests(port, 3, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    resume_scenario_time(); // the waits after it count from here
    return seen;
}

std::string no_requests(int port) {
    return "no requests from the program on port " + std::to_string(port) + " for 2 s";
}

std::string held_on(const steps::expect& e, int port) {
    const pad_view v = view(port);
    return v.connected ? held_text(e, v) : "no pad on port " + std::to_string(port);
}

// Holds, or waits up to `within` for it to hold, woken by each change of the driver.
std::string check_expectation(const steps::expect& e, int port) {
    const std::string wanted = expected_text(e);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(e.within_ms.value_or(0));
    for (;;) {
        const uint64_t seen = change_count();
        const std::string held = held_on(e, port);
        if (held == wanted) {
            if (e.within_ms) {
                resume_scenario_time(); // it took a time of its own
            }
            return "";
        }
        if (std::chrono::steady_clock::now() >= deadline || !wait_for_change(seen, deadline)) {
            if (change_count() != seen) {
                continue; // changed as the time ran out: look once more
            }
            std::string within =
                e.within_ms ? " within " + std::to_string(*e.within_ms) + " ms" : std::string();
            resume_scenario_time();
            return "expected " + wanted + within + ", the driver holds " + held;
        }
    }
}

// Each step's play, by its type.
struct player {
    int& port;
    std::string* reply;

    std::string operator()(const steps::wait& s) {
        scenario_wait(s.ms);
        return "";
    }
    std::string operator()(const steps::port& s) {
        port = s.number;
        return "";
    }
    std::string operator()(const steps::press& s) {
        press(port, s.buttons);
        return "";
    }
    std::string operator()(const steps::release& s) {
        release(port, s.buttons);
        return "";
    }
    std::string operator()(const steps::buttons& s) {
        set_buttons(port, s.held);
        return "";
    }
    std::string operator()(const steps::stick& s) {
        set_stick(port, s.which, s.x, s.y);
        return "";
    }
    std::string operator()(const steps::pressure& s) {
        set_pressure(port, s.index, s.value);
        return "";
    }
    std::string operator()(const steps::plug& s) {
        plug(port, s.profile);
        return "";
    }
    std::string operator()(const steps::unplug&) {
        unplug(port);
        return "";
    }
    std::string operator()(const steps::pads& s) {
        set_pad_count(s.count);
        return "";
    }
    std::string operator()(const steps::timing& s) {
        set_timing(s.request_polls, s.busy_polls);
        return "";
    }
    std::string operator()(const steps::header& s) {
        set_frame_header(port, s.byte0, s.byte1);
        return "";
    }
    std::string operator()(const steps::stall& s) {
        stall(port, s.on);
        return "";
    }
    std::string operator()(const steps::sync&) { return settle(port) ? "" : no_requests(port); }
    // Each edge is read by the program before the next one is made, so two taps never merge.
    std::string operator()(const steps::tap& s) {
        press(port, s.buttons);
        if (!settle(port)) {
            return no_requests(port);
        }
        if (s.hold_ms) {
            scenario_wait(*s.hold_ms);
        }
        release(port, s.buttons);
        return settle(port) ? "" : no_requests(port);
    }
    std::string operator()(const steps::shot& s) {
        settle(port);
        std::string error = run_shot_command(s.name);
        resume_scenario_time();
        return error;
    }
    std::string operator()(const steps::status&) {
        if (reply != nullptr) {
            *reply = status_text(port);
        }
        return "";
    }
    std::string operator()(const steps::expect& s) { return check_expectation(s, port); }
    std::string operator()(const steps::watch&) { return "watch: only on the control socket"; }
};

// The scenario of this process, so that the program's end can judge what it has not played.
struct scenario_run {
    std::mutex mu;
    bool begun = false; // begun and not yet played through
    bool ended = false; // the program is ending: play no further step
    int fd = -1;
    std::string name;
    off_t offset = 0; // the step being played, or the next one
    long number = 1;
    int port = 0; // the port that step acts on
};

scenario_run& the_run() {
    static scenario_run* run = new scenario_run; // never destroyed: it may play during exit
    return *run;
}

} // namespace

std::string play_step(const step& s, int& port, std::string* reply) {
    return std::visit(player{port, reply}, s);
}

void begin_scenario(int fd, const std::string& name) {
    scenario_run& run = the_run();
    std::lock_guard<std::mutex> lock(run.mu);
    if (run.fd >= 0) {
        real().close(run.fd);
    }
    run.begun = true;
    run.ended = false;
    run.fd = fd;
    run.name = name;
    run.offset = 0;
    run.number = 1;
    run.port = 0;
}

namespace {

// A step that changes the pad and takes no time: no wait, no look at the program.
bool takes_no_time(const step& s) {
    return std::holds_alternative<steps::port>(s) || std::holds_alternative<steps::press>(s) ||
           std::holds_alternative<steps::release>(s) ||
           std::holds_alternative<steps::buttons>(s) || std::holds_alternative<steps::stick>(s) ||
           std::holds_alternative<steps::pressure>(s) || std::holds_alternative<steps::plug>(s) ||
           std::holds_alternative<steps::unplug>(s) || std::holds_alternative<steps::pads>(s) ||
           std::holds_alternative<steps::timing>(s) || std::holds_alternative<steps::header>(s) ||
           std::holds_alternative<steps::stall>(s);
}

} // namespace

std::string play_leading_steps() {
    scenario_run& run = the_run();
    std::lock_guard<std::mutex> lock(run.mu);
    if (!run.begun || run.ended) {
        return "";
    }
    scenario_stream stream(run.fd, run.name, run.offset, run.number);
    int port = run.port;
    while (std::optional<scenario_stream::line> l = stream.next()) {
        if (!l->read.what || !takes_no_time(*l->read.what)) {
            run.offset = l->offset; // the player goes on from here
            run.number = l->number;
            run.port = port;
            return "";
        }
        const std::string error = play_step(*l->read.what, port, nullptr);
        if (!error.empty()) {
            return at_line(run.name, l->number, error);
        }
    }
    // Played through: nothing is left for the player or the end.
    run.begun = false;
    real().close(run.fd);
    run.fd = -1;
    return stream.failure();
}

std::string play_begun_scenario(std::chrono::steady_clock::time_point start) {
    scenario_run& run = the_run();
    int fd;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(run.mu);
        if (!run.begun || run.ended) {
            return "";
        }
        fd = run.fd;
        name = run.name;
    }
    // Its waits keep to deadlines from the start; it goes on after the leading steps.
    scenario_time paced(start);
    off_t offset;
    long number;
    int port;
    {
        std::lock_guard<std::mutex> lock(run.mu);
        offset = run.offset;
        number = run.number;
        port = run.port;
    }
    scenario_stream stream(fd, name, offset, number);
    std::string error;
    while (std::optional<scenario_stream::line> l = stream.next()) {
        {
            std::lock_guard<std::mutex> lock(run.mu);
            if (run.ended) {
                return ""; // the program's end judges the rest
            }
            run.offset = l->offset;
            run.number = l->number;
            run.port = port;
        }
        error = l->read.what ? play_step(*l->read.what, port, nullptr) : l->read.error;
        if (!error.empty()) {
            error = at_line(name, l->number, error);
            break;
        }
    }
    if (error.empty()) {
        error = stream.failure();
    }
    std::lock_guard<std::mutex> lock(run.mu);
    if (run.ended) {
        return "";
    }
    run.begun = false;
    real().close(run.fd);
    run.fd = -1;
    return error;
}

std::string finish_scenario() {
    scenario_run& run = the_run();
    std::lock_guard<std::mutex> lock(run.mu);
    if (!run.begun || run.ended) {
        return "";
    }
    run.ended = true;
    // Only the expectations, and the ports they are on, count now.
    scenario_stream stream(run.fd, run.name, run.offset, run.number);
    int port = run.port;
    std::string failures;
    while (std::optional<scenario_stream::line> l = stream.next()) {
        if (!l->read.what) {
            continue; // a checked text has none; the player reports one it meets
        }
        if (const auto* p = std::get_if<steps::port>(&*l->read.what)) {
            port = p->number;
        } else if (const auto* e = std::get_if<steps::expect>(&*l->read.what)) {
            const std::string held = held_on(*e, port);
            if (held != expected_text(*e)) {
                failures +=
                    (failures.empty() ? "" : "\n") +
                    at_line(run.name, l->number,
                            "expected " + expected_text(*e) +
                                (e->within_ms ? " within " + std::to_string(*e->within_ms) + " ms"
                                              : std::string()) +
                                ", the driver holds " + held);
            }
        }
    }
    return failures;
}

} // namespace detail

std::string run_command(const std::string& line, int& port, std::string* reply) {
    const read_line r = read_command(line);
    return r.what ? detail::play_step(*r.what, port, reply) : r.error;
}

std::string check_scenario(const std::string& path) {
    std::string error;
    std::optional<int> fd = open_scenario(path, error);
    if (!fd) {
        return error;
    }
    std::string errors;
    const check_outcome outcome = check_scenario_text(
        *fd, path, [&](const std::string& e) { errors += (errors.empty() ? "" : "\n") + e; },
        [](const std::string&) {});
    detail::real().close(*fd);
    return outcome.failure.empty() ? errors : outcome.failure;
}

std::string play_scenario(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    std::optional<int> fd = open_scenario(path, error);
    if (!fd) {
        return error;
    }
    // The whole text is checked before its first step plays, from the same descriptor.
    const check_outcome outcome = check_scenario_text(
        *fd, path, [&](const std::string& e) { error += (error.empty() ? "" : "\n") + e; },
        [](const std::string&) {});
    error = outcome.failure.empty() ? error : outcome.failure;
    if (!error.empty()) {
        detail::real().close(*fd);
        return error;
    }
    detail::begin_scenario(*fd, path);
    return detail::play_begun_scenario(start);
}

} // namespace pademu
