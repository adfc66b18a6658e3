// The emulator's text side: names, profiles, log lines and the command language that
// scenario files and the control socket speak.
#include "pademu.h"
#include "pademu_internal.h"

#include "ps2pad_driver.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace pademu {
namespace {

struct button_name {
    const char* name;
    uint16_t bit;
    int pressure; // index of its pressure byte, -1 if it has none
};

const button_name k_buttons[] = {
    {"right", right, 0},
    {"left", left, 1},
    {"up", up, 2},
    {"down", down, 3},
    {"triangle", triangle, 4},
    {"circle", circle, 5},
    {"cross", cross, 6},
    {"square", square, 7},
    {"l1", l1, 8},
    {"r1", r1, 9},
    {"l2", l2, 10},
    {"r2", r2, 11},
    {"select", select, -1},
    {"start", start, -1},
    {"l3", l3, -1},
    {"r3", r3, -1},
};

struct code_name {
    uint32_t code;
    const char* name;
};

const code_name k_codes[] = {
    {PADREQ_PRESSURE_INFO, "PRESSURE_INFO"},   {PADREQ_ENTER_PRESSURE, "ENTER_PRESSURE"},
    {PADREQ_EXIT_PRESSURE, "EXIT_PRESSURE"},   {PADREQ_REQUEST_STATE, "REQUEST_STATE"},
    {PADREQ_PORT_STATE, "PORT_STATE"},         {PADREQ_ACTUATOR_INFO, "ACTUATOR_INFO"},
    {PADREQ_MODE_INFO, "MODE_INFO"},           {PADREQ_SET_MODE, "SET_MODE"},
    {PADREQ_ACTUATOR_ALIGN, "ACTUATOR_ALIGN"}, {PADREQ_SET_ACTUATORS, "SET_ACTUATORS"},
    {PADREQ_PAD_COUNT, "PAD_COUNT"},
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

bool parse_int(const std::string& text, long lo, long hi, long& out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

std::vector<std::string> words_of(const std::string& line) {
    std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

bool buttons_of(const std::vector<std::string>& words, size_t from, uint16_t& mask,
                std::string& error) {
    mask = 0;
    for (size_t i = from; i < words.size(); ++i) {
        uint16_t bit = button_by_name(words[i]);
        if (bit == 0) {
            error = "unknown button '" + words[i] + "'";
            return false;
        }
        mask = static_cast<uint16_t>(mask | bit);
    }
    return true;
}

std::string status_text(int port) {
    pad_view v = view(port);
    char text[256];
    snprintf(text, sizeof text,
             "port %d connected %d mode %d offset %d locked %d pressure %d buttons 0x%04x "
             "sticks %u %u %u %u motors %d %d stalled %d reads %llu",
             port, v.connected ? 1 : 0, v.mode_id, v.mode_offset, v.mode_locked ? 1 : 0,
             v.pressure_mode ? 1 : 0, v.pressed, v.sticks[2], v.sticks[3], v.sticks[0], v.sticks[1],
             v.small_motor, v.large_motor, v.stalled ? 1 : 0,
             static_cast<unsigned long long>(v.reads));
    return text;
}

// Lets a polling program catch up with a change: three more reads or requests on the port
// (a read, its finish wait, and the next pass's read) mean the pass that saw the change is
// over; then a moment for the display to show it.
bool settle(int port) {
    bool seen = detail::wait_for_requests(port, 3, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return seen;
}

// Runs $PADEMU_SHOT_COMMAND NAME, without the emulator preloaded into it.
void run_shot_command(const std::string& name) {
    const char* command = getenv("PADEMU_SHOT_COMMAND");
    if (command == nullptr || *command == '\0') {
        return;
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "PADEMU_", 7) != 0) {
            env_strings.push_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) {
        envp.push_back(&s[0]);
    }
    envp.push_back(nullptr);
    std::string script = std::string(command) + " \"$1\"";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "pademu-shot", name.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), envp.data()) ==
        0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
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

uint16_t button_by_name(const std::string& name) {
    for (const button_name& b : k_buttons) {
        if (name == b.name) {
            return b.bit;
        }
    }
    return 0;
}

int pressure_index(uint16_t button_bit) {
    for (const button_name& b : k_buttons) {
        if (b.bit == button_bit) {
            return b.pressure;
        }
    }
    return -1;
}

pad_profile dualshock2() {
    pad_profile p;
    p.modes = {4, 7};
    p.mode_offset = 0;
    p.pressure_supported = true;
    // Per actuator: function, sub-function, size (0 on/off, 1 levels), current in mA.
    p.actuators = {{{1, 1, 0, 54}}, {{1, 2, 1, 114}}};
    return p;
}

pad_profile digital_pad() {
    pad_profile p;
    p.modes = {4};
    return p;
}

pad_profile analog_pad() {
    pad_profile p;
    p.modes = {4, 5};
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
        const char* name = "?";
        for (const code_name& c : k_codes) {
            if (c.code == r.code) {
                name = c.name;
            }
        }
        snprintf(head, sizeof head, " 0x%08x %s", r.code, name);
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

// With `dry` set, only checks the line.
static std::string execute(const std::string& line, int& port, std::string* reply, bool dry) {
    std::vector<std::string> w = words_of(line);
    if (w.empty()) {
        return "";
    }
    const std::string& verb = w[0];
    long a = 0, b = 0;
    std::string error;
    uint16_t mask = 0;

    if (verb == "wait" && w.size() == 2 && parse_int(w[1], 0, 3600000, a)) {
        if (!dry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(a));
        }
    } else if (verb == "port" && w.size() == 2 && parse_int(w[1], 0, 1, a)) {
        port = static_cast<int>(a);
    } else if ((verb == "press" || verb == "release" || verb == "buttons") && w.size() >= 2) {
        if (verb != "press" && w.size() == 2 && (w[1] == "all" || w[1] == "none")) {
            mask = 0;
        } else if (!buttons_of(w, 1, mask, error)) {
            return error;
        }
        if (dry) {
            return "";
        }
        if (verb != "press" && mask == 0) {
            set_buttons(port, 0);
        } else if (verb == "press") {
            press(port, mask);
        } else if (verb == "release") {
            release(port, mask);
        } else {
            set_buttons(port, mask);
        }
    } else if (verb == "stick" && w.size() == 4 && (w[1] == "left" || w[1] == "right") &&
               parse_int(w[2], 0, 255, a) && parse_int(w[3], 0, 255, b)) {
        if (!dry) {
            set_stick(port, w[1] == "left" ? 1 : 2, static_cast<uint8_t>(a),
                      static_cast<uint8_t>(b));
        }
    } else if (verb == "pressure" && w.size() == 3 && parse_int(w[2], 0, 255, a)) {
        int index = pressure_index(button_by_name(w[1]));
        if (index < 0) {
            return "no pressure byte for '" + w[1] + "'";
        }
        if (!dry) {
            set_pressure(port, index, static_cast<uint8_t>(a));
        }
    } else if (verb == "plug" && w.size() <= 2) {
        pad_profile profile = dualshock2();
        if (w.size() == 2 && !profile_by_name(w[1], profile)) {
            return "unknown pad '" + w[1] + "' (dualshock2, analog, digital)";
        }
        if (!dry) {
            plug(port, profile);
        }
    } else if (verb == "unplug" && w.size() == 1) {
        if (!dry) {
            unplug(port);
        }
    } else if (verb == "pads" && w.size() == 2 && parse_int(w[1], -2147483647L, 2147483647L, a)) {
        if (!dry) {
            set_pad_count(static_cast<int32_t>(a));
        }
    } else if (verb == "timing" && w.size() == 3 && parse_int(w[1], 0, 1000000, a) &&
               parse_int(w[2], 0, 1000000, b)) {
        if (!dry) {
            set_timing(static_cast<int>(a), static_cast<int>(b));
        }
    } else if (verb == "header" && w.size() == 3 && parse_int(w[1], 0, 255, a) &&
               parse_int(w[2], 0, 255, b)) {
        if (!dry) {
            set_frame_header(port, static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        }
    } else if (verb == "sync" && w.size() == 1) {
        if (!dry && !settle(port)) {
            return "no requests from the program on port " + std::to_string(port) + " for 2 s";
        }
    } else if (verb == "shot" && w.size() == 2) {
        if (!dry) {
            settle(port);
            run_shot_command(w[1]);
        }
    } else if (verb == "stall" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        if (!dry) {
            stall(port, w[1] == "on");
        }
    } else if (verb == "status" && w.size() == 1) {
        if (!dry && reply != nullptr) {
            *reply = status_text(port);
        }
    } else {
        return "cannot read '" + line + "'";
    }
    return "";
}

std::string run_command(const std::string& line, int& port, std::string* reply) {
    return execute(line, port, reply, false);
}

namespace {

std::string run_lines(const std::string& path, bool dry) {
    std::ifstream in(path);
    if (!in) {
        return path + ": cannot open";
    }
    int port = 0;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string error = execute(line, port, nullptr, dry);
        if (!error.empty()) {
            return path + ":" + std::to_string(number) + ": " + error;
        }
    }
    return "";
}

} // namespace

std::string check_scenario(const std::string& path) {
    return run_lines(path, true);
}

std::string play_scenario(const std::string& path) {
    // The whole file is checked before its first step is played.
    std::string error = check_scenario(path);
    return error.empty() ? run_lines(path, false) : error;
}

} // namespace pademu
