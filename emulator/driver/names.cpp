// The emulator's names: nodes, calls, buttons (from the shared table), pad profiles and modes.
// Plain tables that the driver model, the command language and the launcher's scenario reader
// read; the request names are the request table's own (requests.cpp).
#include "pademu.h"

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

} // namespace pademu
