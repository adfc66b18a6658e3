#include "pad_state.h"

#include "pad_button_names.h"
#include "pad_buttons.h"
#include "quorin.h"

#include <algorithm>

namespace pademu_input {
namespace {

bool centred(const pad_state& s, int first) {
    return s.sticks[first] == k_stick_centre && s.sticks[first + 1] == k_stick_centre;
}

} // namespace

bool operator==(const pad_state& a, const pad_state& b) {
    return a.pressed == b.pressed && a.sticks == b.sticks && a.pressure == b.pressure;
}

bool operator!=(const pad_state& a, const pad_state& b) {
    return !(a == b);
}

pad_state merge(const pad_state& a, const pad_state& b) {
    pad_state out;
    out.pressed = static_cast<uint16_t>(a.pressed | b.pressed);
    for (int first : {left_x, right_x}) {
        const pad_state& from = !centred(a, first) || centred(b, first) ? a : b;
        out.sticks[first] = from.sticks[first];
        out.sticks[first + 1] = from.sticks[first + 1];
    }
    for (size_t i = 0; i < out.pressure.size(); ++i) {
        out.pressure[i] = std::max(a.pressure[i], b.pressure[i]);
    }
    return out;
}

std::vector<std::string> commands_between(pad_state& held, const pad_state& wanted, bool sticks) {
    std::vector<std::string> lines;
    const uint16_t released = static_cast<uint16_t>(held.pressed & ~wanted.pressed);
    const uint16_t pressed = static_cast<uint16_t>(wanted.pressed & ~held.pressed);
    if (released != 0) {
        lines.push_back("release " + button_names(released));
    }
    if (pressed != 0) {
        lines.push_back("press " + button_names(pressed));
    }
    held.pressed = wanted.pressed;
    for (const pademu::pad_button_name& b : pademu::k_pad_button_names) {
        if (b.pressure < 0) {
            continue;
        }
        uint8_t& byte = held.pressure[b.pressure];
        if ((released & b.bit) != 0) {
            byte = 0;
        }
        if ((pressed & b.bit) != 0) {
            byte = k_full_pressure;
        }
        if (byte != wanted.pressure[b.pressure]) {
            byte = wanted.pressure[b.pressure];
            lines.push_back(std::string("pressure ") + b.name + " " + std::to_string(byte));
        }
    }
    if (sticks) {
        for (int first : {left_x, right_x}) {
            if (held.sticks[first] != wanted.sticks[first] ||
                held.sticks[first + 1] != wanted.sticks[first + 1]) {
                lines.push_back(std::string("stick ") + (first == left_x ? "left " : "right ") +
                                std::to_string(wanted.sticks[first]) + " " +
                                std::to_string(wanted.sticks[first + 1]));
                held.sticks[first] = wanted.sticks[first];
                held.sticks[first + 1] = wanted.sticks[first + 1];
            }
        }
    }
    return lines;
}

} // namespace pademu_input
