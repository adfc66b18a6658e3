#include "pad_state.h"

#include "pad_buttons.h"
#include "quorin.h"

#include <algorithm>

namespace pademu_input {
namespace {

struct trigger_button {
    uint16_t bit;
    const char* name;
};
const trigger_button k_triggers[2] = {{JOYPAD_BUTTON_L2, "l2"}, {JOYPAD_BUTTON_R2, "r2"}};

bool centred(const pad_state& s, int first) {
    return s.sticks[first] == k_stick_centre && s.sticks[first + 1] == k_stick_centre;
}

} // namespace

bool operator==(const pad_state& a, const pad_state& b) {
    return a.pressed == b.pressed && a.sticks == b.sticks &&
           a.trigger_pressure == b.trigger_pressure;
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
    for (size_t t = 0; t < 2; ++t) {
        out.trigger_pressure[t] = std::max(a.trigger_pressure[t], b.trigger_pressure[t]);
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
    for (size_t t = 0; t < 2; ++t) {
        if ((released & k_triggers[t].bit) != 0) {
            held.trigger_pressure[t] = 0;
        }
        if ((pressed & k_triggers[t].bit) != 0) {
            held.trigger_pressure[t] = 255;
        }
        if (held.trigger_pressure[t] != wanted.trigger_pressure[t]) {
            lines.push_back(std::string("pressure ") + k_triggers[t].name + " " +
                            std::to_string(wanted.trigger_pressure[t]));
            held.trigger_pressure[t] = wanted.trigger_pressure[t];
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
