// A recording of the emulated pad as a scenario file: each change of a port's pad becomes the
// lines of the scenario language that make it, after a `wait` for the time since the last
// change. The emulator's recorder (pademu --record), pademu-input's (from watch lines) and
// quorin-monitor's (from its snapshots of a real driver) write with this one writer, so that
// the same session gives the same text.
#ifndef PADEMU_SCENARIO_RECORDING_H
#define PADEMU_SCENARIO_RECORDING_H

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace pademu {

// What a recording holds of a port's pad: what a scenario can set.
struct recorded_pad {
    bool connected = true;
    // The kind a `plug` line names when the pad comes back; "" for the default dual-shock pad.
    std::string kind;
    uint16_t pressed = 0;                                // the library's button bits
    std::array<uint8_t, 4> sticks{{128, 128, 128, 128}}; // left x, left y, right x, right y
    std::array<uint8_t, 12> pressure{};                  // by pressure byte
};

bool operator==(const recorded_pad& a, const recorded_pad& b);
bool operator!=(const recorded_pad& a, const recorded_pad& b);

// The comment a recording starts with: when (`when`, written in UTC) and how (`how`, one line)
// it was recorded.
std::string recording_header(const std::string& how, std::time_t when);
// The same for a recording of a real driver made from a program's snapshots (quorin-monitor
// --record on the pad machine), whose clock starts at its first snapshot.
std::string driver_recording_header(const std::string& how, std::time_t when);

// The lines that take a port's pad from `from` to `to`, without waits or port lines; `from`
// ends as `to`. "" when they are the same.
std::string lines_between(recorded_pad& from, const recorded_pad& to);

class scenario_writer {
  public:
    // Both ports start as the emulator starts them: a fresh dual-shock pad each.
    scenario_writer() = default;

    // The lines that take `port` from its last state to `now`, `ms` after the clock's start,
    // preceded by the wait since the last change and a `port` line when the port differs
    // from the last one written; "" when nothing changed. Waits are the differences of
    // these absolute times, so rounding never adds up. A time before the last one is taken
    // as the last one.
    //
    // `reads_of_last`, when known, is how many reads of the port's node the program made
    // while the port held its last state. A state it read but that held only for a moment
    // (read once or twice, or for under 2 ms) could pass unseen by a replay, whose reads
    // fall at other moments: it is held by a `sync`, which waits until the replayed program
    // has read it, in place of the wait. One it never read that lasted under 2 ms is left
    // out, so that a replay shows no tap the session did not. With it known, the new state's
    // lines wait for the next change (or flush), which says whether the program saw it.
    std::string change(int port, const recorded_pad& now, uint64_t ms,
                       std::optional<uint64_t> reads_of_last = std::nullopt);
    // The lines of the state held back for the next change; "" when there is none.
    std::string flush();
    bool holds_back() const { return held_.has_value(); }

    const recorded_pad& last(int port) const { return last_[port & 1]; }

  private:
    struct held_back {
        int port;
        recorded_pad pad;
        uint64_t ms;
    };
    std::string port_line(int port);
    std::string write(const held_back& state);

    int port_ = 0;
    uint64_t written_ms_ = 0;
    recorded_pad last_[2];
    uint64_t since_ms_[2] = {0, 0}; // when each port's last state came
    bool read_ever_[2] = {false, false}; // the program has read the port's node
    std::optional<held_back> held_;
};

} // namespace pademu

#endif
