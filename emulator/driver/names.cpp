// The emulator's names: nodes, calls, buttons (from the shared table), request codes (from the
// request table), pad profiles, and the log line of a request. Plain tables that both the driver
// model and the command language read.
#include "pademu.h"
#include "driver/requests.h"

#include "scenario/button_names.h"
#include "ps2pad_driver.h"

#include <cstdio>
#include <cstring>

namespace pademu {
namespace {

struct mode_name_entry {
    const char* name;
    int32_t id;
};

const mode_name_entry k_mode_names[] = {
    {"digital", PAD_MODE_ID_DIGITAL},
    {"analog", PAD_MODE_ID_ANALOG},
    {"dualshock", PAD_MODE_ID_DUALSHOCK},
};

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace

const char* node_name(node n) {
    switch (n) {
    case node::status:
        return "status";
    case node::pad0:
        return "pad0";
    case node::pad1:
        return "pad1";
    }
    return "?";
}

const char* call_name(call c) {
    switch (c) {
    case call::open:
        return "open";
    case call::read:
        return "read";
    case call::ioctl:
        return "ioctl";
    case call::close:
        return "close";
    }
    return "?";
}

node pad_node(int port) {
    return port == 0 ? node::pad0 : node::pad1;
}

// The requests are the driver's one table (driver/requests.cpp), with their answers.
const std::vector<known_request>& known_requests() {
    static const std::vector<known_request> all = [] {
        std::vector<known_request> requests;
        for (auto* r = detail::request_rows_begin(); r != detail::request_rows_end(); ++r) {
            requests.push_back(r->request);
        }
        return requests;
    }();
    return all;
}

// Reads the table itself, not known_requests(): the driver asks on every request, and a
// polling program must be able to check that it allocates nothing.
const known_request* find_request(uint32_t code) {
    const detail::request_row* r = detail::find_request_row(code);
    return r != nullptr ? &r->request : nullptr;
}

const char* request_name(uint32_t code) {
    const known_request* r = find_request(code);
    return r != nullptr ? r->name : nullptr;
}

// The button names are the scenario language's one table (scenario/button_names.cpp), which
// pademu-input reads too.
uint16_t button_by_name(const std::string& name) {
    const pad_button_name* b = find_button_name(name.c_str());
    return b != nullptr ? b->bit : 0;
}

const char* name_of_button(uint16_t button_bit) {
    const pad_button_name* b = find_button_bit(button_bit);
    return b != nullptr ? b->name : nullptr;
}

int pressure_index(uint16_t button_bit) {
    const pad_button_name* b = find_button_bit(button_bit);
    return b != nullptr ? b->pressure : -1;
}

pad_profile dualshock2() {
    pad_profile p;
    p.modes = {PAD_MODE_ID_DIGITAL, PAD_MODE_ID_DUALSHOCK};
    p.mode_offset = 0;
    p.pressure_supported = true;
    // Per actuator: function, sub-function, size (0 on/off, 1 levels), current in mA.
    p.actuators = {{{1, 1, 0, 54}}, {{1, 2, 1, 114}}};
    return p;
}

pad_profile digital_pad() {
    pad_profile p;
    p.modes = {PAD_MODE_ID_DIGITAL};
    return p;
}

pad_profile analog_pad() {
    pad_profile p;
    p.modes = {PAD_MODE_ID_DIGITAL, PAD_MODE_ID_ANALOG};
    return p;
}

bool profile_by_name(const std::string& name, pad_profile& out) {
    if (name == "dualshock2" || name == "dualshock") {
        out = dualshock2();
    } else if (name == "digital") {
        out = digital_pad();
    } else if (name == "analog") {
        out = analog_pad();
    } else {
        return false;
    }
    return true;
}

std::string mode_name(int32_t id) {
    for (const mode_name_entry& m : k_mode_names) {
        if (m.id == id) {
            return m.name;
        }
    }
    return std::to_string(id);
}

bool mode_by_name(const std::string& name, int32_t& id) {
    for (const mode_name_entry& m : k_mode_names) {
        if (name == m.name) {
            id = m.id;
            return true;
        }
    }
    return false;
}

std::string describe(const request& r) {
    char head[96];
    std::string s = node_name(r.where);
    s += ' ';
    s += call_name(r.what);
    switch (r.what) {
    case call::open:
        snprintf(head, sizeof head, " flags 0x%x", r.code);
        s += head;
        break;
    case call::read:
        snprintf(head, sizeof head, " %u", r.code);
        s += head;
        break;
    case call::ioctl: {
        const char* name = request_name(r.code);
        snprintf(head, sizeof head, " 0x%08x %s", r.code, name != nullptr ? name : "?");
        s += head;
        if (!r.in.empty()) {
            s += " in " + hex(r.in);
        } else {
            snprintf(head, sizeof head, " arg %llu", static_cast<unsigned long long>(r.arg));
            s += head;
        }
        if (!r.out.empty()) {
            s += " out " + hex(r.out);
        }
        break;
    }
    case call::close:
        break;
    }
    snprintf(head, sizeof head, " -> %ld", r.result);
    s += head;
    if (r.result < 0) {
        const char* name = strerrorname_np(r.error);
        s += ' ';
        s += name != nullptr ? name : std::to_string(r.error);
    } else if (r.what == call::read && !r.out.empty()) {
        s += " " + hex(r.out);
    }
    return s;
}

} // namespace pademu
