/*
 * Turns a reply into its line and back, and says what makes a line unfit, for both ends of the
 * control channel.
 */
#include "control/lines.h"

namespace pademu {

std::string line_fault(const std::string& line) {
    return line.find('\0') != std::string::npos ? "a NUL byte in the line" : "";
}

std::string reply_line(const reply& r) {
    if (r.ok) {
        return r.text.empty() ? "ok" : "ok " + r.text;
    }
    return "error " + r.text;
}

std::optional<reply> read_reply(const std::string& line) {
    if (line == "ok" || line == "error") {
        return reply{line == "ok", ""};
    }
    // The space is part of the head, so "okay" is no reply, while "ok 5" gives the text "5".
    for (const bool ok : {true, false}) {
        const std::string head = ok ? "ok " : "error ";
        if (line.compare(0, head.size(), head) == 0) {
            return reply{ok, line.substr(head.size())};
        }
    }
    return std::nullopt;
}

} // namespace pademu
