// The live view: both ports on one screen, redrawn in place with plain ANSI sequences, row by
// row, only the rows that changed, and only after something changed.
#include "buttons.h"
#include "modes.h"
#include "port_info.h"
#include "quorin.h"
#include "raw_terminal.h"
#include "replug.h"
#include "sample.h"
#include "signals.h"
#include "text.h"

#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const int k_rows = 24;
const int k_row_bytes = 512;
const int k_port_rows = 10;
const int k_first_port_row = 2;
const int k_message_row = 22;
const int k_keys_row = 23;
const int k_large_step = 51; // five steps from 0 to 255

// 79 columns: a row as wide as the terminal would leave the cursor waiting to wrap.
const char k_keys_text[] =
    "keys: 0 1 Tab port  s small motor  + - large  p pressure  m mode  l lock  q end";

// What the monitor last asked of a pad; the driver does not report it.
struct port_controls {
    bool small_on;
    int large;
    bool pressure_on;
    bool locked;
};

// What quorin_configure_port could do to the pad now described by `info`: it asks for dual
// shock with the lock and for pressure mode, which the pad takes only where it has them;
// the motors it leaves off. An empty port has none of it.
port_controls after_configure(const port_info& info) {
    port_controls c = {false, 0, false, false};
    if (info.state != JOYPAD_STATUS_NOT_CONNECTED) {
        c.locked = info.mode == JOYPAD_TYPE_DUALSHOCK;
        c.pressure_on = info.pressure_supported;
    }
    return c;
}

struct view_state {
    int32_t pad_count;
    port_info info[JOYPAD_MAX_PORTS];
    port_sample sample[JOYPAD_MAX_PORTS];
    port_controls controls[JOYPAD_MAX_PORTS];
    int selected;
    char message[128];
};

char g_rows[k_rows][k_row_bytes];
char g_drawn[k_rows][k_row_bytes];
bool g_drawn_valid = false;

struct screen_size {
    int rows;
    int columns;
};
screen_size g_size = {k_rows, 80};
char g_out[k_rows * (k_row_bytes + 16) + 64];

void wait_after_command(int32_t port) {
    quorin_wait_for_finish(port);
    quorin_wait_for_not_busy(port);
}

void send_motors(int32_t port, const port_controls& c) {
    quorin_set_joypad_actuators(port, c.small_on ? 1 : 0, static_cast<uint8_t>(c.large));
    wait_after_command(port);
}

void say(view_state& v, const char* message) {
    text t = text_over(v.message, sizeof v.message);
    append(t, "port %d: %s", v.selected, message);
}

void append_stick_axis(text& t, const char* axis, uint8_t byte, float value) {
    char bar[10];
    const int at = byte * 9 / 256;
    for (int i = 0; i < 9; ++i) {
        bar[i] = i == at ? '#' : (i == 4 ? '|' : '-');
    }
    bar[9] = '\0';
    append(t, "  %s %3u %+.3f [%s]", axis, byte, static_cast<double>(value), bar);
}

void render_port(const view_state& v, int port, char (*rows)[k_row_bytes]) {
    const port_info& info = v.info[port];
    const port_sample& s = v.sample[port];
    const port_controls& c = v.controls[port];
    char spare[16];
    text t = text_over(rows[0], k_row_bytes);
    append(t, "%s port %d: %s, type %d (%s), pressure %s", port == v.selected ? ">" : " ", port,
           state_name(s.state, spare, sizeof spare), static_cast<int>(s.type), type_name(s.type),
           info.pressure_supported ? "supported" : "not supported");

    t = text_over(rows[1], k_row_bytes);
    if (info.mode_count <= 0) {
        append(t, "  modes: none"); // no offset or mode to speak of
    } else {
        append(t, "  modes:");
        for (int m = 0; m < info.mode_count && m < k_shown_modes; ++m) {
            append(t, " %d", info.modes[m]);
        }
        append(t, "%s; mode %d at offset %d, %s", info.mode_count > k_shown_modes ? " ..." : "",
               info.mode, info.mode_offset, c.locked ? "locked" : "unlocked");
    }
    append(t, "; pressure mode %s", c.pressure_on ? "on" : "off");

    t = text_over(rows[2], k_row_bytes);
    append(t, "  actuators %d%s", info.actuator_count, info.actuator_count > 0 ? ":" : "");
    for (int a = 0; a < info.actuator_count && a < k_shown_actuators; ++a) {
        append(t, " [");
        for (int e = 0; e < info.list_lengths[a] && e < k_shown_list_entries; ++e) {
            append(t, e == 0 ? "%d" : " %d", info.lists[a][e]);
        }
        append(t, "]");
    }
    append(t, "; small motor %s, large motor %d", c.small_on ? "on" : "off", c.large);

    // Lit: upper case in reverse video, readable on a terminal without attributes too.
    // One space in: the sixteen names take 79 columns.
    t = text_over(rows[3], k_row_bytes);
    for (int i = 0; i < k_button_count; ++i) {
        const pademu::pad_button_name& b = shown_button(i);
        if ((s.buttons & b.bit) == 0) {
            append(t, " %s", b.name);
            continue;
        }
        char upper[16];
        size_t n = strlen(b.name);
        for (size_t i = 0; i <= n && i < sizeof upper; ++i) {
            char ch = b.name[i];
            upper[i] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        append(t, " \x1b[7m%s\x1b[m", upper);
    }

    const char* const stick_names[2] = {"left ", "right"};
    for (int stick = 0; stick < 2; ++stick) {
        t = text_over(rows[4 + stick], k_row_bytes);
        append(t, "  %s", stick_names[stick]);
        append_stick_axis(t, "x", s.stick_bytes[stick][0], s.sticks[stick][0]);
        append_stick_axis(t, "y", s.stick_bytes[stick][1], s.sticks[stick][1]);
    }

    int shown = 0;
    for (int i = 0; i < k_button_count; ++i) {
        const pademu::pad_button_name& b = shown_button(i);
        if (b.pressure < 0) {
            continue;
        }
        t = text_after(rows[6 + shown / 4], k_row_bytes);
        if (shown % 4 == 0) {
            append(t, shown == 0 ? "  pressure" : "          ");
        }
        append(t, "  %-8s %3u", b.name, s.pressure[b.pressure]);
        ++shown;
    }
}

void render(const view_state& v) {
    memset(g_rows, 0, sizeof g_rows);
    text t = text_over(g_rows[0], k_row_bytes);
    append(t, "quorin-monitor %s   pads %d%s", QUORIN_MONITOR_VERSION,
           static_cast<int>(v.pad_count), v.pad_count < 0 ? " (the driver does not answer)" : "");
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        render_port(v, port, g_rows + k_first_port_row + port * k_port_rows);
    }
    t = text_over(g_rows[k_message_row], k_row_bytes);
    append(t, "%s", v.message);
    t = text_over(g_rows[k_keys_row], k_row_bytes);
    append(t, "%s", k_keys_text);
}

screen_size read_screen_size() {
    winsize w;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0) {
        return screen_size{k_rows, 80}; // a terminal that does not say: the common size
    }
    return screen_size{w.ws_row, w.ws_col};
}

// Cuts `row` to `columns` visible columns; escape sequences take none. A cut row ends its
// attributes, so that reverse video does not run on.
void clip_row(char* row, int columns) {
    int shown = 0;
    bool attributes = false;
    for (size_t i = 0; row[i] != '\0';) {
        if (row[i] == '\x1b' && row[i + 1] == '[') {
            size_t end = i + 2;
            while (row[end] != '\0' && (row[end] < 0x40 || row[end] > 0x7e)) {
                ++end;
            }
            i = row[end] == '\0' ? end : end + 1;
            attributes = true;
            continue;
        }
        if (shown == columns) {
            row[i] = '\0';
            if (attributes && i + 4 < k_row_bytes) {
                memcpy(row + i, "\x1b[m", 4);
            }
            return;
        }
        ++shown;
        ++i;
    }
}

// Too few rows for the view: one line saying so instead, in place of a view that would scroll.
void render_too_small() {
    memset(g_rows, 0, sizeof g_rows);
    text t = text_over(g_rows[0], k_row_bytes);
    append(t, "quorin-monitor needs %d rows, the terminal has %d: enlarge it, or q and --lines",
           k_rows, g_size.rows);
}

// Sends the rows that differ from what is on the screen; false when the terminal is gone.
bool draw() {
    const int rows = g_size.rows < k_rows ? 1 : k_rows;
    text out = text_over(g_out, sizeof g_out);
    for (int r = 0; r < rows; ++r) {
        // The last column left free: writing it would leave the cursor waiting to wrap.
        clip_row(g_rows[r], g_size.columns - 1);
        if (g_drawn_valid && strcmp(g_rows[r], g_drawn[r]) == 0) {
            continue;
        }
        append(out, "\x1b[%d;1H%s\x1b[K", r + 1, g_rows[r]);
        memcpy(g_drawn[r], g_rows[r], k_row_bytes);
    }
    g_drawn_valid = true;
    return write_all(STDOUT_FILENO, out.data, out.length);
}

void refresh_info(view_state& v, int32_t port) {
    v.info[port] = read_port_info(port);
}

void toggle_mode(view_state& v, int32_t port) {
    const int target =
        v.info[port].mode == JOYPAD_TYPE_DUALSHOCK ? JOYPAD_TYPE_DIGITAL : JOYPAD_TYPE_DUALSHOCK;
    if (quorin_set_joypad_mode(port, target, v.controls[port].locked ? 2 : 1) == 0) {
        say(v, target == JOYPAD_TYPE_DIGITAL ? "no digital mode (4) in the table"
                                             : "no dual-shock mode (7) in the table");
        return;
    }
    wait_after_command(port);
    refresh_info(v, port);
    say(v, target == JOYPAD_TYPE_DIGITAL ? "mode set to digital" : "mode set to dual shock");
}

// One key; false for the keys that end the monitor.
bool press_key(view_state& v, char key) {
    const int32_t port = v.selected;
    port_controls& c = v.controls[port];
    switch (key) {
    case 'q':
    case 'Q':
    case 3: // Ctrl-C, a key in raw mode
        return false;
    case '0':
    case '1':
        v.selected = key - '0';
        say(v, "chosen");
        break;
    case '\t':
        v.selected = 1 - v.selected;
        say(v, "chosen");
        break;
    case 's':
        c.small_on = !c.small_on;
        send_motors(port, c);
        say(v, c.small_on ? "small motor on" : "small motor off");
        break;
    case '+':
    case '=':
    case '-':
        c.large += key == '-' ? -k_large_step : k_large_step;
        c.large = c.large < 0 ? 0 : (c.large > 255 ? 255 : c.large);
        send_motors(port, c);
        say(v, "large motor level sent");
        break;
    case 'p':
        c.pressure_on = !c.pressure_on;
        if (c.pressure_on) {
            quorin_enter_joypad_pressure_mode(port);
        } else {
            quorin_exit_joypad_pressure_mode(port);
        }
        wait_after_command(port);
        say(v, c.pressure_on ? "pressure mode on" : "pressure mode off");
        break;
    case 'm':
        toggle_mode(v, port);
        break;
    case 'l':
        c.locked = !c.locked;
        quorin_set_joypad_mode_offset(port, v.info[port].mode_offset, c.locked ? 2 : 1);
        wait_after_command(port);
        refresh_info(v, port);
        say(v, c.locked ? "mode locked" : "mode unlocked");
        break;
    default:
        break;
    }
    return true;
}

view_state g_view;

} // namespace

int run_terminal_view(field_clock& clock) {
    view_state& v = g_view;
    memset(&v, 0, sizeof v);
    v.pad_count = quorin_num_supported_joypads();
    plug_tracker trackers[JOYPAD_MAX_PORTS];
    take_samples(v.sample);
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        refresh_info(v, port);
        v.controls[port] = after_configure(v.info[port]);
        trackers[port] = track_from(v.sample[port].state);
    }

    if (!enter_raw_terminal(STDIN_FILENO, STDOUT_FILENO)) {
        return 1;
    }
    static const char k_clear[] = "\x1b[m\x1b[2J";
    g_size = read_screen_size();
    bool ok = write_all(STDOUT_FILENO, k_clear, sizeof k_clear - 1);
    bool keys_open = true;
    bool dirty = true;
    while (ok && !ending_signal_caught()) {
        if (take_resize()) {
            // Whatever the terminal kept of the old screen is moved or gone: all of it again.
            g_size = read_screen_size();
            g_drawn_valid = false;
            ok = write_all(STDOUT_FILENO, k_clear, sizeof k_clear - 1);
            dirty = true;
        }
        if (dirty) {
            if (g_size.rows < k_rows) {
                render_too_small();
            } else {
                render(v);
            }
            ok = ok && draw();
            dirty = false;
        }
        if (keys_open && sleep_until(clock.next, STDIN_FILENO)) {
            char keys[64];
            ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            keys_open = n > 0; // at the end of input, the view goes on without keys
            for (ssize_t i = 0; i < n && ok; ++i) {
                ok = press_key(v, keys[i]);
            }
            dirty = true;
            continue; // the snapshot stays on its field's deadline
        }
        if (!keys_open) {
            sleep_until(clock.next, -1);
        }
        if (ending_signal_caught()) {
            break;
        }
        if (resize_pending()) {
            continue; // redrawn first; the snapshot stays on its field's deadline
        }
        next_field(clock);
        port_sample now[JOYPAD_MAX_PORTS];
        take_samples(now);
        for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
            const bool was_gone = trackers[port].gone;
            if (configure_if_back(port, now[port].state, trackers[port])) {
                take_samples(now); // the pad in its new mode, its type included
                refresh_info(v, port);
                v.controls[port] = after_configure(v.info[port]);
                text t = text_over(v.message, sizeof v.message);
                append(t, "port %d: re-plugged, configured again", static_cast<int>(port));
                dirty = true;
            }
            if (!was_gone && trackers[port].gone) {
                // Emptied: the facts of the pad that left are no longer true.
                refresh_info(v, port);
                v.controls[port] = after_configure(v.info[port]);
                dirty = true;
            }
        }
        for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
            if (!same_view(now[port], v.sample[port])) {
                v.sample[port] = now[port];
                dirty = true;
            }
        }
    }
    // Below the view, cursor shown, settings back.
    text t = text_over(g_out, sizeof g_out);
    append(t, "\x1b[m\x1b[%d;1H\r\n", g_size.rows < k_rows ? g_size.rows : k_rows);
    write_all(STDOUT_FILENO, t.data, t.length);
    leave_raw_terminal();
    return 0;
}
