/*
 * Merges the pad states of two sources and turns the step from one state to another into control
 * commands. The command text comes from the scenario recording writer: both states are copied into
 * its recorded_pad form, and the lines it returns are split into single commands. The caller's
 * held state moves on with each call, so the next difference starts from there.
 */
#include "pad_state.h"

#include "quorin.h"
#include "scenario/button_names.h"
#include "scenario/recording.h"

#include <algorithm>

namespace pademu_input {
namespace {

// The emulator's pad that holds `s`, as the recording writer sees one.
pademu::recorded_pad as_recorded(const pad_state& s) {
    pademu::recorded_pad r;
    r.pressed = s.pressed;
    r.sticks = s.sticks;
    r.pressure = s.pressure;
    return r;
}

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
        // b's stick is taken only when a's rests and b's does not. Both bytes come from one
        // source, so (128, 0) against (255, 128) gives a's (128, 0), not a mixture.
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
    pad_state next = wanted;
    if (!sticks) {
        // Keeping the old sticks in held as well leaves the difference open, so a later call with
        // sticks set still sends it.
        next.sticks = held.sticks;
    }
    // The recording writer's lines, which know what the emulator's press and release do.
    pademu::recorded_pad from = as_recorded(held);
    const std::string text = pademu::lines_between(from, as_recorded(next));
    held = next;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        // Each line must end in a newline: npos + 1 would wrap to 0 and start the text over.
        at = end + 1;
    }
    return lines;
}

} // namespace pademu_input
