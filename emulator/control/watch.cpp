/*
 * Turns the lines of a watch connection into text and back. Writing visits the variant with
 * formatter, which leaves a pad to format_pad; reading splits the line at spaces, tells the three
 * forms apart by their keywords and word counts, and leaves the pad to read_pad. The reader is
 * strict: a missing word, a doubled space, a leading zero or a number out of range gives no line
 * rather than a partly filled one. The order of a pad's words stands both in format_pad and in
 * read_pad's tables, so the two must change together.
 */
#include "control/watch.h"

#include "scenario/button_names.h"
#include "scenario/words.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pademu {
namespace {

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

// What `item` gives for each of the sixteen button bits, in bit order, the empty ones left
// out, joined by commas; "none" when all are empty.
template <typename Item> std::string button_list(Item item) {
    std::string out;
    for (int bit = 0; bit < k_pad_button_count; ++bit) {
        const pad_button_name* b = find_button_bit(static_cast<uint16_t>(1u << bit));
        std::string text = b != nullptr ? item(*b) : "";
        if (!text.empty()) {
            // The comma goes before each entry but the first; one at the end would reach the
            // reader as an extra empty entry.
            out += (out.empty() ? "" : ",") + text;
        }
    }
    return out.empty() ? "none" : out;
}

std::string format_pad(const watched_pad& p) {
    const std::string buttons = button_list([&](const pad_button_name& b) -> std::string {
        return (p.pressed & b.bit) != 0 ? b.name : "";
    });
    const std::string pressures = button_list([&](const pad_button_name& b) -> std::string {
        // A negative index means the button has no pressure byte, so it is tested before the array
        // is indexed.
        if (b.pressure < 0 || p.pressure[b.pressure] == 0) {
            return "";
        }
        return std::string(b.name) + "=" + std::to_string(p.pressure[b.pressure]);
    });
    auto n = [](int v) { return std::to_string(v); };
    return std::string("pad ") + yes_no(p.connected) + " type " + n(p.type) + " mode " + p.mode +
           " locked " + yes_no(p.locked) + " pressure " + (p.pressure_mode ? "on" : "off") +
           " buttons " + buttons + " left " + n(p.sticks[0]) + " " + n(p.sticks[1]) + " right " +
           n(p.sticks[2]) + " " + n(p.sticks[3]) + " pressures " + pressures + " motors " +
           n(p.motors[0]) + " " + n(p.motors[1]);
}

// Single spaces apart, as the server writes them.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    // Gives at least one part, even for empty text, so callers may take the first unchecked;
    // "a,,b" gives "a", "" and "b".
    for (size_t at = 0;;) {
        const size_t end = text.find(by, at);
        parts.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos) {
            return parts;
        }
        at = end + 1;
    }
}

std::optional<uint64_t> number(const std::string& text, uint64_t lo, uint64_t hi) {
    // strtoull alone would accept leading spaces, a sign and zeros in front, so only plain digits
    // get through: "0" passes, "+5" and "07" do not. Twenty digits are enough for the largest
    // 64-bit value.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    // strtoull sets errno on overflow but does not clear it on success; twenty nines pass the
    // length test and are caught here.
    errno = 0;
    const unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

std::optional<uint8_t> byte(const std::string& text) {
    std::optional<uint64_t> v = number(text, 0, 255);
    return v ? std::optional<uint8_t>(static_cast<uint8_t>(*v)) : std::nullopt;
}

std::optional<bool> either(const std::string& text, const char* yes, const char* no) {
    if (text == yes || text == no) {
        return text == yes;
    }
    return std::nullopt;
}

bool read_buttons(const std::string& text, uint16_t& pressed) {
    pressed = 0;
    if (text == "none") {
        return true;
    }
    for (const std::string& name : split(text, ',')) {
        const pad_button_name* b = find_button_name(name.c_str());
        // A name given twice is refused. On failure `pressed` may hold the names before it, so the
        // caller must drop it.
        if (b == nullptr || (pressed & b->bit) != 0) {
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
        const pad_button_name* b = find_button_name(item.substr(0, equals).c_str());
        // Zero is refused because the writer leaves it out; that lets a nonzero byte below mean
        // its button was already given, so NAME=40,NAME=41 fails at the second item.
        std::optional<uint64_t> v = number(item.substr(equals + 1), 1, 255);
        if (b == nullptr || b->pressure < 0 || !v || pressure[b->pressure] != 0) {
            return false;
        }
        pressure[b->pressure] = static_cast<uint8_t>(*v);
    }
    return true;
}

// The words after "watch T port P", in the order format_pad writes them.
std::optional<watched_pad> read_pad(const std::vector<std::string>& w, size_t at) {
    static const char* const keys[] = {"pad",     "type", "mode",  "locked",    "pressure",
                                       "buttons", "left", "right", "pressures", "motors"};
    // How many words follow each key. With the ten keys they make 23 words, so a whole state line
    // has 27.
    static const size_t values[] = {1, 1, 1, 1, 1, 1, 2, 2, 1, 2};
    size_t total = 0;
    for (size_t i = 0; i < 10; ++i) {
        if (at + total >= w.size() || w[at + total] != keys[i]) {
            return std::nullopt;
        }
        total += 1 + values[i];
    }
    if (at + total != w.size()) {
        return std::nullopt;
    }
    // Finds the k-th value of a key by stepping over the keys before it: with `at` 4, v(7, 1)
    // skips six pairs and one triple to word 19, the key "right", and gives word 21. It indexes
    // unchecked, so it may run only after the layout test above.
    auto v = [&](size_t key_index, size_t k = 0) -> const std::string& {
        size_t i = at;
        for (size_t j = 0; j < key_index; ++j) {
            i += 1 + values[j];
        }
        return w[i + 1 + k];
    };
    watched_pad p;
    std::optional<bool> connected = either(v(0), "yes", "no");
    std::optional<uint64_t> type = number(v(1), 0, 15);
    std::optional<bool> locked = either(v(3), "yes", "no");
    std::optional<bool> pressure_mode = either(v(4), "on", "off");
    std::optional<uint8_t> bytes[] = {byte(v(6)),    byte(v(6, 1)), byte(v(7)),
                                      byte(v(7, 1)), byte(v(9)),    byte(v(9, 1))};
    // Two spaces after "mode" give an empty word, refused here; any other name is taken as it
    // stands.
    if (!connected || !type || v(2).empty() || !locked || !pressure_mode ||
        !read_buttons(v(5), p.pressed) || !read_pressures(v(8), p.pressure)) {
        return std::nullopt;
    }
    for (const std::optional<uint8_t>& b : bytes) {
        if (!b) {
            return std::nullopt;
        }
    }
    p.connected = *connected;
    p.type = static_cast<int>(*type);
    p.mode = v(2);
    p.locked = *locked;
    p.pressure_mode = *pressure_mode;
    p.sticks = {{*bytes[0], *bytes[1], *bytes[2], *bytes[3]}};
    p.motors = {{*bytes[4], *bytes[5]}};
    return p;
}

// std::visit needs an overload for each line type, so a new type in the variant does not compile
// until it is handled here.
struct formatter {
    std::string operator()(const watch_state_line& l) const {
        return "watch " + std::to_string(l.ms) + " port " + std::to_string(l.port) + " " +
               format_pad(l.pad);
    }
    std::string operator()(const watch_start_line& l) const {
        return "watch " + std::to_string(l.ms) + " start";
    }
    std::string operator()(const watch_end_line& l) const {
        return "watch " + std::to_string(l.ms) + " end status " + std::to_string(l.status);
    }
};

} // namespace

// Compares field by field, so a new field must be added here, or a change in it alone would go
// unnoticed.
bool watched_pad::operator==(const watched_pad& o) const {
    return connected == o.connected && type == o.type && mode == o.mode && locked == o.locked &&
           pressure_mode == o.pressure_mode && pressed == o.pressed && sticks == o.sticks &&
           pressure == o.pressure && motors == o.motors;
}

std::string format_watch_line(const watch_line& line) {
    return std::visit(formatter{}, line);
}

std::optional<watch_line> parse_watch_line(const std::string& line) {
    const std::vector<std::string> w = split(line, ' ');
    std::optional<uint64_t> ms = w.size() >= 3 ? number(w[1], 0, UINT64_MAX) : std::nullopt;
    if (w[0] != "watch" || !ms) {
        return std::nullopt;
    }
    if (w.size() == 3 && w[2] == "start") {
        return watch_start_line{*ms};
    }
    if (w.size() == 5 && w[2] == "end" && w[3] == "status") {
        std::optional<uint64_t> status = number(w[4], 0, 255);
        if (status) {
            return watch_end_line{*ms, static_cast<int>(*status)};
        }
        return std::nullopt;
    }
    std::optional<uint64_t> port =
        w.size() > 4 && w[2] == "port" ? number(w[3], 0, 1) : std::nullopt;
    std::optional<watched_pad> pad = port ? read_pad(w, 4) : std::nullopt;
    if (!pad) {
        return std::nullopt;
    }
    return watch_state_line{*ms, static_cast<int>(*port), *pad};
}

bool is_watch_command(const std::string& line) {
    const std::vector<std::string> w = command_words(line);
    // The size test comes first, since w[0] may be read only when there is a word.
    return w.size() == 1 && w[0] == "watch";
}

} // namespace pademu
