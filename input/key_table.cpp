/*
 * Turns the text of a key table into bindings and works out, from the keys held at a moment, the
 * pad state they play. A file goes through load_key_table, which reads it whole and hands it to
 * parse_key_table; that resolves the first word of a line with binding_named and the rest through
 * SDL. The resulting vector then goes to keys_state together with the set of held keys. The
 * direction and stick-word tables serve both ways: binding_named reads words with them and
 * action_name writes the same words back for messages. No state is kept between calls.
 */
#include "key_table.h"

#include "scenario/button_names.h"
#include "pad_buttons.h"
#include "quorin.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu_input {

// Y grows downward, so up is -1. No (dx, dy) pair occurs twice, which lets action_name find the
// one name for a binding's direction.
const stick_direction k_stick_directions[8] = {
    {"up", 0, -1},       {"down", 0, 1},      {"left", -1, 0},      {"right", 1, 0},
    {"up-left", -1, -1}, {"up-right", 1, -1}, {"down-left", -1, 1}, {"down-right", 1, 1},
};
// Indexed by key_binding::stick, so the left stick's word must stay first.
const char* const k_stick_words[2] = {"lstick", "rstick"};

// A key may stand here once, since parse_key_table refuses a second use. Where several keys play
// the same thing, the earlier line supplies the label in the keyboard window: T, not Keypad 8, for
// lstick-up.
const char k_default_key_table[] = "# what            key\n"
                                   "up                Up\n"
                                   "down              Down\n"
                                   "left              Left\n"
                                   "right             Right\n"
                                   "cross             X\n"
                                   "circle            C\n"
                                   "square            Z\n"
                                   "triangle          S\n"
                                   "l1                A\n"
                                   "r1                D\n"
                                   "l2                Q\n"
                                   "r2                E\n"
                                   "l3                V\n"
                                   "r3                B\n"
                                   "select            Backspace\n"
                                   "start             Return\n"
                                   "# two direction keys held give the diagonal\n"
                                   "lstick-up         T\n"
                                   "lstick-down       G\n"
                                   "lstick-left       F\n"
                                   "lstick-right      H\n"
                                   "lstick-up         Keypad 8\n"
                                   "lstick-down       Keypad 2\n"
                                   "lstick-left       Keypad 4\n"
                                   "lstick-right      Keypad 6\n"
                                   "lstick-up-left    Keypad 7\n"
                                   "lstick-up-right   Keypad 9\n"
                                   "lstick-down-left  Keypad 1\n"
                                   "lstick-down-right Keypad 3\n"
                                   "rstick-up         I\n"
                                   "rstick-down       K\n"
                                   "rstick-left       J\n"
                                   "rstick-right      L\n"
                                   "rstick-up-left    U\n"
                                   "rstick-up-right   O\n"
                                   "rstick-down-left  M\n"
                                   "rstick-down-right .\n"
                                   "# held: light presses (pressure 64), sticks part of the way\n"
                                   "light             Left Shift\n"
                                   "light             Right Shift\n";

namespace {

// Stripping '\r' as well lets files with CRLF line ends parse, because getline takes off the '\n'
// alone.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    // A blank string has to leave here: substr would throw on a start of npos.
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Words for the error in load_key_table, which calls this once S_ISREG has failed; a regular file
// would come out as "not a file".
const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return S_ISSOCK(mode) ? "a socket" : "not a file";
}

// What a word of the table plays; none when it names nothing.
std::optional<key_binding> binding_named(const std::string& word) {
    // The action starts as button and the key as 0; parse_key_table fills in the key once it has
    // resolved it.
    key_binding b{};
    if (word == "light") {
        b.action = key_action::light;
        return b;
    }
    // Plain "up" is found here as the d-pad button; a stick direction needs its prefix, as in
    // "lstick-up".
    if (std::optional<uint16_t> button = button_by_name(word)) {
        b.button = *button;
        return b;
    }
    for (int stick = 0; stick < 2; ++stick) {
        for (const stick_direction& d : k_stick_directions) {
            // Compares against all sixteen combinations. "rstick-down-left" matches stick 1 with
            // dx -1 and dy 1.
            if (word == std::string(k_stick_words[stick]) + "-" + d.name) {
                b.action = key_action::stick;
                b.stick = stick;
                b.dx = d.dx;
                b.dy = d.dy;
                return b;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// The reverse of binding_named, used to say what a key already plays.
std::string action_name(const key_binding& b) {
    switch (b.action) {
    case key_action::light:
        return "light";
    case key_action::stick:
        for (const stick_direction& d : k_stick_directions) {
            if (d.dx == b.dx && d.dy == b.dy) {
                return std::string(k_stick_words[b.stick]) + "-" + d.name;
            }
        }
        // Reached when dx and dy match no direction, such as 0 and 0; the bare stick word is
        // returned.
        return k_stick_words[b.stick];
    case key_action::button:
        break;
    }
    return button_names(b.button);
}

// Stops at the first bad line. `out` is assigned at the very end, so after a failure the caller
// still has its former table; `error` is written on failure alone.
bool parse_key_table(const std::string& text, const std::string& name, key_table& out,
                     std::string& error) {
    key_table table;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        // The comment goes first, then the blanks it leaves behind. "LStick-Up  Keypad 8  # aim"
        // becomes "LStick-Up  Keypad 8"; without a '#', find gives npos and the whole line is
        // kept.
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        // The first blank ends the button word and everything after it is the key name, so "light
        // Left Shift" gives the key "Left Shift" with its inner space intact.
        const size_t gap = line.find_first_of(" \t");
        const std::string button_name = line.substr(0, gap);
        const std::string key_name = gap == std::string::npos ? "" : trimmed(line.substr(gap));
        std::string lower;
        for (char c : button_name) {
            // Lowers ASCII letters only, whatever the locale. The original spelling stays in
            // button_name for the messages, and the key name needs no lowering because SDL matches
            // key names without regard to case.
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        std::optional<key_binding> binding = binding_named(lower);
        if (!binding) {
            error = where + "unknown button '" + button_name + "' (" + all_button_names() +
                    "; or lstick-DIRECTION, rstick-DIRECTION, DIRECTION one of up down left " +
                    "right up-left up-right down-left down-right; or light)";
            return false;
        }
        if (key_name.empty()) {
            error = where + "no key after '" + button_name + "'";
            return false;
        }
        const SDL_Keycode key = SDL_GetKeyFromName(key_name.c_str());
        if (key == SDLK_UNKNOWN) {
            error = where + "unknown key '" + key_name +
                    "' (SDL key names, such as X, 7, Space, Return, Left Shift, Keypad 8)";
            return false;
        }
        // Refuses a repeated key even when both lines play the same thing. Several keys for one
        // button pass, as only the key is compared.
        for (const key_binding& b : table) {
            if (b.key == key) {
                error = where + "key '" + key_name + "' already plays " + action_name(b);
                return false;
            }
        }
        binding->key = key;
        table.push_back(*binding);
    }
    // A text of nothing but comments and blank lines is an error, not an empty table.
    if (table.empty()) {
        error = name + ": no key plays anything";
        return false;
    }
    out = table;
    return true;
}

// Leaves `out` alone on failure, as parse_key_table does, and closes the descriptor on each way
// out after a successful open.
bool load_key_table(const std::string& path, key_table& out, std::string& error) {
    // Without O_NONBLOCK a FIFO would hold the program before it says anything.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open the key table: " + strerror(errno);
        return false;
    }
    struct stat status;
    // Asks about the open descriptor, not the path, so the file checked is the file read.
    if (fstat(fd, &status) != 0) {
        error = path + ": cannot read the key table: " + strerror(errno);
        close(fd);
        return false;
    }
    // A directory opens for reading without complaint, so it is turned away here with a clear
    // message rather than by a failing read.
    if (!S_ISREG(status.st_mode)) {
        error = path + ": cannot read the key table: " + file_kind(status.st_mode) +
                ", not a regular file";
        close(fd);
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Goes on after data and after a read interrupted by a signal; ends at 0, the end of the file,
    // or at another error.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    // Saved before close, which may overwrite errno. It has meaning only when n is negative.
    const int why = errno;
    close(fd);
    if (n < 0) {
        error = path + ": cannot read the key table: " + strerror(why);
        return false;
    }
    // The path serves as the name, so a bad third line reads "PATH:3: ...".
    return parse_key_table(text, path, out, error);
}

// Walks the table, not the held set, so held keys without a binding have no effect. The modifier's
// line may come after the buttons it affects, so pressures and sticks are worked out once the
// whole table has been seen.
pad_state keys_state(const key_table& table, const std::set<SDL_Keycode>& held) {
    pad_state s;
    bool light = false;
    std::array<int, 2> dx{}, dy{};
    for (const key_binding& b : table) {
        if (held.count(b.key) == 0) {
            continue;
        }
        switch (b.action) {
        case key_action::button:
            s.pressed = static_cast<uint16_t>(s.pressed | b.button);
            break;
        case key_action::stick:
            // Sums may pass 1: T and Keypad 8 together give dy -2. Only the sign is used below, so
            // two keys for one direction push no further than one.
            dx[b.stick] += b.dx;
            dy[b.stick] += b.dy;
            break;
        case key_action::light:
            light = true;
            break;
        }
    }
    for (const pademu::pad_button_name& b : pademu::k_pad_button_names) {
        // A negative index marks a button without a pressure byte; such a button still sets its
        // bit in `pressed`.
        if (b.pressure >= 0 && (s.pressed & b.bit) != 0) {
            s.pressure[b.pressure] = light ? k_light_pressure : k_full_pressure;
        }
    }
    // Opposite keys cancel; all the way reaches the ends, 0 and 255, both exact.
    auto byte = [light](int sum) {
        // With the centre at 128, a sum of 2 gives 128 + 128 = 256, clamped to 255, and -1 gives
        // 0. With the modifier they give 192 and 64. A sum of 0 stays at the centre either way.
        const int direction = sum < 0 ? -1 : sum > 0 ? 1 : 0;
        const int value = k_stick_centre + direction * (light ? k_partial_deflection : 128);
        return static_cast<uint8_t>(std::min(255, std::max(0, value)));
    };
    for (int stick = 0; stick < 2; ++stick) {
        s.sticks[stick * 2] = byte(dx[stick]);
        s.sticks[stick * 2 + 1] = byte(dy[stick]);
    }
    return s;
}

} // namespace pademu_input
