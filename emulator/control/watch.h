// The lines of a `watch` connection, written and read here only: the control server writes
// them; pademu-ctl, pademu-input and its recorder read them.
//
//   watch T port P pad yes|no type N mode NAME locked yes|no pressure on|off
//         buttons NAME,...|none left X Y right X Y pressures NAME=V,...|none motors A B
//   watch T start          the program's first read or request on port 0 (a scenario's clock)
//   watch T end status N   the program ended with exit status N; no line follows
//
// T is milliseconds since the emulator started.
#ifndef PADEMU_WATCH_H
#define PADEMU_WATCH_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace pademu {

// What a state line says of a port's pad.
struct watched_pad {
    bool connected = false;
    int type = 0;     // high nibble of the status byte
    std::string mode; // the mode's name in the command language
    bool locked = false;
    bool pressure_mode = false;
    uint16_t pressed = 0;                                   // button bits
    std::array<uint8_t, 4> sticks = {{128, 128, 128, 128}}; // left x, left y, right x, right y
    std::array<uint8_t, 12> pressure = {};                  // by pressure byte; 0 is not written
    std::array<uint8_t, 2> motors = {};                     // the first two output bytes
    bool operator==(const watched_pad& o) const;
    bool operator!=(const watched_pad& o) const { return !(*this == o); }
};

struct watch_state_line {
    uint64_t ms;
    int port;
    watched_pad pad;
};
struct watch_start_line {
    uint64_t ms;
};
struct watch_end_line {
    uint64_t ms;
    int status;
};
using watch_line = std::variant<watch_state_line, watch_start_line, watch_end_line>;

// The line without its newline.
std::string format_watch_line(const watch_line& line);
// None for a line of any other form (the "ok watching" reply among them).
std::optional<watch_line> parse_watch_line(const std::string& line);

// True for a command line that asks to watch (as the command language reads it: spaces,
// a comment and a \r before the newline do not matter), which turns its connection into a
// watch connection, so no other command may follow it there.
bool is_watch_command(const std::string& line);

} // namespace pademu

#endif
