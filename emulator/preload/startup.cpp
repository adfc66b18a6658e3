// Start-up of the preloaded emulator (libpademu.so only), the one constructor: the settings in
// the environment (preload/settings.h) say what to play, where to listen, where to log and
// record. The launcher reads and checks the scenario and opens the log, the recording and
// the control socket itself, and hands their descriptors over; paths alone still work for a
// program started without it. Every setting is taken here, once, before the program's main.
//
// The settings are meant for the pad program, which a wrapper may start: a process that takes
// them hands them on if it execs another program in its place (env, nice, `sh -c 'exec ...'`),
// and a wrapper that starts the program as its child (time, timeout) leaves them to that child.
#include "pademu.h"
#include "control/server.h"
#include "driver/log.h"
#include "driver/node_calls.h"
#include "libc/own_fd.h"
#include "libc/real_calls.h"
#include "preload/handover.h"
#include "preload/recorder.h"
#include "preload/settings.h"
#include "scenario/clock.h"
#include "scenario/commands.h"
#include "scenario/replay_speed.h"
#include "scenario/shot.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using pademu::setting;
using pademu::setting_name;
namespace preload = pademu::preload;

// Taken from the environment and removed from it, so that programs this one starts do not
// play the scenario again or fight over the socket; they still get the emulator.
std::optional<std::string> take_env(setting id) {
    const char* value = getenv(setting_name(id));
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text = value;
    unsetenv(setting_name(id));
    return text;
}

// A setting that cannot be used ends the program before its main: it would otherwise run
// without what it was asked to run with.
[[noreturn]] void bad_setting(const std::string& message) {
    fprintf(stderr, "pademu: %s\n", message.c_str());
    _exit(pademu::k_bad_setting_status);
}

// A descriptor setting, taken: its number, checked, and a spare of it kept to hand on.
std::optional<int> take_descriptor(setting id) {
    const std::optional<std::string> value = take_env(id);
    if (!value) {
        return std::nullopt;
    }
    std::string error;
    const std::optional<int> fd = pademu::handed_descriptor(id, *value, error);
    if (!fd) {
        bad_setting(error);
    }
    preload::hand_on_descriptor(id, *fd);
    return fd;
}

// A plain setting, taken and kept to hand on.
std::optional<std::string> take_value(setting id) {
    std::optional<std::string> value = take_env(id);
    if (value) {
        preload::hand_on(id, *value);
    }
    return value && !value->empty() ? value : std::nullopt;
}

// The first failure ends the whole run; the failure text is said once.
[[noreturn]] void fail_run(const std::string& message) {
    static std::atomic<bool> failing{false};
    if (failing.exchange(true)) {
        for (;;) {
            pause(); // the thread that failed first is ending the process
        }
    }
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stdout);
    pademu::detail::end_control_servers(pademu::k_scenario_failed_status);
    _exit(pademu::k_scenario_failed_status);
}

void take_log() {
    const std::optional<int> handed = take_descriptor(setting::log_fd);
    const std::optional<std::string> path = take_value(setting::log);
    int fd = -1;
    if (handed) {
        fd = *handed;
        int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
        if (mode != O_WRONLY && mode != O_RDWR) {
            bad_setting(std::string(setting_name(setting::log_fd)) + "=" + std::to_string(fd) +
                        " is not open for writing");
        }
    } else if (path) {
        // Never through a symbolic link, which another user may have planted.
        fd = pademu::detail::real().open(
            path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) {
            bad_setting("cannot write log " + *path + ": " + strerror(errno));
        }
    } else {
        return;
    }
    std::optional<pademu::detail::own_fd> own = pademu::detail::adopt_descriptor(fd);
    if (!own) {
        bad_setting(std::string("cannot keep the log open: ") + strerror(errno));
    }
    pademu::detail::set_log_file(own->fd);
}

void take_control() {
    const std::optional<int> handed = take_descriptor(setting::control_fd);
    const std::string path = take_value(setting::control).value_or("");
    if (handed) {
        std::string error;
        if (!pademu::detail::serve_control_socket(*handed, path, error)) {
            bad_setting(std::string(setting_name(setting::control_fd)) + ": " + error);
        }
    } else if (std::string error;
               !path.empty() && !pademu::detail::start_control_server(path, error)) {
        bad_setting(error);
    }
}

void take_recording() {
    if (const std::optional<int> fd = take_descriptor(setting::record_fd)) {
        std::optional<pademu::detail::own_fd> own = pademu::detail::adopt_descriptor(*fd);
        if (!own) {
            bad_setting(std::string("cannot keep the recording open: ") + strerror(errno));
        }
        pademu::detail::record_to(*own);
    }
}

void take_speed() {
    const std::optional<std::string> speed = take_value(setting::speed);
    if (!speed) {
        return;
    }
    char* end = nullptr;
    const double factor = strtod(speed->c_str(), &end);
    // The launcher's range.
    if (*end != '\0' || !(factor >= pademu::k_slowest_speed && factor <= pademu::k_fastest_speed)) {
        bad_setting(std::string(setting_name(setting::speed)) + "=" + *speed +
                    ": give a factor from 0.01 to 100");
    }
    pademu::detail::set_scenario_speed(factor);
}

void take_timing() {
    if (const std::optional<std::string> timing = take_value(setting::timing)) {
        int port = 0;
        std::string error = pademu::run_command("timing " + *timing, port);
        if (!error.empty()) {
            bad_setting(std::string(setting_name(setting::timing)) + ": " + error);
        }
    }
}

// The process that plays the scenario; a forked child that ends with exit() runs the same
// at-exit check, yet the expectations are the parent's.
pid_t g_scenario_process = 0;

// Whatever the program did or did not touch, every expectation of its scenario not yet
// played is judged against what the driver holds as it ends.
void finish_scenario_at_exit() {
    if (getpid() != g_scenario_process) {
        return;
    }
    std::string error = pademu::detail::finish_scenario();
    if (!error.empty()) {
        fail_run(error);
    }
}

// The scenario's text: the checked copy the launcher hands over, or, by hand, a file read
// and checked now; its descriptor, kept by the emulator.
std::optional<pademu::detail::own_fd> scenario_text(std::string& name) {
    const std::optional<int> handed = take_descriptor(setting::scenario_fd);
    const std::optional<std::string> given_name = take_value(setting::scenario_name);
    const std::optional<std::string> path = take_value(setting::scenario);
    int fd = -1;
    if (handed) {
        fd = *handed;
        name = given_name.value_or("scenario");
    } else if (path) {
        std::string error;
        const std::optional<int> opened = pademu::open_scenario(*path, error);
        if (!opened) {
            bad_setting(error);
        }
        const pademu::check_outcome checked = pademu::check_scenario_text(
            *opened, *path,
            [](const std::string& e) { fprintf(stderr, "pademu: %s\n", e.c_str()); },
            [](const std::string&) {});
        if (!checked.failure.empty()) {
            bad_setting(checked.failure);
        }
        if (checked.bad_lines > 0) {
            _exit(pademu::k_bad_setting_status);
        }
        fd = *opened;
        name = *path;
    } else {
        return std::nullopt;
    }
    std::optional<pademu::detail::own_fd> own = pademu::detail::adopt_descriptor(fd);
    if (!own) {
        bad_setting(std::string("cannot keep the scenario open: ") + strerror(errno));
    }
    return own;
}

void take_scenario() {
    std::string name;
    const std::optional<pademu::detail::own_fd> text = scenario_text(name);
    if (!text) {
        return;
    }
    // Begun now, so that the program's end judges the expectations even if it never makes
    // the request that starts the scenario's clock.
    pademu::detail::begin_scenario(text->fd, name);
    g_scenario_process = getpid();
    atexit(finish_scenario_at_exit);
    // What the scenario holds from its start, the program finds at its first read.
    const std::string leading = pademu::detail::play_leading_steps();
    if (!leading.empty()) {
        fail_run(leading);
    }
    std::thread([] {
        pademu::detail::block_signals_in_this_thread();
        // Steps count from the program's first read or request on port 0's node, which the
        // program may well have made before this thread runs: the clock has its time. A first
        // request made between the look and the wait is seen at the next look.
        std::optional<std::chrono::steady_clock::time_point> start;
        while (!(start = pademu::detail::scenario_clock_start())) {
            pademu::detail::wait_for_requests(0, 1, 20);
        }
        std::string error = pademu::detail::play_begun_scenario(*start);
        if (!error.empty()) {
            fail_run(error);
        }
    }).detach();
}

// What this process does with the settings in its environment.
enum class role {
    take, // the pad program (or a wrapper that will exec it, and hands them on)
    hold, // a wrapper that starts the pad program as its child: the child takes them
    drop, // another process under such a wrapper: not meant for it
};

// Wrappers that run the program they are given as their child, and wait for it.
bool starts_its_program_as_a_child() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return false;
    }
    self[n] = '\0';
    const char* base = strrchr(self, '/');
    base = base != nullptr ? base + 1 : self;
    for (const char* wrapper : {"time", "timeout"}) {
        if (strcmp(base, wrapper) == 0) {
            return true;
        }
    }
    return false;
}

bool any_setting() {
    for (const pademu::setting_entry& e : pademu::k_settings) {
        if (getenv(e.name) != nullptr) {
            return true;
        }
    }
    return false;
}

role role_of_this_process() {
    const char* holder = getenv(setting_name(setting::holder));
    if (holder != nullptr) {
        char* end = nullptr;
        const long pid = strtol(holder, &end, 10);
        const bool child = strcmp(end, " child") == 0;
        const bool mine = child ? pid == getppid() : *end == '\0' && pid == getpid();
        if (!mine) {
            return role::drop;
        }
    }
    if (starts_its_program_as_a_child()) {
        setenv(setting_name(setting::holder), (std::to_string(getpid()) + " child").c_str(), 1);
        return role::hold;
    }
    return role::take;
}

// Settings that were meant for another process go, with their descriptors: the launcher's,
// never the program's own 0-2.
void drop_settings() {
    for (const pademu::setting_entry& e : pademu::k_settings) {
        const char* value = getenv(e.name);
        std::string error;
        if (value != nullptr && e.descriptor) {
            if (const std::optional<int> fd = pademu::handed_descriptor(e.id, value, error)) {
                pademu::detail::real().close(*fd);
            }
        }
        unsetenv(e.name);
    }
}

__attribute__((constructor)) void pademu_start() {
    pademu::set_logging(false); // a long run would pile up the log in memory
    if (!any_setting()) {
        return;
    }
    switch (role_of_this_process()) {
    case role::hold:
        return;
    case role::drop:
        drop_settings();
        return;
    case role::take:
        break;
    }
    unsetenv(setting_name(setting::holder));
    // The shot command's environment is this one without the settings.
    pademu::detail::take_shot_settings();
    take_value(setting::shot_command);
    take_log();
    take_timing();
    take_speed();
    take_recording();
    take_control();
    take_scenario();
}

} // namespace
