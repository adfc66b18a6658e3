#include "rumble.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace pademu_input {
namespace {

bool whole_number(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

std::optional<watch_report> parse_watch_line(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    long long ms = 0, port = 0, small = 0, large = 0;
    if (w.size() < 7 || w[0] != "watch" || !whole_number(w[1], 0, 0x7fffffffffffffffLL, ms) ||
        w[2] != "port" || !whole_number(w[3], 0, 1, port)) {
        return std::nullopt;
    }
    for (size_t i = 4; i + 2 < w.size(); ++i) {
        if (w[i] == "motors" && whole_number(w[i + 1], -1, 255, small) &&
            whole_number(w[i + 2], -1, 255, large)) {
            return watch_report{static_cast<uint64_t>(ms), static_cast<int>(port),
                                static_cast<int>(small), static_cast<int>(large)};
        }
    }
    return std::nullopt;
}

rumble_strengths rumble_for(int small_motor, int large_motor) {
    const int level = large_motor < 0 ? 0 : large_motor > 255 ? 255 : large_motor;
    return {static_cast<uint16_t>(level * 257), static_cast<uint16_t>(small_motor > 0 ? 65535 : 0)};
}

} // namespace pademu_input
