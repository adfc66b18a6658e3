#include "control/watch.h"

namespace pademu {
namespace detail {
namespace {

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

// What `take` gives for each of the sixteen button bits, in bit order, the empty ones left
// out, joined by commas; "none" when all are empty.
template <typename Take> std::string names_of(Take take) {
    std::string out;
    for (int bit = 0; bit < 16; ++bit) {
        const uint16_t b = static_cast<uint16_t>(1u << bit);
        std::string item = take(b);
        if (!item.empty()) {
            out += (out.empty() ? "" : ",") + item;
        }
    }
    return out.empty() ? "none" : out;
}

} // namespace

std::string watch_state(const pad_view& v) {
    const std::string buttons = names_of(
        [&](uint16_t b) -> std::string { return (v.pressed & b) != 0 ? name_of_button(b) : ""; });
    const std::string pressures = names_of([&](uint16_t b) -> std::string {
        const int index = pressure_index(b);
        if (index < 0 || v.pressure[index] == 0) {
            return "";
        }
        return std::string(name_of_button(b)) + "=" + std::to_string(v.pressure[index]);
    });
    return std::string("pad ") + yes_no(v.connected) + " type " + std::to_string(v.type) +
           " mode " + mode_name(v.mode_id) + " locked " + yes_no(v.mode_locked) + " pressure " +
           (v.pressure_mode ? "on" : "off") + " buttons " + buttons + " left " +
           std::to_string(v.sticks[2]) + " " + std::to_string(v.sticks[3]) + " right " +
           std::to_string(v.sticks[0]) + " " + std::to_string(v.sticks[1]) + " pressures " +
           pressures + " motors " + std::to_string(v.output[0]) + " " + std::to_string(v.output[1]);
}

std::string watch_line(uint64_t ms, int port, const std::string& state) {
    return "watch " + std::to_string(ms) + " port " + std::to_string(port) + " " + state;
}

} // namespace detail
} // namespace pademu
