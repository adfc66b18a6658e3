// The recording writer that pademu --record and pademu-input --record share: the scenario
// lines it writes for each change, checked by playing them into the emulator, which must then
// hold what was recorded.
#include "pademu.h"
#include "scenario/recording.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pademu::recorded_pad;

// Feeds sequences of pad states to the scenario writer and checks its output twice: against the
// exact lines expected for each step, and by running all lines so far through a freshly reset
// emulator and comparing the port with the recorded state. The small builders make the states, and
// a table of cases strings them together with times and, in some cases, read counts. Without read
// counts a step's lines come back at once; with them the writer holds a state back until a later
// change or the flush, so the replay check waits for the last step.
recorded_pad pad(uint16_t pressed, std::array<uint8_t, 4> sticks = {{128, 128, 128, 128}},
                 std::array<uint8_t, 12> pressure = {}) {
    recorded_pad p;
    p.pressed = pressed;
    p.sticks = sticks;
    p.pressure = pressure;
    return p;
}

recorded_pad unplugged() {
    recorded_pad p;
    p.connected = false;
    return p;
}

// Only the kind differs from a default pad, so the expected line is the plug command with that
// name and no button or stick lines.
recorded_pad kind(const char* name) {
    recorded_pad p;
    p.kind = name;
    return p;
}

// What the emulator holds of a port, as a recording sees it.
recorded_pad held(int port) {
    pademu::pad_view v = pademu::view(port);
    recorded_pad p;
    p.connected = v.connected;
    p.pressed = v.pressed;
    // The view holds the right stick first, while a recorded pad holds the left one first, so the
    // pairs are swapped. The kind is not filled in here, and the comparison has to allow for that.
    p.sticks = {{v.sticks[2], v.sticks[3], v.sticks[0], v.sticks[1]}};
    p.pressure = v.pressure;
    return p;
}

// The time is absolute, not the gap since the step before: a press at 0 and a release at 120 give
// "wait 120", and changes at 5 and 6 give "wait 5" and then "wait 1".
struct step {
    int port;
    recorded_pad now;
    uint64_t ms;
    const char* lines; // what the writer writes for it
    // The program's reads of the port's state before this one, when the recorder counts them.
    std::optional<uint64_t> reads_of_last = std::nullopt;
};

// All steps of a case go through one writer, so the lines expected of a step depend on those
// before it.
struct writer_case {
    const char* what;
    std::vector<step> steps;
};

// Takes pairs of index and value and leaves the other entries at 0. An index must be from 0 to 11,
// as it is not checked; for an index given twice the last value stays.
std::array<uint8_t, 12> pressures(std::vector<std::pair<int, uint8_t>> set) {
    std::array<uint8_t, 12> p{};
    for (const auto& s : set) {
        p[s.first] = s.second;
    }
    return p;
}

TEST(Recording, WritesEachChangeAsTheLinesThatMakeIt) {
    const uint16_t cross = pademu::button::cross;
    const uint16_t l2 = pademu::button::l2;
    const uint16_t start = pademu::button::start;
    // Some sums behind the lines: a change at 7200001 ms needs two waits of 3600000 and one of 1,
    // and a following time of 10 lies in the past, so it gets no wait. With reads counted, a state
    // held from 20 to 31 lasts 11 ms, under the limit of 20, and gets a sync despite its 90 reads;
    // one held from 20 to 50 lasts 30 ms and gets none.
    const writer_case cases[] = {
        {"nothing changed", {{0, recorded_pad(), 50, ""}}},
        {"a press and its release, with the time between",
         {{0, pad(cross, {{128, 128, 128, 128}}, pressures({{6, 255}})), 0, "press cross\n"},
          {0, pad(0), 120, "wait 120\nrelease cross\n"}}},
        {"buttons without pressure, several at once",
         {{0, pad(start | cross, {{128, 128, 128, 128}}, pressures({{6, 255}})), 7,
           "wait 7\npress cross start\n"}}},
        {"a trigger's travel: pressed, then a pressure of its own",
         {{0, pad(l2, {{128, 128, 128, 128}}, pressures({{10, 30}})), 3,
           "wait 3\npress l2\npressure l2 30\n"},
          {0, pad(0, {{128, 128, 128, 128}}, pressures({{10, 12}})), 3,
           "release l2\npressure l2 12\n"}}},
        {"the sticks, left before right",
         {{0, pad(0, {{0, 255, 128, 128}}), 10, "wait 10\nstick left 0 255\n"},
          {0, pad(0, {{0, 255, 64, 1}}), 10, "stick right 64 1\n"}}},
        {"two ports: a port line only when the port changes",
         {{1, pad(cross, {{128, 128, 128, 128}}, pressures({{6, 255}})), 5,
           "wait 5\nport 1\npress cross\n"},
          {1, pad(0), 6, "wait 1\nrelease cross\n"},
          {0, pad(start), 6, "port 0\npress start\n"}}},
        {"unplugged and plugged in again: a fresh pad, then its changes",
         {{0, pad(start), 1, "wait 1\npress start\n"},
          {0, unplugged(), 2, "wait 1\nunplug\nrelease start\n"},
          {0, pad(cross, {{128, 128, 128, 128}}, pressures({{6, 255}})), 4,
           "wait 2\nplug\npress cross\n"},
          {0, kind("analog"), 5, "wait 1\nplug analog\n"}}},
        {"waits longer than a wait line holds, and a time gone back",
         {{0, pad(start), 7200001, "wait 3600000\nwait 3600000\nwait 1\npress start\n"},
          {0, pad(0), 10, "release start\n"}}},
        // With the reads counted, each state's lines wait for the next change.
        {"a state read once: a sync holds it in place of its wait",
         {{0, pad(start), 20, "", 40},
          {0, pad(0), 25, "wait 20\npress start\nsync\n", 1},
          {0, pad(start), 60, "release start\n", 30}}},
        {"a state read many times for under 20 ms: a sync",
         {{0, pad(start), 20, "", 40}, {0, pad(0), 31, "wait 20\npress start\nsync\n", 90}}},
        {"a state read many times for long: its wait",
         {{0, pad(start), 20, "", 40}, {0, pad(0), 50, "wait 20\npress start\n", 9}}},
        {"the start state read for under 20 ms: a sync before the first change",
         {{0, pad(start), 3, "sync\n", 5}, {0, pad(0), 200, "press start\n", 30}}},
        {"a tap no read saw is left out",
         {{0, pad(start), 20, "", 40},
          {0, pad(0), 21, "", 0},
          {0, pad(cross, {{128, 128, 128, 128}}, pressures({{6, 255}})), 40, "", 50}}},
        {"a state of the other port is written at once, the sync on its own port",
         {{1, pad(start), 20, "", 40},
          {0, pad(cross, {{128, 128, 128, 128}}, pressures({{6, 255}})), 20,
           "wait 20\nport 1\npress start\n", 40},
          {1, pad(0), 21, "port 0\npress cross\nport 1\nsync\n", 1}}},
    };
    for (const writer_case& c : cases) {
        SCOPED_TRACE(c.what);
        pademu::reset();
        // A new writer for each case, so that its clock and the states it remembers start afresh.
        pademu::scenario_writer writer;
        std::string all;
        for (const step& s : c.steps) {
            const std::string lines = writer.change(s.port, s.now, s.ms, s.reads_of_last);
            EXPECT_EQ(lines, s.lines);
            // The lines are collected over the steps because each replay starts from a reset
            // emulator and needs the whole history, not just the last change.
            all += lines;
            // The addresses are compared to find the last step, which works because the loop takes
            // each step by reference; a copy would never match.
            if (s.reads_of_last) {
                // Held back until the next change; the last one until the flush.
                if (&s != &c.steps.back()) {
                    continue;
                }
                // The flushed lines are not compared with a text of their own; the replay below is
                // what checks them.
                all += writer.flush();
            }
            // Played into the emulator, the lines give the port what was recorded.
            std::istringstream in(all);
            pademu::reset();
            // Declared outside the loop, so that the port chosen by a port line holds for the
            // lines after it.
            int port = 0;
            for (std::string line; std::getline(in, line);) {
                // Waits and syncs set only when a change happens, so leaving them out gives the
                // same final state without spending the time.
                if (line.rfind("wait", 0) != 0 && line != "sync") {
                    EXPECT_EQ(pademu::run_command(line, port), "") << line;
                }
            }
            recorded_pad want = s.now;
            // The state read back carries no kind, so it is cleared here; the kind is checked
            // through the expected plug line alone.
            want.kind = "";
            EXPECT_EQ(held(s.port), want);
        }
    }
}

TEST(Recording, HeaderSaysWhenAndHow) {
    // Time 0 is the start of the Unix epoch, which makes the date a fixed text, given in UTC
    // whatever the machine's time zone.
    EXPECT_EQ(pademu::recording_header("pademu --record r prog", 0),
              "# Recorded on 1970-01-01 00:00:00 UTC by pademu --record r prog.\n"
              "# Every change of the emulated pad, with the milliseconds between changes; the "
              "clock\n"
              "# starts at the program's first read or request on port 0, as a replay's does.\n"
              "# Replay: pademu --scenario FILE PROGRAM\n");
}

} // namespace
