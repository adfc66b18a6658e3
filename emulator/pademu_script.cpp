// The command language that scenario files and the control socket speak: one table of
// commands, each read by one parser whether a file is only checked or played.
#include "pademu.h"
#include "pademu_internal.h"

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

// The buttons named; "" or the name it does not know.
std::string buttons_of(const std::vector<std::string>& names, uint16_t& mask) {
    mask = 0;
    for (const std::string& name : names) {
        uint16_t bit = button_by_name(name);
        if (bit == 0) {
            return "unknown button '" + name + "'";
        }
        mask = static_cast<uint16_t>(mask | bit);
    }
    return "";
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

// A line's arguments once read; each command uses the fields it needs.
struct arguments {
    long a = 0;
    long b = 0;
    uint16_t buttons = 0;
    bool every = false; // "release all", "buttons none": no button held
    pad_profile profile;
    std::string name;
};

using words = std::vector<std::string>;

struct command {
    const char* verb;
    const char* usage; // as the reference (emulator/README.md) heads the command
    size_t min_args;
    size_t max_args;
    // Reads the words after the verb; "" or what is expected.
    std::string (*parse)(const words& args, arguments& out);
    // Plays the line on the port; "" or what went wrong.
    std::string (*act)(const arguments& in, int& port, std::string* reply);
};

const size_t k_any = static_cast<size_t>(-1);

std::string no_arguments(const words&, arguments&) {
    return "";
}

std::string parse_buttons(const words& args, arguments& out) {
    return buttons_of(args, out.buttons);
}

// "all" and "none" alike mean no button held.
std::string parse_buttons_or_every(const words& args, arguments& out) {
    if (args.size() == 1 && (args[0] == "all" || args[0] == "none")) {
        out.every = true;
        return "";
    }
    return parse_buttons(args, out);
}

const command k_commands[] = {
    {"wait", "wait MS", 1, 1,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 3600000, out.a) ? "" : "wait: MS must be 0-3600000";
     },
     [](const arguments& in, int&, std::string*) -> std::string {
         std::this_thread::sleep_for(std::chrono::milliseconds(in.a));
         return "";
     }},
    {"port", "port 0|1", 1, 1,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 1, out.a) ? "" : "port: must be 0 or 1";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         port = static_cast<int>(in.a);
         return "";
     }},
    {"press", "press NAME...", 1, k_any, parse_buttons,
     [](const arguments& in, int& port, std::string*) -> std::string {
         press(port, in.buttons);
         return "";
     }},
    {"release", "release NAME...|all", 1, k_any, parse_buttons_or_every,
     [](const arguments& in, int& port, std::string*) -> std::string {
         if (in.every) {
             set_buttons(port, 0);
         } else {
             release(port, in.buttons);
         }
         return "";
     }},
    {"buttons", "buttons NAME...|none", 1, k_any, parse_buttons_or_every,
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_buttons(port, in.every ? 0 : in.buttons);
         return "";
     }},
    {"stick", "stick left|right X Y", 3, 3,
     [](const words& args, arguments& out) -> std::string {
         if (args[0] != "left" && args[0] != "right") {
             return "stick: the stick must be left or right, not '" + args[0] + "'";
         }
         out.name = args[0];
         if (!parse_int(args[1], 0, 255, out.a) || !parse_int(args[2], 0, 255, out.b)) {
             return "stick: X and Y must be 0-255";
         }
         return "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_stick(port, in.name == "left" ? 1 : 2, static_cast<uint8_t>(in.a),
                   static_cast<uint8_t>(in.b));
         return "";
     }},
    {"pressure", "pressure NAME VALUE", 2, 2,
     [](const words& args, arguments& out) -> std::string {
         if (!parse_int(args[1], 0, 255, out.b)) {
             return "pressure: VALUE must be 0-255";
         }
         out.a = pressure_index(button_by_name(args[0]));
         return out.a < 0 ? "no pressure byte for '" + args[0] + "'" : "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_pressure(port, static_cast<int>(in.a), static_cast<uint8_t>(in.b));
         return "";
     }},
    {"plug", "plug [dualshock2|analog|digital]", 0, 1,
     [](const words& args, arguments& out) -> std::string {
         out.profile = dualshock2();
         if (args.size() == 1 && !profile_by_name(args[0], out.profile)) {
             return "unknown pad '" + args[0] + "' (dualshock2, analog, digital)";
         }
         return "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         plug(port, in.profile);
         return "";
     }},
    {"unplug", "unplug", 0, 0, no_arguments,
     [](const arguments&, int& port, std::string*) -> std::string {
         unplug(port);
         return "";
     }},
    {"pads", "pads N", 1, 1,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], -2147483647L, 2147483647L, out.a)
                    ? ""
                    : "pads: N must be -2147483647-2147483647";
     },
     [](const arguments& in, int&, std::string*) -> std::string {
         set_pad_count(static_cast<int32_t>(in.a));
         return "";
     }},
    {"timing", "timing R B", 2, 2,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 1000000, out.a) && parse_int(args[1], 0, 1000000, out.b)
                    ? ""
                    : "timing: R and B must be 0-1000000";
     },
     [](const arguments& in, int&, std::string*) -> std::string {
         set_timing(static_cast<int>(in.a), static_cast<int>(in.b));
         return "";
     }},
    {"header", "header B0 B1", 2, 2,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 255, out.a) && parse_int(args[1], 0, 255, out.b)
                    ? ""
                    : "header: B0 and B1 must be 0-255";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_frame_header(port, static_cast<uint8_t>(in.a), static_cast<uint8_t>(in.b));
         return "";
     }},
    {"stall", "stall on|off", 1, 1,
     [](const words& args, arguments& out) -> std::string {
         if (args[0] != "on" && args[0] != "off") {
             return "stall: on or off, not '" + args[0] + "'";
         }
         out.a = args[0] == "on" ? 1 : 0;
         return "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         stall(port, in.a == 1);
         return "";
     }},
    {"sync", "sync", 0, 0, no_arguments,
     [](const arguments&, int& port, std::string*) -> std::string {
         return settle(port)
                    ? ""
                    : "no requests from the program on port " + std::to_string(port) + " for 2 s";
     }},
    {"shot", "shot NAME", 1, 1,
     [](const words& args, arguments& out) -> std::string {
         out.name = args[0];
         return "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         settle(port);
         run_shot_command(in.name);
         return "";
     }},
    {"status", "status", 0, 0, no_arguments,
     [](const arguments&, int& port, std::string* reply) -> std::string {
         if (reply != nullptr) {
             *reply = status_text(port);
         }
         return "";
     }},
};

// Reads a line and, unless `dry`, plays it.
std::string execute(const std::string& line, int& port, std::string* reply, bool dry) {
    words w = words_of(line);
    if (w.empty()) {
        return "";
    }
    for (const command& c : k_commands) {
        if (w[0] != c.verb) {
            continue;
        }
        const words args(w.begin() + 1, w.end());
        if (args.size() < c.min_args || args.size() > c.max_args) {
            return std::string(c.verb) + ": expected '" + c.usage + "'";
        }
        arguments parsed;
        std::string error = c.parse(args, parsed);
        if (!error.empty() || dry) {
            return error;
        }
        return c.act(parsed, port, reply);
    }
    return "unknown command '" + w[0] + "'";
}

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

std::string run_command(const std::string& line, int& port, std::string* reply) {
    return execute(line, port, reply, false);
}

namespace detail {

std::vector<std::string> command_usages() {
    std::vector<std::string> usages;
    for (const command& c : k_commands) {
        usages.push_back(c.usage);
    }
    return usages;
}

} // namespace detail

std::string check_scenario(const std::string& path) {
    return run_lines(path, true);
}

std::string play_scenario(const std::string& path) {
    // The whole file is checked before its first step is played.
    std::string error = check_scenario(path);
    return error.empty() ? run_lines(path, false) : error;
}

} // namespace pademu
