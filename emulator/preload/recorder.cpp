// pademu --record (libpademu.so only): every change of the emulated pad, from any source, as
// the lines of a scenario, written to the recording the launcher opened and handed over
// (the launcher has written its header). Each change is written as it
// happens, with one write(2), so that the file is whole up to the last change however the
// program ends; a normal exit writes what the last moment changed.
#include "preload/recorder.h"

#include "driver/changes.h"
#include "driver/node_calls.h"
#include "driver/model.h"
#include "libc/own_fd.h"
#include "scenario/clock.h"
#include "scenario/recording.h"
#include "scenario/whole_lines.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

// What a recording holds of a port, taken at each change with the driver's lock held, and so
// without allocating: the kind as one of the named profiles' names.
struct pad_snapshot {
    bool connected = true;
    const char* kind = "";
    uint16_t pressed = 0;
    std::array<uint8_t, 4> sticks{{128, 128, 128, 128}}; // the recording's order
    std::array<uint8_t, 12> pressure{};

    bool operator==(const pad_snapshot& o) const {
        return connected == o.connected && strcmp(kind, o.kind) == 0 && pressed == o.pressed &&
               sticks == o.sticks && pressure == o.pressure;
    }
    bool operator!=(const pad_snapshot& o) const { return !(*this == o); }
};

// A state a port came to, with how many reads of the port's node the program made of the
// state before it.
struct seen_state {
    int port = 0;
    pad_snapshot pad;
    uint64_t ms = 0; // ms_since_start
    uint64_t reads_of_last = 0;
};

// Far more states than a session makes while its recording is written; beyond it (a
// recording whose pipe nobody reads), the newest state takes the place of the one before.
const size_t k_states_waiting = 1 << 14;

struct recorder {
    std::mutex mu; // one writer at a time: the recording thread, or the exit
    own_fd file;
    scenario_writer writer;
    bool broken = false;
    pad_profile analog, digital; // the kinds a `plug` line names

    // Guarded by the driver's lock: the states not yet written, oldest first, and each
    // port's state now with its read count when it came.
    std::vector<seen_state> waiting; // a ring of k_states_waiting
    size_t first = 0, count = 0;
    pad_snapshot now[2];
    uint64_t reads_at[2] = {0, 0};
};

recorder* g_recorder = nullptr;

// The kind a `plug` line names for the profile; "" for the default dual-shock pad, and for a
// profile of the API's own, which no scenario line can make.
const char* kind_of(const recorder& r, const pad_profile& profile) {
    for (const pad_profile* named : {&r.analog, &r.digital}) {
        if (profile.modes == named->modes &&
            profile.pressure_supported == named->pressure_supported &&
            profile.actuators == named->actuators) {
            return named == &r.analog ? "analog" : "digital";
        }
    }
    return "";
}

pad_snapshot snapshot(const recorder& r, const port_model& p) {
    pad_snapshot s;
    s.connected = p.connected;
    s.kind = kind_of(r, p.profile);
    s.pressed = p.pressed;
    // The recording's order (left, then right) from the frame's (right, then left).
    s.sticks = {{p.sticks[2], p.sticks[3], p.sticks[0], p.sticks[1]}};
    s.pressure = p.pressure;
    return s;
}

recorded_pad recorded(const pad_snapshot& s) {
    recorded_pad r;
    r.connected = s.connected;
    r.kind = s.kind;
    r.pressed = s.pressed;
    r.sticks = s.sticks;
    r.pressure = s.pressure;
    return r;
}

// The change hook: every state a port comes to is kept, so that none that the program read
// is passed over however soon the next one follows.
void note_state(driver& d, uint64_t ms) {
    recorder* r = g_recorder;
    if (r == nullptr) {
        return;
    }
    for (int port = 0; port < 2; ++port) {
        const port_model& p = d.ports[port];
        const pad_snapshot s = snapshot(*r, p);
        if (s == r->now[port]) {
            continue;
        }
        seen_state seen;
        seen.port = port;
        seen.pad = s;
        seen.ms = ms;
        seen.reads_of_last = p.reads - r->reads_at[port];
        if (r->count == k_states_waiting) {
            r->waiting[(r->first + r->count - 1) % k_states_waiting] = seen;
        } else {
            r->waiting[(r->first + r->count) % k_states_waiting] = seen;
            ++r->count;
        }
        r->now[port] = s;
        r->reads_at[port] = p.reads;
    }
}

// Writes the states that came since the last call; with `all`, also the last one, which
// the writer holds back until the next change says whether the program saw it.
void write_changes(recorder& r, bool all) {
    std::lock_guard<std::mutex> lock(r.mu);
    std::vector<seen_state> states;
    std::optional<uint64_t> start;
    {
        driver& d = the_driver();
        driver_lock locked(d.mu);
        states.reserve(r.count);
        for (; r.count > 0; --r.count, r.first = (r.first + 1) % k_states_waiting) {
            states.push_back(r.waiting[r.first]);
        }
        start = scenario_clock_start_ms_locked(d);
    }
    std::string text;
    for (const seen_state& s : states) {
        // Before the program's first read on port 0, a change is where a replay starts.
        const uint64_t ms = start && s.ms > *start ? s.ms - *start : 0;
        text += r.writer.change(s.port, recorded(s.pad), ms, s.reads_of_last);
    }
    if (all) {
        text += r.writer.flush();
    }
    if (text.empty() || r.broken) {
        return;
    }
    size_t done = 0;
    if (!still_ours(r.file) || !write_own(r.file.fd, text.data(), text.size(), &k_held_by_none, &done)) {
        // Said once; the program runs on without its recording, which ends with a whole line.
        r.broken = true;
        const bool ours = still_ours(r.file);
        const int error = errno;
        const bool whole = !ours || take_back_partial_write(r.file.fd, done);
        fprintf(stderr, "pademu: the recording stopped: %s%s\n",
                ours ? strerror(error) : "the program closed its descriptor",
                whole ? "" : " (its last line is cut short)");
    }
}

// A state held back is written once no change has followed it for this long: by then the
// program has had its chance to read it, and a recording cut off by a crash holds it.
const auto k_settled = std::chrono::milliseconds(5);

void record_changes(recorder* r) {
    block_signals_in_this_thread();
    bool all = false;
    for (;;) {
        write_changes(*r, all);
        bool waiting = false;
        {
            std::lock_guard<std::mutex> lock(r->mu);
            waiting = r->writer.holds_back();
        }
        driver& d = the_driver();
        driver_lock lock(d.mu);
        if (waiting) {
            const auto until = std::chrono::steady_clock::now() + k_settled;
            while (r->count == 0 && lock.wait_until(d.changed, until)) {
            }
            all = r->count == 0;
        } else {
            while (r->count == 0) {
                lock.wait(d.changed);
            }
            all = false;
        }
    }
}

void write_last_changes() {
    if (g_recorder != nullptr) {
        write_changes(*g_recorder, true);
    }
}

// A forked child has a copy of the driver, not the session: it records nothing, and does not
// touch a lock its parent's recording thread may have held at the fork.
void forget_in_child() {
    g_recorder = nullptr;
}

} // namespace

void record_to(const own_fd& file) {
    recorder* r = new recorder; // never destroyed: its thread outlives exit
    r->file = file;
    profile_by_name("analog", r->analog);
    profile_by_name("digital", r->digital);
    r->waiting.resize(k_states_waiting);
    {
        driver& d = the_driver();
        driver_lock lock(d.mu);
        for (int port = 0; port < 2; ++port) {
            r->now[port] = snapshot(*r, d.ports[port]);
            r->reads_at[port] = d.ports[port].reads;
        }
        g_recorder = r;
    }
    set_change_hook(note_state);
    atexit(write_last_changes);
    pthread_atfork(nullptr, nullptr, forget_in_child);
    std::thread(record_changes, r).detach();
}

} // namespace detail
} // namespace pademu
