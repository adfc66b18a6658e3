/*
 * Builds one port's sample as a single line in the caller's buffer: time, port, state, held
 * buttons, both sticks, nonzero pressures. Buttons and pressures are walked in the same
 * shown_button order, so both lists name them alike.
 */
#include "line.h"

#include "buttons.h"
#include "port_info.h"
#include "text.h"

namespace {

void append_stick(text& t, const char* name, const uint8_t bytes[2], const float values[2]) {
    append(t, " %s=%u,%u/%+.3f,%+.3f", name, bytes[0], bytes[1], static_cast<double>(values[0]),
           static_cast<double>(values[1]));
}

} // namespace

void format_change_line(char* out, size_t size, long long ms, int port, const port_sample& s) {
    text t = text_over(out, size);
    char spare[16];
    append(t, "t=%lld port=%d state=%s buttons=", ms, port,
           state_name(s.state, spare, sizeof spare));
    // Also serves as a flag: it becomes a comma at the first name, so if it is still empty after
    // the loop, "none" is written.
    const char* separator = "";
    for (int i = 0; i < k_button_count; ++i) {
        const pademu::pad_button_name& b = shown_button(i);
        if ((s.buttons & b.bit) != 0) {
            append(t, "%s%s", separator, b.name);
            separator = ",";
        }
    }
    append(t, "%s", *separator == '\0' ? "none" : "");
    append_stick(t, "left", s.stick_bytes[0], s.sticks[0]);
    append_stick(t, "right", s.stick_bytes[1], s.sticks[1]);
    append(t, " pressure=");
    separator = "";
    for (int i = 0; i < k_button_count; ++i) {
        const pademu::pad_button_name& b = shown_button(i);
        // A negative index means the button has no pressure; it must be tested before it is used
        // on the array.
        if (b.pressure >= 0 && s.pressure[b.pressure] != 0) {
            append(t, "%s%s:%u", separator, b.name, s.pressure[b.pressure]);
            separator = ",";
        }
    }
    append(t, "%s\n", *separator == '\0' ? "none" : "");
}
