// The motors of the program under the emulator, back onto a controller's rumble. The
// emulator reports them on a `watch` connection (watch_channel.h, control/watch.h); this is
// the pure piece that input_session uses to turn them into SDL_GameControllerRumble.
#ifndef PADEMU_INPUT_RUMBLE_H
#define PADEMU_INPUT_RUMBLE_H

#include <cstdint>

namespace pademu_input {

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
