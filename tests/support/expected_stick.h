// What a stick reader must give for a raw byte, written from the header's promise rather than
// from the library's code: -1 to 1, 0 inside the dead zone, with no rescaling at its edges.
#ifndef TESTS_SUPPORT_EXPECTED_STICK_H
#define TESTS_SUPPORT_EXPECTED_STICK_H

#include "quorin.h"

#include <cstdint>

namespace padtest {

inline float expected_stick(int32_t raw) {
    if (raw < 127 - JOYPAD_STICK_DEAD_ZONE) {
        return static_cast<float>(raw - 127) / 127.0f; // 0 gives exactly -1
    }
    if (raw > 128 + JOYPAD_STICK_DEAD_ZONE) {
        return static_cast<float>(raw - 127) / 128.0f; // 255 gives exactly 1
    }
    return 0.0f;
}

} // namespace padtest

#endif
