/*
 * Asks the library about a port's state, type, actuators and modes, and turns the answers into
 * names and header lines. Counts are stored as the driver gave them; reading and printing both cut
 * them with at_most to the same limits, which keeps the loops inside the fixed arrays while the
 * text can still give the full count.
 */
#include "port_info.h"

#include "quorin.h"
#include "text.h"

#include <stdio.h>

namespace {

// A negative count becomes 0, so a loop over it does not run: with a limit of 8, -1 gives 0, 5
// gives 5 and 12 gives 8.
int at_most(int count, int limit) {
    return count < 0 ? 0 : (count > limit ? limit : count);
}

} // namespace

port_info read_port_info(int32_t port) {
    // Zeroed first, so that entries beyond the reported counts read 0 instead of being
    // indeterminate.
    port_info info = {};
    info.state = quorin_get_joypad_status(port);
    info.type = quorin_get_joypad_type(port);
    info.pressure_supported = quorin_joypad_supports_pressure(port) == 1;
    info.actuator_count = quorin_get_joypad_num_actuators(port);
    for (int a = 0; a < at_most(info.actuator_count, k_shown_actuators); ++a) {
        info.list_lengths[a] = quorin_get_joypad_num_actuators_in_list(port, a);
        for (int e = 0; e < at_most(info.list_lengths[a], k_shown_list_entries); ++e) {
            info.lists[a][e] = quorin_get_joypad_actuator_in_list(port, a, e);
        }
    }
    info.mode_count = quorin_get_joypad_num_modes(port);
    for (int m = 0; m < at_most(info.mode_count, k_shown_modes); ++m) {
        info.modes[m] = quorin_get_joypad_mode(port, m);
    }
    info.mode_offset = quorin_get_joypad_mode_offset(port);
    // Checked against the driver's full count and asked for anew, not taken from info.modes: a
    // current mode at offset 20 of 24 is found although the stored list ends at 16.
    info.mode = info.mode_offset >= 0 && info.mode_offset < info.mode_count
                    ? quorin_get_joypad_mode(port, info.mode_offset)
                    : 0;
    return info;
}

const char* state_name(int32_t state, char* spare, size_t size) {
    switch (state) {
    case JOYPAD_STATUS_NOT_CONNECTED:
        return "not-connected";
    case JOYPAD_STATUS_READY:
        return "ready";
    case JOYPAD_STATUS_BUSY:
        return "busy";
    case JOYPAD_STATUS_ERROR:
        return "error";
    }
    // The result then points into the caller's buffer and lasts no longer than it. The 16 bytes
    // used here are enough for any int32_t, which needs at most 12 with sign and terminator.
    snprintf(spare, size, "%d", static_cast<int>(state));
    return spare;
}

const char* type_name(int32_t type) {
    switch (type) {
    case 0:
        return "none";
    case JOYPAD_TYPE_NEJICON:
        return "nejicon";
    case JOYPAD_TYPE_DIGITAL:
        return "digital";
    case JOYPAD_TYPE_ANALOG:
        return "analog";
    case JOYPAD_TYPE_DUALSHOCK:
        return "dual shock";
    }
    // The number itself is not lost: format_port_info prints it beside this name.
    return "unnamed";
}

void format_pad_count(char* out, size_t size, int32_t count) {
    text t = text_over(out, size);
    append(t, "pads %d%s\n", static_cast<int>(count),
           count < 0 ? " (the driver does not answer)" : "");
}

void format_port_info(char* out, size_t size, int32_t port, const port_info& info) {
    text t = text_over(out, size);
    char spare[16];
    const int p = static_cast<int>(port);
    append(t, "port %d: state %s, type %d (%s), pressure %s\n", p,
           state_name(info.state, spare, sizeof spare), static_cast<int>(info.type),
           type_name(info.type), info.pressure_supported ? "supported" : "not supported");
    append(t, "port %d: actuators %d\n", p, info.actuator_count);
    for (int a = 0; a < at_most(info.actuator_count, k_shown_actuators); ++a) {
        append(t, "port %d: actuator %d: %d entries:", p, a, info.list_lengths[a]);
        for (int e = 0; e < at_most(info.list_lengths[a], k_shown_list_entries); ++e) {
            append(t, " %d", info.lists[a][e]);
        }
        // With 11 entries reported, the line says 11, lists 8 and ends in dots.
        append(t, "%s\n", info.list_lengths[a] > k_shown_list_entries ? " ..." : "");
    }
    // Actuators take a line each, so the cut is told on a line of its own.
    if (info.actuator_count > k_shown_actuators) {
        append(t, "port %d: (actuators past %d not shown)\n", p, k_shown_actuators);
    }
    // The colon appears only when numbers follow; a count of 0 or below ends the line after the
    // count.
    append(t, "port %d: modes %d%s", p, info.mode_count, info.mode_count > 0 ? ":" : "");
    for (int m = 0; m < at_most(info.mode_count, k_shown_modes); ++m) {
        append(t, " %d", info.modes[m]);
    }
    append(t, "%s\n", info.mode_count > k_shown_modes ? " ..." : "");
    append(t, "port %d: mode %d at offset %d\n", p, info.mode, info.mode_offset);
}
