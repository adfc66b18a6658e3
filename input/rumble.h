// The motors of the program under the emulator, back onto a controller's rumble. The
// emulator reports them on a `watch` connection (watch_channel.h); these are the pure pieces
// that input_session uses to turn its lines into SDL_GameControllerRumble.
#ifndef PADEMU_INPUT_RUMBLE_H
#define PADEMU_INPUT_RUMBLE_H

#include <cstdint>
#include <optional>
#include <string>

namespace pademu_input {

// One line of a watch connection: "watch T port P ... motors A B".
struct watch_report {
    uint64_t ms; // since the emulator started
    int port;
    int small_motor; // the small motor's output byte: on when not 0
    int large_motor; // the large motor's level, 0-255
};
std::optional<watch_report> parse_watch_line(const std::string& line);

// SDL_GameControllerRumble's two strengths: the low-frequency (large, heavy) motor and the
// high-frequency (small, light) one.
struct rumble_strengths {
    uint16_t low;
    uint16_t high;
};
// The small motor is on or off, so it is all or nothing; the large one's level scales onto
// the whole range (255 -> 65535). A motor the pad lacks (-1) is off.
rumble_strengths rumble_for(int small_motor, int large_motor);

} // namespace pademu_input

#endif
