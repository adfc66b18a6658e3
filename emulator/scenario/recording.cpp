#include "scenario/recording.h"

#include "scenario/button_names.h"

namespace pademu {
namespace {

const uint64_t k_longest_wait = 3600000; // what one `wait` line may hold
// A state read this few times lasted no more than a poll or two of the program's; one held
// for under this long is gone before a wait line's milliseconds can hold it.
const uint64_t k_reads_in_passing = 2;
const uint64_t k_brief_ms = 2;
// A state held for less than this (a 60 Hz program's frame, and some) may fall between the
// reads of a replay, however often the session's program read it.
const uint64_t k_short_ms = 20;

std::string names_of(uint16_t bits) {
    std::string names;
    for (const pad_button_name& b : k_pad_button_names) {
        if ((bits & b.bit) != 0) {
            names += std::string(" ") + b.name;
        }
    }
    return names;
}

} // namespace

std::string lines_between(recorded_pad& from, const recorded_pad& to) {
    std::string lines;
    if (from.connected && !to.connected) {
        lines += "unplug\n";
        from.connected = false;
    } else if (to.connected && (!from.connected || from.kind != to.kind)) {
        // A fresh pad, which the rest of the lines then change.
        lines += to.kind.empty() ? std::string("plug\n") : "plug " + to.kind + "\n";
        from = recorded_pad();
        from.kind = to.kind;
    }
    from.kind = to.kind;
    const uint16_t released = static_cast<uint16_t>(from.pressed & ~to.pressed);
    const uint16_t pressed = static_cast<uint16_t>(to.pressed & ~from.pressed);
    if (released != 0) {
        lines += "release" + names_of(released) + "\n";
    }
    if (pressed != 0) {
        lines += "press" + names_of(pressed) + "\n";
    }
    // What press and release do to the pressures, as the emulator does it.
    press_pressures(from.pressed, to.pressed, from.pressure);
    from.pressed = to.pressed;
    for (const pad_button_name& b : k_pad_button_names) {
        if (b.pressure >= 0 && from.pressure[b.pressure] != to.pressure[b.pressure]) {
            lines += std::string("pressure ") + b.name + " " +
                     std::to_string(to.pressure[b.pressure]) + "\n";
        }
    }
    from.pressure = to.pressure;
    for (int first : {0, 2}) {
        if (from.sticks[first] != to.sticks[first] ||
            from.sticks[first + 1] != to.sticks[first + 1]) {
            lines += std::string("stick ") + (first == 0 ? "left " : "right ") +
                     std::to_string(to.sticks[first]) + " " + std::to_string(to.sticks[first + 1]) +
                     "\n";
        }
    }
    from.sticks = to.sticks;
    return lines;
}

bool operator==(const recorded_pad& a, const recorded_pad& b) {
    return a.connected == b.connected && a.kind == b.kind && a.pressed == b.pressed &&
           a.sticks == b.sticks && a.pressure == b.pressure;
}

bool operator!=(const recorded_pad& a, const recorded_pad& b) {
    return !(a == b);
}

namespace {

std::string stamp_of(std::time_t when) {
    char stamp[64] = "an unknown time";
    std::tm utc{};
    if (gmtime_r(&when, &utc) != nullptr) {
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
    }
    return stamp;
}

} // namespace

std::string recording_header(const std::string& how, std::time_t when) {
    return "# Recorded on " + stamp_of(when) + " by " + how +
           ".\n"
           "# Every change of the emulated pad, with the milliseconds between changes; the clock\n"
           "# starts at the program's first read or request on port 0, as a replay's does.\n"
           "# Replay: pademu --scenario FILE PROGRAM\n";
}

std::string driver_recording_header(const std::string& how, std::time_t when) {
    return "# Recorded on " + stamp_of(when) + " by " + how +
           ".\n"
           "# Every change the driver reported, snapshot by snapshot, with the milliseconds\n"
           "# between changes; the clock starts at the first snapshot.\n"
           "# Replay: pademu --scenario FILE PROGRAM\n";
}

std::string scenario_writer::port_line(int port) {
    if (port == port_) {
        return "";
    }
    port_ = port;
    return "port " + std::to_string(port) + "\n";
}

std::string scenario_writer::write(const held_back& state) {
    std::string text;
    for (uint64_t left = state.ms - written_ms_; left > 0;) {
        const uint64_t step = left < k_longest_wait ? left : k_longest_wait;
        text += "wait " + std::to_string(step) + "\n";
        left -= step;
    }
    written_ms_ = state.ms;
    return text + port_line(state.port) + lines_between(last_[state.port], state.pad);
}

std::string scenario_writer::change(int port, const recorded_pad& now, uint64_t ms,
                                    std::optional<uint64_t> reads_of_last) {
    port &= 1;
    const uint64_t floor = held_ ? held_->ms : written_ms_;
    ms = ms > floor ? ms : floor;
    const uint64_t held_ms = ms - since_ms_[port];
    std::string text;
    if (held_) {
        // A state that came and went between two reads was never seen: passed over. Once the
        // program reads the port, every state it did not read is one; before, only a brief one.
        const bool unseen = held_->port == port && reads_of_last && *reads_of_last == 0 &&
                            (held_ms < k_brief_ms || read_ever_[port]);
        if (!unseen) {
            text += write(*held_);
        }
        held_.reset();
    }
    if (reads_of_last && *reads_of_last > 0) {
        read_ever_[port] = true;
    }
    if (last_[port] == now) {
        return text;
    }
    // The start state too: a replay's program may take longer to start than the session's.
    const bool read_in_passing = reads_of_last && *reads_of_last > 0 &&
                                 (*reads_of_last <= k_reads_in_passing || held_ms < k_short_ms);
    if (read_in_passing) {
        // The sync takes the place of the wait: it lasts a few of the program's polls.
        text += port_line(port) + "sync\n";
        written_ms_ = ms;
    }
    since_ms_[port] = ms;
    const held_back state{port, now, ms};
    if (reads_of_last) {
        held_ = state; // until the next change says whether the program saw it
        return text;
    }
    return text + write(state);
}

std::string scenario_writer::flush() {
    std::string text;
    if (held_) {
        text = write(*held_);
        held_.reset();
    }
    return text;
}

} // namespace pademu
