// Start-up of the preloaded emulator (libpademu.so only): the environment says what to play,
// where to listen and where to log. The launcher opens the log and the control socket itself
// and hands their descriptors over; the paths alone still work for a program started without
// it. Every setting is taken here, once, before the program's main runs.
#include "pademu.h"
#include "control/server.h"
#include "libc/real_calls.h"
#include "driver/node_calls.h"
#include "driver/log.h"
#include "libc/own_fd.h"
#include "scenario/clock.h"
#include "scenario/commands.h"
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

// The exit status when a setting cannot be used, as the launcher's own.
const int k_bad_setting_status = 1;

// Taken from the environment and removed from it, so that programs this one starts do not
// play the scenario again or fight over the socket; they still get the emulator.
std::string take_env(const char* name) {
    const char* value = getenv(name);
    std::string text = value != nullptr ? value : "";
    unsetenv(name);
    return text;
}

// A setting that cannot be used ends the program before its main: it would otherwise run
// without what it was asked to run with.
[[noreturn]] void bad_setting(const std::string& message) {
    fprintf(stderr, "pademu: %s\n", message.c_str());
    _exit(k_bad_setting_status);
}

std::optional<int> descriptor_in(const char* name, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
        n > 1 << 20 || fcntl(static_cast<int>(n), F_GETFD) < 0) {
        bad_setting(std::string(name) + "=" + text + " is no open descriptor");
    }
    return static_cast<int>(n);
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
    pademu::detail::end_control_servers(pademu::detail::k_scenario_failed_status);
    _exit(pademu::detail::k_scenario_failed_status);
}

void take_log() {
    const std::string handed = take_env("PADEMU_LOG_FD");
    const std::string path = take_env("PADEMU_LOG");
    int fd = -1;
    if (!handed.empty()) {
        fd = *descriptor_in("PADEMU_LOG_FD", handed);
        int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
        if (mode != O_WRONLY && mode != O_RDWR) {
            bad_setting("PADEMU_LOG_FD=" + handed + " is not open for writing");
        }
    } else if (!path.empty()) {
        // Never through a symbolic link, which another user may have planted.
        fd = pademu::detail::real().open(
            path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) {
            bad_setting("cannot write log " + path + ": " + strerror(errno));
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
    const std::string handed = take_env("PADEMU_CONTROL_FD");
    const std::string path = take_env("PADEMU_CONTROL");
    if (!handed.empty()) {
        std::string error;
        if (!pademu::detail::serve_control_socket(*descriptor_in("PADEMU_CONTROL_FD", handed), path,
                                                  error)) {
            bad_setting("PADEMU_CONTROL_FD: " + error);
        }
    } else if (std::string error;
               !path.empty() && !pademu::detail::start_control_server(path, error)) {
        bad_setting(error);
    }
}

// The process that plays the scenario; a forked child that ends with exit() runs the same
// at-exit check, yet the expectations are the parent's.
pid_t g_scenario_process = 0;

// A program that ends while its scenario plays: what the scenario still expects is checked
// against what the driver holds at the end.
void finish_scenario_at_exit() {
    if (getpid() != g_scenario_process) {
        return;
    }
    std::string error = pademu::detail::finish_scenario();
    if (!error.empty()) {
        fail_run(error);
    }
}

void take_scenario() {
    const std::string scenario = take_env("PADEMU_SCENARIO");
    if (scenario.empty()) {
        return;
    }
    std::string error = pademu::check_scenario(scenario);
    if (!error.empty()) {
        bad_setting(error);
    }
    g_scenario_process = getpid();
    atexit(finish_scenario_at_exit);
    std::thread([scenario] {
        pademu::detail::block_signals_in_this_thread();
        // Steps count from the program's first read or request on port 0's node, which the
        // program may well have made before this thread runs: the clock has its time. A first
        // request made between the look and the wait is seen at the next look.
        std::optional<std::chrono::steady_clock::time_point> start;
        while (!(start = pademu::detail::scenario_clock_start())) {
            pademu::detail::wait_for_requests(0, 1, 20);
        }
        std::string error = pademu::detail::play_scenario_from(scenario, *start);
        if (!error.empty()) {
            fail_run(error);
        }
    }).detach();
}

__attribute__((constructor)) void pademu_start() {
    pademu::detail::take_shot_settings(); // before the PADEMU_ variables are taken out
    unsetenv("PADEMU_SHOT_COMMAND");
    pademu::set_logging(false); // a long run would pile up the log in memory
    take_log();
    std::string timing = take_env("PADEMU_TIMING");
    if (!timing.empty()) {
        int port = 0;
        std::string error = pademu::run_command("timing " + timing, port);
        if (!error.empty()) {
            bad_setting("PADEMU_TIMING: " + error);
        }
    }
    take_control();
    take_scenario();
}

} // namespace
