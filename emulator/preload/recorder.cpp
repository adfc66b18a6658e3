// pademu --record (libpademu.so only): every change of the emulated pad, from any source, as
// the lines of a scenario, written to the recording the launcher opened and handed over in
// PADEMU_RECORD_FD (the launcher has written its header). Each change is written as it
// happens, with one write(2), so that the file is whole up to the last change however the
// program ends; a normal exit writes what the last moment changed.
#include "scenario/replay_speed.h"
#include "driver/changes.h"
#include "driver/node_calls.h"
#include "driver/model.h"
#include "libc/own_fd.h"
#include "scenario/clock.h"
#include "scenario/recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

// The kind a `plug` line names for the profile; "" for the default dual-shock pad, and for a
// profile of the API's own, which no scenario line can make.
std::string kind_of(const pad_profile& profile) {
    for (const char* kind : {"analog", "digital"}) {
        pad_profile named;
        profile_by_name(kind, named);
        if (profile.modes == named.modes &&
            profile.pressure_supported == named.pressure_supported &&
            profile.actuators == named.actuators) {
            return kind;
        }
    }
    return "";
}

recorded_pad recorded(const port_model& p) {
    recorded_pad r;
    r.connected = p.connected;
    r.kind = kind_of(p.profile);
    r.pressed = p.pressed;
    // The recording's order (left, then right) from the frame's (right, then left).
    r.sticks = {{p.sticks[2], p.sticks[3], p.sticks[0], p.sticks[1]}};
    r.pressure = p.pressure;
    return r;
}

struct recorder {
    std::mutex mu; // one writer at a time: the recording thread, or the exit
    own_fd file;
    scenario_writer writer;
    bool broken = false;
};

recorder* g_recorder = nullptr;

// Writes what changed since the last call; the driver's change count it saw, in `seen`.
void write_changes(recorder& r, uint64_t& seen) {
    std::lock_guard<std::mutex> lock(r.mu);
    std::string text;
    {
        driver& d = the_driver();
        driver_lock locked(d.mu);
        seen = d.version;
        const std::optional<uint64_t> start = scenario_clock_start_ms_locked(d);
        const uint64_t now = last_change_ms_locked(d); // as the watch lines give it
        // Before the program's first read on port 0, a change is where a replay starts.
        const uint64_t ms = start && now > *start ? now - *start : 0;
        for (int port = 0; port < 2; ++port) {
            text += r.writer.change(port, recorded(d.ports[port]), ms);
        }
    }
    if (text.empty() || r.broken) {
        return;
    }
    if (!still_ours(r.file) || !write_own(r.file.fd, text.data(), text.size())) {
        // Said once; the program runs on without its recording.
        r.broken = true;
        fprintf(stderr, "pademu: the recording stopped: %s\n",
                still_ours(r.file) ? strerror(errno) : "the program closed its descriptor");
    }
}

void record_changes(recorder* r) {
    block_signals_in_this_thread();
    uint64_t seen = 0;
    for (;;) {
        write_changes(*r, seen);
        driver& d = the_driver();
        driver_lock lock(d.mu);
        while (d.version == seen) {
            lock.wait(d.changed);
        }
    }
}

void write_last_changes() {
    if (g_recorder != nullptr) {
        uint64_t seen = 0;
        write_changes(*g_recorder, seen);
    }
}

// A forked child has a copy of the driver, not the session: it records nothing, and does not
// touch a lock its parent's recording thread may have held at the fork.
void forget_in_child() {
    g_recorder = nullptr;
}

__attribute__((constructor)) void take_recording() {
    const char* speed = getenv("PADEMU_SPEED");
    if (speed != nullptr) {
        char* end = nullptr;
        const double factor = strtod(speed, &end);
        // The launcher's range; a bad setting ends the program before its main, as the
        // others do.
        if (*speed == '\0' || *end != '\0' ||
            !(factor >= k_slowest_speed && factor <= k_fastest_speed)) {
            fprintf(stderr, "pademu: PADEMU_SPEED=%s: give a factor from 0.01 to 100\n", speed);
            _exit(1);
        }
        set_scenario_speed(factor);
        unsetenv("PADEMU_SPEED");
    }
    const char* given = getenv("PADEMU_RECORD_FD");
    if (given == nullptr) {
        return;
    }
    const std::string handed = given;
    char* end = nullptr;
    const long n = strtol(handed.c_str(), &end, 10);
    const bool number = !handed.empty() && *end == '\0' && n >= 0 && n < 1 << 20;
    unsetenv("PADEMU_RECORD_FD");
    std::optional<own_fd> file;
    if (!number || fcntl(static_cast<int>(n), F_GETFD) < 0 ||
        !(file = adopt_descriptor(static_cast<int>(n)))) {
        fprintf(stderr, "pademu: PADEMU_RECORD_FD=%s is no open descriptor\n", handed.c_str());
        _exit(1);
    }
    g_recorder = new recorder; // never destroyed: its thread outlives exit
    g_recorder->file = *file;
    atexit(write_last_changes);
    pthread_atfork(nullptr, nullptr, forget_in_child);
    std::thread(record_changes, g_recorder).detach();
}

} // namespace
} // namespace detail
} // namespace pademu
