/*
 * Parses the text of a watch line into a pad state, or into the time of a clock start. A line is
 * cut into words at white space, its first four words are checked by position, and the rest are
 * looked up by key, so their order does not matter and unknown keys are passed over. One bad value
 * rejects the whole line.
 */
#include "watched_pad.h"

#include "scenario/button_names.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace pademu_input {
namespace {

// Reads a decimal from 0 to hi. The first character must be a digit because strtoull would also
// take blanks and a sign, and turn "-1" into a huge value.
std::optional<unsigned long long> number(const std::string& text, unsigned long long hi) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    // Refuses overflow (errno), trailing characters as in "12x", and values above hi.
    if (errno != 0 || *end != '\0' || v > hi) {
        return std::nullopt;
    }
    return v;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    // getline gives an empty part for "a,,b" but none after a trailing separator, so "a," is just
    // "a".
    for (std::string part; std::getline(in, part, by);) {
        parts.push_back(part);
    }
    return parts;
}

// The word after `key`, past "watch T port P".
const std::string* value_of(const std::vector<std::string>& w, const char* key) {
    // The search starts at word 4 and stops one short of the end, so a key without a value counts
    // as absent. The pointer returned points into w and is good only while w is unchanged.
    for (size_t i = 4; i + 1 < w.size(); ++i) {
        if (w[i] == key) {
            return &w[i + 1];
        }
    }
    return nullptr;
}

bool read_buttons(const std::string& text, uint16_t& pressed) {
    pressed = 0;
    if (text == "none") {
        return true;
    }
    // The bits are or-ed together, so a name given twice does no harm; an unknown name fails the
    // whole list.
    for (const std::string& name : split(text, ',')) {
        const pademu::pad_button_name* b = pademu::find_button_name(name.c_str());
        if (b == nullptr) {
            return false;
        }
        pressed = static_cast<uint16_t>(pressed | b->bit);
    }
    return true;
}

bool read_pressures(const std::string& text, std::array<uint8_t, 12>& pressure) {
    pressure = {};
    if (text == "none") {
        return true;
    }
    for (const std::string& item : split(text, ',')) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        const pademu::pad_button_name* b = pademu::find_button_name(item.substr(0, equals).c_str());
        std::optional<unsigned long long> v = number(item.substr(equals + 1), 255);
        // Each item is a name, an equals sign and a value. A button whose pressure index is
        // negative has no byte in the array, so it must be refused before the index is used.
        if (b == nullptr || b->pressure < 0 || !v) {
            return false;
        }
        pressure[b->pressure] = static_cast<uint8_t>(*v);
    }
    return true;
}

bool read_stick(const std::vector<std::string>& w, const char* key, uint8_t* xy) {
    // A stick key is followed by two numbers, x then y, so the search stops two words short of the
    // end.
    for (size_t i = 4; i + 2 < w.size(); ++i) {
        if (w[i] == key) {
            std::optional<unsigned long long> x = number(w[i + 1], 255);
            std::optional<unsigned long long> y = number(w[i + 2], 255);
            if (!x || !y) {
                return false;
            }
            xy[0] = static_cast<uint8_t>(*x);
            xy[1] = static_cast<uint8_t>(*y);
            return true;
        }
    }
    return false;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    return w;
}

} // namespace

std::optional<watched_pad> parse_watched_pad(const std::string& line) {
    const std::vector<std::string> w = words_of(line);
    if (w.size() < 4 || w[0] != "watch" || w[2] != "port") {
        return std::nullopt;
    }
    std::optional<unsigned long long> ms = number(w[1], UINT64_MAX);
    std::optional<unsigned long long> port = number(w[3], 1);
    const std::string* connected = value_of(w, "pad");
    const std::string* buttons = value_of(w, "buttons");
    const std::string* pressures = value_of(w, "pressures");
    watched_pad out{};
    // The chain stops at the first bad part, which keeps null pointers from being followed. By
    // then out may be partly filled, but it is dropped with the line.
    if (!ms || !port || connected == nullptr || (*connected != "yes" && *connected != "no") ||
        buttons == nullptr || !read_buttons(*buttons, out.pad.pressed) || pressures == nullptr ||
        !read_pressures(*pressures, out.pad.pressure) ||
        !read_stick(w, "left", &out.pad.sticks[0]) || !read_stick(w, "right", &out.pad.sticks[2])) {
        return std::nullopt;
    }
    out.ms = *ms;
    out.port = static_cast<int>(*port);
    out.pad.connected = *connected == "yes";
    return out;
}

std::optional<uint64_t> parse_watch_start(const std::string& line) {
    const std::vector<std::string> w = words_of(line);
    // A start line has exactly three words, as in "watch 1500 start", which gives 1500; a pad line
    // is longer and has "port" as its third word.
    if (w.size() != 3 || w[0] != "watch" || w[2] != "start") {
        return std::nullopt;
    }
    std::optional<unsigned long long> ms = number(w[1], UINT64_MAX);
    if (!ms) {
        return std::nullopt;
    }
    return *ms;
}

} // namespace pademu_input
