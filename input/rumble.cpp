/*
 * Clamps the large motor's level to 0..255 and widens it to 16 bits: 128 becomes 32896.
 */
#include "rumble.h"

namespace pademu_input {

rumble_strengths rumble_for(int small_motor, int large_motor) {
    const int level = large_motor < 0 ? 0 : large_motor > 255 ? 255 : large_motor;
    return {static_cast<uint16_t>(level * 257), static_cast<uint16_t>(small_motor > 0 ? 65535 : 0)};
}

} // namespace pademu_input
