// Start-up of the preloaded emulator (libpademu.so only): the environment says what to play,
// where to listen and where to log.
#include "pademu.h"
#include "pademu_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>

namespace {

// Taken from the environment and removed from it, so that programs this one starts do not
// play the scenario again or fight over the socket; they still get the emulator.
std::string take_env(const char* name) {
    const char* value = getenv(name);
    std::string text = value != nullptr ? value : "";
    unsetenv(name);
    return text;
}

__attribute__((constructor)) void pademu_start() {
    pademu::set_logging(false); // a long run would pile up the log in memory
    std::string log_path = take_env("PADEMU_LOG");
    if (!log_path.empty()) {
        int fd = pademu::detail::real().open(log_path.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "pademu: cannot write log %s: %s\n", log_path.c_str(), strerror(errno));
        }
        pademu::detail::set_log_file(fd);
    }
    std::string timing = take_env("PADEMU_TIMING");
    if (!timing.empty()) {
        int port = 0;
        std::string error = pademu::run_command("timing " + timing, port);
        if (!error.empty()) {
            fprintf(stderr, "pademu: PADEMU_TIMING: %s\n", error.c_str());
        }
    }
    std::string control = take_env("PADEMU_CONTROL");
    if (!control.empty() && !pademu::detail::start_control_server(control)) {
        fprintf(stderr, "pademu: cannot listen on %s: %s\n", control.c_str(), strerror(errno));
    }
    std::string scenario = take_env("PADEMU_SCENARIO");
    std::string error = scenario.empty() ? "" : pademu::check_scenario(scenario);
    if (!error.empty()) {
        fprintf(stderr, "pademu: %s\n", error.c_str());
    } else if (!scenario.empty()) {
        std::thread([scenario] {
            // Steps count from the program's first read or request on port 0's node.
            while (!pademu::detail::wait_for_requests(0, 1, 1000)) {
            }
            std::string error = pademu::play_scenario(scenario);
            if (!error.empty()) {
                fprintf(stderr, "pademu: %s\n", error.c_str());
            }
        }).detach();
    }
}

} // namespace
