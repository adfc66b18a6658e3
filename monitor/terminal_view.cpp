// The live view: both ports on one screen, redrawn in place with plain ANSI sequences, row by
// row, only the rows that changed, and only after something changed. What it shows of a pad
// is what the driver reports, read again after every command; what no request reads back
// (the lock and the motors) is what the driver last accepted.
#include "buttons.h"
#include "modes.h"
#include "port_info.h"
#include "ps2pad_driver.h"
#include "quorin.h"
#include "raw_terminal.h"
#include "recording.h"
#include "replug.h"
#include "sample.h"
#include "signals.h"
#include "status_node.h"
#include "text.h"

#include <errno.h>
#include <optional>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const int k_rows = 24;
// Every row of the view fits in one column less than this; a narrower terminal gets a
// message instead.
const int k_columns = 60;
const int k_wide_columns = 80; // room for the keys row in full
const int k_row_bytes = 512;
const int k_port_rows = 10;
const int k_first_port_row = 2;
const int k_message_row = 22;
const int k_keys_row = 23;
const int k_large_step = 51; // five steps from 0 to 255

// 79 and 52 columns: a row as wide as the terminal would leave the cursor waiting to wrap.
const char k_keys_text[] =
    "keys: 0 1 Tab port  s small motor  + - large  p pressure  m mode  l lock  q end";
const char k_short_keys_text[] = "keys: 0 1 Tab port  s + - motors  p m l modes  q end";

// The motors' output as the driver last accepted it; no request reads it back.
struct motors {
    bool small_on;
    int large;
};

struct port_view {
    port_info info;
    port_sample sample;
    motors output;
    plug_tracker tracker; // its lock too
    std::optional<bool> pressure_mode;
};

struct view_state {
    int32_t pad_count;
    port_view ports[JOYPAD_MAX_PORTS];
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

void say(view_state& v, const char* message) {
    text t = text_over(v.message, sizeof v.message);
    append(t, "port %d: %s", v.selected, message);
}

// What the driver answered the command `what`: done, or failed with its answer.
void say_answer(view_state& v, const char* what, int32_t answer) {
    text t = text_over(v.message, sizeof v.message);
    append(t, "port %d: %s", v.selected, what);
    if (answer == PAD_REQUEST_COMPLETE) {
        return;
    }
    if (answer < 0) {
        append(t, ": failed (no answer from the driver)");
    } else {
        append(t, ": failed (the driver answered %d)", static_cast<int>(answer));
    }
}

// The driver's answer to the command just sent, once the port is ready again.
int32_t finish(int32_t port) {
    const int32_t answer = quorin_wait_for_finish(port);
    quorin_wait_for_not_busy(port);
    return answer;
}

void read_pressure(view_state& v) {
    std::optional<bool> modes[JOYPAD_MAX_PORTS];
    read_pressure_modes(modes);
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        v.ports[port].pressure_mode = modes[port];
    }
}

// After a command, a configuration or a pad's change: everything the view shows of the port
// asked of the driver again, with the lock as the driver last accepted it.
void read_back(view_state& v, int32_t port, bool locked) {
    port_sample now[JOYPAD_MAX_PORTS];
    take_samples(now);
    port_view& p = v.ports[port];
    p.sample = now[port];
    p.info = read_port_info(port);
    p.tracker = track_from(port, p.sample, locked);
    read_pressure(v);
}

// A pad that came in, or start-up: configured, so locked where it has dual-shock mode.
void read_configured(view_state& v, int32_t port) {
    read_back(v, port, false);
    port_view& p = v.ports[port];
    p.tracker.locked = p.tracker.type != 0 && p.info.mode == JOYPAD_TYPE_DUALSHOCK;
    p.output = motors{false, 0};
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

// Lit: upper case in reverse video, readable on a terminal without attributes too.
void append_button(text& t, const pademu::pad_button_name& b, bool lit) {
    if (!lit) {
        append(t, " %s", b.name);
        return;
    }
    char upper[16];
    size_t n = strlen(b.name);
    for (size_t i = 0; i <= n && i < sizeof upper; ++i) {
        char ch = b.name[i];
        upper[i] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    append(t, " \x1b[7m%s\x1b[m", upper);
}

void render_port(const view_state& v, int port, char (*rows)[k_row_bytes]) {
    const port_view& p = v.ports[port];
    const port_info& info = p.info;
    const port_sample& s = p.sample;
    const bool present = s.state != JOYPAD_STATUS_NOT_CONNECTED;
    char spare[16];
    text t = text_over(rows[0], k_row_bytes);
    append(t, "%s port %d: %s, type %d (%s), %s", port == v.selected ? ">" : " ", port,
           state_name(s.state, spare, sizeof spare), static_cast<int>(s.type), type_name(s.type),
           info.pressure_supported ? "pressure supported" : "no pressure");

    t = text_over(rows[1], k_row_bytes);
    if (info.mode_count <= 0) {
        append(t, "  modes: none"); // no offset or mode to speak of
    } else {
        append(t, "  modes:");
        for (int m = 0; m < info.mode_count && m < k_shown_modes; ++m) {
            append(t, " %d", info.modes[m]);
        }
        append(t, "%s; mode %d at offset %d, %s", info.mode_count > k_shown_modes ? " ..." : "",
               info.mode, info.mode_offset, p.tracker.locked ? "locked" : "unlocked");
    }
    if (present) {
        append(t, "; pressure %s", !p.pressure_mode ? "unread" : (*p.pressure_mode ? "on" : "off"));
    }

    t = text_over(rows[2], k_row_bytes);
    append(t, "  actuators %d%s", info.actuator_count, info.actuator_count > 0 ? ":" : "");
    for (int a = 0; a < info.actuator_count && a < k_shown_actuators; ++a) {
        append(t, " [");
        for (int e = 0; e < info.list_lengths[a] && e < k_shown_list_entries; ++e) {
            append(t, e == 0 ? "%d" : " %d", info.lists[a][e]);
        }
        append(t, "]");
    }
    if (info.actuator_count > 0) {
        append(t, "; small %s, large %d", p.output.small_on ? "on" : "off", p.output.large);
    }

    // The d-pad and the face buttons, then the rest.
    for (int half = 0; half < 2; ++half) {
        t = text_over(rows[3 + half], k_row_bytes);
        for (int i = half * k_button_count / 2; i < (half + 1) * k_button_count / 2; ++i) {
            const pademu::pad_button_name& b = shown_button(i);
            append_button(t, b, (s.buttons & b.bit) != 0);
        }
    }

    const char* const stick_names[2] = {"left ", "right"};
    for (int stick = 0; stick < 2; ++stick) {
        t = text_over(rows[5 + stick], k_row_bytes);
        append(t, "  %s", stick_names[stick]);
        append_stick_axis(t, "x", s.stick_bytes[stick][0], s.sticks[stick][0]);
        append_stick_axis(t, "y", s.stick_bytes[stick][1], s.sticks[stick][1]);
    }

    // The twelve pressures, four a row, in the order of the buttons above.
    int shown = 0;
    for (int i = 0; i < k_button_count; ++i) {
        const pademu::pad_button_name& b = shown_button(i);
        if (b.pressure < 0) {
            continue;
        }
        t = text_after(rows[7 + shown / 4], k_row_bytes);
        append(t, "  %-8s %3u", b.name, s.pressure[b.pressure]);
        ++shown;
    }
}

void render(const view_state& v) {
    memset(g_rows, 0, sizeof g_rows);
    text t = text_over(g_rows[0], k_row_bytes);
    append(t, "quorin-monitor %s   pads %d%s%s", QUORIN_MONITOR_VERSION,
           static_cast<int>(v.pad_count), v.pad_count < 0 ? " (the driver does not answer)" : "",
           recording() ? "   recording" : "");
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        render_port(v, port, g_rows + k_first_port_row + port * k_port_rows);
    }
    t = text_over(g_rows[k_message_row], k_row_bytes);
    append(t, "%s", v.message);
    t = text_over(g_rows[k_keys_row], k_row_bytes);
    append(t, "%s", g_size.columns >= k_wide_columns ? k_keys_text : k_short_keys_text);
}

screen_size read_screen_size() {
    winsize w;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0) {
        return screen_size{k_rows, 80}; // a terminal that does not say: the common size
    }
    return screen_size{w.ws_row, w.ws_col};
}

bool fits(const screen_size& size) {
    return size.rows >= k_rows && size.columns >= k_columns;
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

// Too small for the view: a message saying so instead, in place of a view that would scroll
// or hide what it shows, its words wrapped to the terminal's width. The number of rows used.
int render_too_small() {
    memset(g_rows, 0, sizeof g_rows);
    char message[256];
    text m = text_over(message, sizeof message);
    append(m, "quorin-monitor needs");
    if (g_size.rows < k_rows) {
        append(m, " %d rows", k_rows);
    }
    if (g_size.columns < k_columns) {
        append(m, "%s %d columns", g_size.rows < k_rows ? " and" : "", k_columns);
    }
    append(m, ", the terminal has ");
    if (g_size.rows < k_rows && g_size.columns < k_columns) {
        append(m, "%d x %d", g_size.rows, g_size.columns);
    } else if (g_size.rows < k_rows) {
        append(m, "%d", g_size.rows);
    } else {
        append(m, "%d", g_size.columns);
    }
    append(m, ": enlarge it, or q and --lines");

    const size_t width = g_size.columns > 1 ? static_cast<size_t>(g_size.columns - 1) : 1;
    int row = 0;
    const char* word = message;
    while (*word != '\0' && row < g_size.rows && row < k_rows) {
        text t = text_over(g_rows[row], k_row_bytes);
        while (*word != '\0') {
            const size_t length = strcspn(word, " ");
            const size_t room = width - t.length - (t.length > 0 ? 1 : 0);
            if (t.length > 0 && length > room) {
                break; // on the next row
            }
            append(t, "%s%.*s", t.length > 0 ? " " : "", static_cast<int>(length), word);
            word += length;
            word += strspn(word, " ");
        }
        ++row;
    }
    return row;
}

// Sends the first `rows` rows where they differ from what is on the screen; false when the
// terminal is gone.
bool draw(int rows) {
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

void toggle_mode(view_state& v, int32_t port) {
    port_view& p = v.ports[port];
    const int target =
        p.info.mode == JOYPAD_TYPE_DUALSHOCK ? JOYPAD_TYPE_DIGITAL : JOYPAD_TYPE_DUALSHOCK;
    const bool locked = p.tracker.locked;
    if (quorin_set_joypad_mode(port, target, locked ? 2 : 1) == 0) {
        say(v, target == JOYPAD_TYPE_DIGITAL ? "no digital mode (4) in the table"
                                             : "no dual-shock mode (7) in the table");
        return;
    }
    const int32_t answer = finish(port);
    read_back(v, port, answer == PAD_REQUEST_COMPLETE ? locked : p.tracker.locked);
    say_answer(v, target == JOYPAD_TYPE_DIGITAL ? "mode set to digital" : "mode set to dual shock",
               answer);
}

void send_motors(view_state& v, int32_t port, const motors& wanted, const char* what) {
    quorin_set_joypad_actuators(port, wanted.small_on ? 1 : 0, static_cast<uint8_t>(wanted.large));
    const int32_t answer = finish(port);
    if (answer == PAD_REQUEST_COMPLETE) {
        v.ports[port].output = wanted;
    }
    say_answer(v, what, answer);
}

// One key; false for the keys that end the monitor.
bool press_key(view_state& v, char key) {
    const int32_t port = v.selected;
    port_view& p = v.ports[port];
    switch (key) {
    case 'q':
    case 'Q':
    case 3: // Ctrl-C from input that is no terminal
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
    case 's': {
        const motors wanted = {!p.output.small_on, p.output.large};
        send_motors(v, port, wanted, wanted.small_on ? "small motor on" : "small motor off");
        break;
    }
    case '+':
    case '=':
    case '-': {
        motors wanted = p.output;
        wanted.large += key == '-' ? -k_large_step : k_large_step;
        wanted.large = wanted.large < 0 ? 0 : (wanted.large > 255 ? 255 : wanted.large);
        char what[32];
        text t = text_over(what, sizeof what);
        append(t, "large motor %d", wanted.large);
        send_motors(v, port, wanted, what);
        break;
    }
    case 'p': {
        const bool on = !p.pressure_mode.value_or(false);
        if (on) {
            quorin_enter_joypad_pressure_mode(port);
        } else {
            quorin_exit_joypad_pressure_mode(port);
        }
        const int32_t answer = finish(port);
        read_back(v, port, p.tracker.locked);
        say_answer(v, on ? "pressure mode on" : "pressure mode off", answer);
        break;
    }
    case 'm':
        toggle_mode(v, port);
        break;
    case 'l': {
        const bool lock = !p.tracker.locked;
        quorin_set_joypad_mode_offset(port, p.info.mode_offset, lock ? 2 : 1);
        const int32_t answer = finish(port);
        read_back(v, port, answer == PAD_REQUEST_COMPLETE ? lock : p.tracker.locked);
        say_answer(v, lock ? "mode locked" : "mode unlocked", answer);
        break;
    }
    default:
        break;
    }
    return true;
}

// The field's snapshot: pads that came, left or changed, read again; what changed, drawn.
bool take_field(view_state& v, const field_clock& clock) {
    bool dirty = false;
    port_sample now[JOYPAD_MAX_PORTS];
    take_samples(now);
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        port_view& p = v.ports[port];
        const port_event event = follow_port(port, now[port], p.tracker);
        if (event == port_event::none) {
            continue;
        }
        text t = text_over(v.message, sizeof v.message);
        if (event == port_event::configured) {
            read_configured(v, port);
            append(t, "port %d: re-plugged, configured again", static_cast<int>(port));
        } else {
            // Emptied, or the pad's own mode change: what the view said of it is no longer
            // true.
            read_back(v, port, p.tracker.locked);
            if (event == port_event::emptied) {
                p.output = motors{false, 0};
            } else {
                append(t, "port %d: the pad changed its mode", static_cast<int>(port));
            }
        }
        now[port] = p.sample;
        dirty = true;
    }
    std::optional<bool> pressure[JOYPAD_MAX_PORTS];
    read_pressure_modes(pressure);
    std::optional<recorded_port> recorded[JOYPAD_MAX_PORTS];
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        port_view& p = v.ports[port];
        if (pressure[port] != p.pressure_mode) {
            p.pressure_mode = pressure[port];
            dirty = true;
        }
        if (!same_view(now[port], p.sample)) {
            p.sample = now[port];
            dirty = true;
        }
        if (known(p.sample, p.tracker)) {
            recorded[port] = recorded_port{p.sample, p.info, p.pressure_mode.value_or(true)};
        }
    }
    record_ports(recorded, elapsed_ms(clock));
    return dirty;
}

view_state g_view;

} // namespace

int run_terminal_view(field_clock& clock) {
    view_state& v = g_view;
    v = view_state();
    v.pad_count = quorin_num_supported_joypads();
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        read_configured(v, port);
    }
    take_field(v, clock);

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
            // Whatever the terminal kept of the old screen is moved or gone (or written over
            // while the monitor was suspended): all of it again.
            g_size = read_screen_size();
            g_drawn_valid = false;
            ok = write_all(STDOUT_FILENO, k_clear, sizeof k_clear - 1);
            dirty = true;
        }
        if (dirty) {
            int rows = k_rows;
            if (fits(g_size)) {
                render(v);
            } else {
                rows = render_too_small();
            }
            ok = ok && draw(rows);
            dirty = false;
        }
        if (keys_open && sleep_until(clock.next, STDIN_FILENO)) {
            char keys[64];
            ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            if (n < 0 && errno == EINTR) {
                continue;
            }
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
        dirty = take_field(v, clock) || dirty;
    }
    // Below the view, cursor shown, settings back.
    text t = text_over(g_out, sizeof g_out);
    append(t, "\x1b[m\x1b[%d;1H\r\n", g_size.rows < k_rows ? g_size.rows : k_rows);
    write_all(STDOUT_FILENO, t.data, t.length);
    leave_raw_terminal();
    return 0;
}
