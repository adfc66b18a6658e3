#include "key_table.h"

#include "pad_buttons.h"
#include "quorin.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu_input {

const char k_default_key_table[] = "# button   key\n"
                                   "up         Up\n"
                                   "down       Down\n"
                                   "left       Left\n"
                                   "right      Right\n"
                                   "cross      X\n"
                                   "circle     C\n"
                                   "square     Z\n"
                                   "triangle   S\n"
                                   "l1         A\n"
                                   "r1         D\n"
                                   "l2         Q\n"
                                   "r2         E\n"
                                   "l3         V\n"
                                   "r3         B\n"
                                   "select     Backspace\n"
                                   "start      Return\n";

namespace {

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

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

} // namespace

bool parse_key_table(const std::string& text, const std::string& name, key_table& out,
                     std::string& error) {
    key_table table;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const size_t gap = line.find_first_of(" \t");
        const std::string button_name = line.substr(0, gap);
        const std::string key_name = gap == std::string::npos ? "" : trimmed(line.substr(gap));
        std::string lower;
        for (char c : button_name) {
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        std::optional<uint16_t> button = button_by_name(lower);
        if (!button) {
            error = where + "unknown button '" + button_name + "' (" + all_button_names() + ")";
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
        for (const key_binding& b : table) {
            if (b.key == key) {
                error = where + "key '" + key_name + "' already presses " + button_names(b.button);
                return false;
            }
        }
        table.push_back({key, *button});
    }
    if (table.empty()) {
        error = name + ": no key presses any button";
        return false;
    }
    out = table;
    return true;
}

bool load_key_table(const std::string& path, key_table& out, std::string& error) {
    // Without O_NONBLOCK a FIFO would hold the program before it says anything.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open the key table: " + strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        error = path + ": cannot read the key table: " + strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + ": cannot read the key table: " + file_kind(status.st_mode) +
                ", not a regular file";
        close(fd);
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    const int why = errno;
    close(fd);
    if (n < 0) {
        error = path + ": cannot read the key table: " + strerror(why);
        return false;
    }
    return parse_key_table(text, path, out, error);
}

pad_state keys_state(const key_table& table, const std::set<SDL_Keycode>& held) {
    pad_state s;
    for (const key_binding& b : table) {
        if (held.count(b.key) != 0) {
            s.pressed = static_cast<uint16_t>(s.pressed | b.button);
        }
    }
    s.trigger_pressure[trigger_l2] = (s.pressed & JOYPAD_BUTTON_L2) != 0 ? 255 : 0;
    s.trigger_pressure[trigger_r2] = (s.pressed & JOYPAD_BUTTON_R2) != 0 ? 255 : 0;
    return s;
}

} // namespace pademu_input
