// The command language that scenario files and the control socket speak: one table of
// commands, each read by one parser whether a file is only checked or played.
#include "pademu_script.h"

#include "pademu.h"
#include "pademu_changes.h"
#include "pademu_internal.h"
#include "pademu_scenario_clock.h"
#include "pademu_shot.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu {
namespace {

// Decimal, or hexadecimal after 0x; a leading 0 is not octal.
bool parse_int(const std::string& text, long lo, long hi, long& out) {
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    int base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        at += 2;
        base = 16;
    }
    if (at >= text.size() || !isxdigit(static_cast<unsigned char>(text[at]))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str() + at, &end, base);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    v = text[0] == '-' ? -v : v;
    if (v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

using words = std::vector<std::string>;

// Words are separated by spaces and tabs; a line may end in \r\n.
words words_of(const std::string& line) {
    std::string text = line.substr(0, line.find('#'));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    words found;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = text.find_first_of(" \t", at);
        found.push_back(text.substr(at, end - at));
        at = end;
    }
    return found;
}

using detail::quoted;

// The buttons named; "" or the name it does not know.
std::string buttons_of(const words& names, uint16_t& mask) {
    mask = 0;
    for (const std::string& name : names) {
        uint16_t bit = button_by_name(name);
        if (bit == 0) {
            return "unknown button " + quoted(name);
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
    detail::resume_scenario_time(); // the waits after it count from here
    return seen;
}

// A line's arguments once read; each command uses the fields it needs.
struct arguments {
    long a = 0;
    long b = 0;
    uint16_t buttons = 0;
    bool every = false; // "release all", "buttons none": no button held
    pad_profile profile;
    std::string name;
    std::optional<long> within; // expect: how long it may wait, in ms
    bool at_end = false;        // expect: checked once, as the program ends, without waiting
};

// How a line is taken: checked only, played, or (at the program's end) only its
// expectation checked.
enum class pass { check, play, at_end };

struct command {
    const char* verb;
    const char* usage; // as the reference (emulator/README.md) heads the command
    size_t min_args;
    size_t max_args;
    bool context; // changes only the port the lines act on, so a check follows it too
    bool expectation;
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

// An expectation, read into the text that says it ("motors 0 255"), which is compared with the
// same text made from what the driver holds.
std::string parse_expectation(const words& given, arguments& out) {
    words args = given;
    if (args.size() >= 2 && args[args.size() - 2] == "within") {
        long ms = 0;
        if (!parse_int(args.back(), 0, 3600000, ms)) {
            return "expect: within MS must be 0-3600000";
        }
        out.within = ms;
        args.resize(args.size() - 2);
    }
    const std::string& what = args[0];
    out.name = what;
    if (what == "mode" && args.size() == 2) {
        int32_t id = 0;
        if (!mode_by_name(args[1], id)) {
            return "expect: mode digital, analog or dualshock, not " + quoted(args[1]);
        }
        out.a = id;
    } else if ((what == "pressure" || what == "locked") && args.size() == 2) {
        const char* yes = what == "pressure" ? "on" : "yes";
        const char* no = what == "pressure" ? "off" : "no";
        if (args[1] != yes && args[1] != no) {
            return "expect: " + what + " " + yes + " or " + no + ", not " + quoted(args[1]);
        }
        out.a = args[1] == yes ? 1 : 0;
    } else if (what == "motors" && args.size() == 3) {
        if (!parse_int(args[1], 0, 255, out.a) || !parse_int(args[2], 0, 255, out.b)) {
            return "expect: motors A B, each 0-255";
        }
    } else if (what == "mode" || what == "pressure" || what == "locked" || what == "motors") {
        return "expect: expected 'expect " + what + (what == "motors" ? " A B" : " VALUE") +
               " [within MS]'";
    } else {
        return "expect: mode, pressure, locked or motors, not " + quoted(what);
    }
    return "";
}

// The expectation's kind as the driver holds it, in the words of the expectation.
std::string held_as(const std::string& what, const pad_view& v) {
    if (what == "mode") {
        return "mode " + mode_name(v.mode_id);
    }
    if (what == "pressure") {
        return std::string("pressure ") + (v.pressure_mode ? "on" : "off");
    }
    if (what == "locked") {
        return std::string("locked ") + (v.mode_locked ? "yes" : "no");
    }
    // The data bytes 0 and 1 of the program's last actuator output.
    return "motors " + std::to_string(v.output[0]) + " " + std::to_string(v.output[1]);
}

std::string wanted_as(const arguments& in) {
    if (in.name == "mode") {
        return "mode " + mode_name(static_cast<int32_t>(in.a));
    }
    if (in.name == "pressure") {
        return std::string("pressure ") + (in.a == 1 ? "on" : "off");
    }
    if (in.name == "locked") {
        return std::string("locked ") + (in.a == 1 ? "yes" : "no");
    }
    return "motors " + std::to_string(in.a) + " " + std::to_string(in.b);
}

// Holds, or waits up to `within` for it to hold, woken by each change of the driver.
std::string check_expectation(const arguments& in, int& port, std::string*) {
    const std::string wanted = wanted_as(in);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(in.at_end ? 0 : in.within.value_or(0));
    for (;;) {
        const uint64_t seen = detail::change_count();
        const pad_view v = view(port);
        const std::string held =
            v.connected ? held_as(in.name, v) : "no pad on port " + std::to_string(port);
        if (held == wanted) {
            if (in.within) {
                detail::resume_scenario_time(); // it took a time of its own
            }
            return "";
        }
        if (std::chrono::steady_clock::now() >= deadline ||
            !detail::wait_for_change(seen, deadline)) {
            if (detail::change_count() != seen) {
                continue; // changed as the time ran out: look once more
            }
            std::string within =
                in.within ? " within " + std::to_string(*in.within) + " ms" : std::string();
            detail::resume_scenario_time();
            return "expected " + wanted + within + ", the driver holds " + held;
        }
    }
}

const command k_commands[] = {
    {"wait", "wait MS", 1, 1, false, false,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 3600000, out.a) ? "" : "wait: MS must be 0-3600000";
     },
     [](const arguments& in, int&, std::string*) -> std::string {
         detail::scenario_wait(in.a);
         return "";
     }},
    {"port", "port 0|1", 1, 1, true, false,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 1, out.a) ? "" : "port: must be 0 or 1";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         port = static_cast<int>(in.a);
         return "";
     }},
    {"press", "press NAME...", 1, k_any, false, false, parse_buttons,
     [](const arguments& in, int& port, std::string*) -> std::string {
         press(port, in.buttons);
         return "";
     }},
    {"release", "release NAME...|all", 1, k_any, false, false, parse_buttons_or_every,
     [](const arguments& in, int& port, std::string*) -> std::string {
         if (in.every) {
             set_buttons(port, 0);
         } else {
             release(port, in.buttons);
         }
         return "";
     }},
    {"buttons", "buttons NAME...|none", 1, k_any, false, false, parse_buttons_or_every,
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_buttons(port, in.every ? 0 : in.buttons);
         return "";
     }},
    {"stick", "stick left|right X Y", 3, 3, false, false,
     [](const words& args, arguments& out) -> std::string {
         if (args[0] != "left" && args[0] != "right") {
             return "stick: the stick must be left or right, not " + quoted(args[0]);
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
    {"pressure", "pressure NAME VALUE", 2, 2, false, false,
     [](const words& args, arguments& out) -> std::string {
         if (!parse_int(args[1], 0, 255, out.b)) {
             return "pressure: VALUE must be 0-255";
         }
         out.a = pressure_index(button_by_name(args[0]));
         return out.a < 0 ? "no pressure byte for " + quoted(args[0]) : "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_pressure(port, static_cast<int>(in.a), static_cast<uint8_t>(in.b));
         return "";
     }},
    {"plug", "plug [dualshock2|analog|digital]", 0, 1, false, false,
     [](const words& args, arguments& out) -> std::string {
         out.profile = dualshock2();
         if (args.size() == 1 && !profile_by_name(args[0], out.profile)) {
             return "unknown pad " + quoted(args[0]) + " (dualshock2, analog, digital)";
         }
         return "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         plug(port, in.profile);
         return "";
     }},
    {"unplug", "unplug", 0, 0, false, false, no_arguments,
     [](const arguments&, int& port, std::string*) -> std::string {
         unplug(port);
         return "";
     }},
    {"pads", "pads N", 1, 1, false, false,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], -2147483647L, 2147483647L, out.a)
                    ? ""
                    : "pads: N must be -2147483647-2147483647";
     },
     [](const arguments& in, int&, std::string*) -> std::string {
         set_pad_count(static_cast<int32_t>(in.a));
         return "";
     }},
    {"timing", "timing R B", 2, 2, false, false,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 1000000, out.a) && parse_int(args[1], 0, 1000000, out.b)
                    ? ""
                    : "timing: R and B must be 0-1000000";
     },
     [](const arguments& in, int&, std::string*) -> std::string {
         set_timing(static_cast<int>(in.a), static_cast<int>(in.b));
         return "";
     }},
    {"header", "header B0 B1", 2, 2, false, false,
     [](const words& args, arguments& out) -> std::string {
         return parse_int(args[0], 0, 255, out.a) && parse_int(args[1], 0, 255, out.b)
                    ? ""
                    : "header: B0 and B1 must be 0-255";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         set_frame_header(port, static_cast<uint8_t>(in.a), static_cast<uint8_t>(in.b));
         return "";
     }},
    {"stall", "stall on|off", 1, 1, false, false,
     [](const words& args, arguments& out) -> std::string {
         if (args[0] != "on" && args[0] != "off") {
             return "stall: on or off, not " + quoted(args[0]);
         }
         out.a = args[0] == "on" ? 1 : 0;
         return "";
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         stall(port, in.a == 1);
         return "";
     }},
    {"sync", "sync", 0, 0, false, false, no_arguments,
     [](const arguments&, int& port, std::string*) -> std::string {
         return settle(port)
                    ? ""
                    : "no requests from the program on port " + std::to_string(port) + " for 2 s";
     }},
    {"shot", "shot NAME", 1, 1, false, false,
     [](const words& args, arguments& out) -> std::string {
         out.name = args[0];
         return detail::is_shot_name(args[0])
                    ? ""
                    : "shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                      "with '.', not " +
                          quoted(args[0]);
     },
     [](const arguments& in, int& port, std::string*) -> std::string {
         settle(port);
         detail::run_shot_command(in.name);
         return "";
     }},
    {"status", "status", 0, 0, false, false, no_arguments,
     [](const arguments&, int& port, std::string* reply) -> std::string {
         if (reply != nullptr) {
             *reply = status_text(port);
         }
         return "";
     }},
    {"expect", "expect mode|pressure|locked|motors VALUE... [within MS]", 2, 5, false, true,
     parse_expectation, check_expectation},
    // The control server answers it itself; anywhere else it has no channel to report on.
    {"watch", "watch", 0, 0, false, false,
     [](const words&, arguments&) -> std::string { return "watch: only on the control socket"; },
     nullptr},
    // The control server answers it itself: it ties what the connection holds to its life.
    {"lease", "lease", 0, 0, false, false,
     [](const words&, arguments&) -> std::string { return "lease: only on the control socket"; },
     nullptr},
};

// Reads a line and, as `how` says, plays it.
std::string execute(const std::string& line, int& port, std::string* reply, pass how) {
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
        const bool acts = how == pass::play || c.context || (how == pass::at_end && c.expectation);
        if (!error.empty() || !acts) {
            return error;
        }
        parsed.at_end = how == pass::at_end;
        return c.act(parsed, port, reply);
    }
    return "unknown command " + quoted(w[0]);
}

// A line of a scenario file that holds a command.
struct step {
    int number;
    std::string text;
};

// The lines of a regular file; "" or what is wrong.
std::string read_steps(const std::string& path, std::vector<step>& steps) {
    // Not blocking, so that a named pipe cannot hold the open up; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return path + ": cannot open: " + strerror(errno);
    }
    struct stat st {};
    std::string error;
    if (fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = path + ": is a folder, not a scenario file";
    } else if (!S_ISREG(st.st_mode)) {
        error = path + ": is not a regular file";
    }
    std::string text;
    char chunk[4096];
    while (error.empty()) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = path + ": cannot read: " + strerror(errno);
        } else if (n == 0) {
            break;
        } else {
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    detail::real().close(fd);
    if (!error.empty()) {
        return error;
    }
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        ++number;
        if (!words_of(text.substr(at, end - at)).empty()) {
            steps.push_back({number, text.substr(at, end - at)});
        }
        at = end + 1;
    }
    return "";
}

std::string at_line(const std::string& path, const step& s, const std::string& error) {
    return path + ":" + std::to_string(s.number) + ": " + error;
}

std::string check_steps(const std::string& path, const std::vector<step>& steps) {
    int port = 0;
    for (const step& s : steps) {
        std::string error = execute(s.text, port, nullptr, pass::check);
        if (!error.empty()) {
            return at_line(path, s, error);
        }
    }
    return "";
}

// The scenario being played, so that the program's end can check what it has not reached.
struct scenario_run {
    std::mutex mu;
    bool playing = false;
    bool ended = false; // the program is ending: play no further step
    std::string path;
    std::vector<step> steps;
    size_t next = 0; // the step being played, or the next one
    int port = 0;    // the port that step acts on
};

scenario_run& the_run() {
    static scenario_run* run = new scenario_run; // never destroyed: it may play during exit
    return *run;
}

} // namespace

std::string run_command(const std::string& line, int& port, std::string* reply) {
    return execute(line, port, reply, pass::play);
}

namespace detail {

std::vector<std::string> command_usages() {
    std::vector<std::string> usages;
    for (const command& c : k_commands) {
        usages.push_back(c.usage);
    }
    return usages;
}

bool is_watch_line(const std::string& line) {
    const words w = words_of(line);
    return w.size() == 1 && w[0] == "watch";
}

bool is_lease_line(const std::string& line) {
    const words w = words_of(line);
    return w.size() == 1 && w[0] == "lease";
}

std::vector<std::string> command_words(const std::string& line) {
    return words_of(line);
}

std::string quoted(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "'";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (named != nullptr) {
                out += named;
            } else {
                out += "\\x";
                out += digits[u >> 4];
                out += digits[u & 15];
            }
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string finish_scenario() {
    scenario_run& run = the_run();
    std::lock_guard<std::mutex> lock(run.mu);
    if (!run.playing) {
        return "";
    }
    run.ended = true;
    int port = run.port;
    for (size_t i = run.next; i < run.steps.size(); ++i) {
        std::string error = execute(run.steps[i].text, port, nullptr, pass::at_end);
        if (!error.empty()) {
            return at_line(run.path, run.steps[i], error);
        }
    }
    return "";
}

} // namespace detail

std::string check_scenario(const std::string& path) {
    std::vector<step> steps;
    std::string error = read_steps(path, steps);
    return error.empty() ? check_steps(path, steps) : error;
}

std::string play_scenario(const std::string& path) {
    return detail::play_scenario_from(path, std::chrono::steady_clock::now());
}

std::string detail::play_scenario_from(const std::string& path,
                                       std::chrono::steady_clock::time_point start) {
    // The whole file is checked before its first step is played.
    std::vector<step> steps;
    std::string error = read_steps(path, steps);
    error = error.empty() ? check_steps(path, steps) : error;
    if (!error.empty()) {
        return error;
    }
    scenario_run& run = the_run();
    {
        std::lock_guard<std::mutex> lock(run.mu);
        run.playing = true;
        run.ended = false;
        run.path = path;
        run.steps = steps;
        run.next = 0;
        run.port = 0;
    }
    // Its waits keep to deadlines from the start.
    detail::scenario_time paced(start);
    int port = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(run.mu);
            if (run.ended) {
                return ""; // the program's end decides the rest
            }
            run.next = i;
            run.port = port;
        }
        error = execute(steps[i].text, port, nullptr, pass::play);
        if (!error.empty()) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(run.mu);
    run.playing = false;
    return error.empty() ? "" : at_line(path, steps[run.next], error);
}

} // namespace pademu
