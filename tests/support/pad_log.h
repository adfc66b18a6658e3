// Test helpers: the emulator's request log in a form that reads like the driver's view.
#ifndef TESTS_PAD_LOG_H
#define TESTS_PAD_LOG_H

#include "pademu.h"
#include "ps2pad_driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace padtest {

// Word n of a record (bytes 4n to 4n + 3), in the byte order of the machine.
inline int32_t nth_word(const pademu::record_bytes& bytes, size_t n) {
    int32_t w = 0;
    memcpy(&w, bytes.data() + 4 * n, 4);
    return w;
}

// "pad0 MODE_INFO (4,-1,0)", "pad1 SET_ACTUATORS (6; 00 00 ff*30)", "read status 8", ...
// Records show what the caller put in them.
inline std::string brief(const pademu::request& r) {
    std::string where = pademu::node_name(r.where);
    char text[160];
    switch (r.what) {
    case pademu::call::open:
        return "open " + where;
    case pademu::call::close:
        return "close " + where;
    case pademu::call::read:
        snprintf(text, sizeof text, "read %s %u", where.c_str(), r.code);
        return text;
    case pademu::call::ioctl:
        break;
    }
    const char* name = pademu::request_name(r.code);
    std::string s = where + " " + (name != nullptr ? name : "UNKNOWN");
    if (r.code == PADREQ_MODE_INFO || r.code == PADREQ_ACTUATOR_INFO) {
        snprintf(text, sizeof text, " (%d,%d,%d)", nth_word(r.in, 0), nth_word(r.in, 1),
                 nth_word(r.in, 2));
        s += text;
    } else if (r.code == PADREQ_SET_MODE) {
        snprintf(text, sizeof text, " (%d,%d)", nth_word(r.in, 0), nth_word(r.in, 1));
        s += text;
    } else if (r.code == PADREQ_ACTUATOR_ALIGN || r.code == PADREQ_SET_ACTUATORS) {
        size_t fill = 6;
        while (fill < r.in.size() && r.in[fill] == 0xFF) {
            ++fill;
        }
        snprintf(text, sizeof text, " (%d; %02x %02x", nth_word(r.in, 0), r.in[4], r.in[5]);
        s += text;
        for (size_t i = 6; i < r.in.size(); ++i) {
            if (fill == r.in.size()) {
                snprintf(text, sizeof text, " ff*%zu", r.in.size() - 6);
                s += text;
                break;
            }
            snprintf(text, sizeof text, " %02x", r.in[i]);
            s += text;
        }
        s += ")";
    }
    return s;
}

inline std::vector<std::string> briefs(const std::vector<pademu::request>& log) {
    std::vector<std::string> out;
    for (const pademu::request& r : log) {
        out.push_back(brief(r));
    }
    return out;
}

inline std::vector<std::string> logged() {
    return briefs(pademu::log());
}

} // namespace padtest

#endif
