#include "recording.h"

#include "buttons.h"
#include "quorin.h"
#include "scenario/recording.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

struct recorder {
    int fd = -1;
    bool broken = false;
    off_t written = 0; // the length of the whole lines in the file
    std::optional<long long> first_ms;
    // Since when a port's pad has been on its way in: its change is written at that time,
    // where a replay's plug must come for the replay's snapshots to see it as these did.
    std::optional<long long> unknown_since[2];
    pademu::scenario_writer writer;
};

recorder* g_recorder = nullptr; // made once, for the monitor's whole run

bool has_mode(const port_info& info, int mode) {
    for (int m = 0; m < info.mode_count && m < k_shown_modes; ++m) {
        if (info.modes[m] == mode) {
            return true;
        }
    }
    return false;
}

// The pad kind of the scenario language nearest to what the pad can do: dual shock with
// mode 7, analog with mode 5, else digital.
std::string kind_of(const port_info& info) {
    if (has_mode(info, JOYPAD_TYPE_DUALSHOCK)) {
        return "";
    }
    return has_mode(info, JOYPAD_TYPE_ANALOG) ? "analog" : "digital";
}

pademu::recorded_pad recorded(const recorded_port& p) {
    pademu::recorded_pad r;
    r.connected = p.sample.state != JOYPAD_STATUS_NOT_CONNECTED;
    if (!r.connected) {
        return r;
    }
    r.kind = kind_of(p.info);
    r.pressed = p.sample.buttons;
    r.sticks = {{p.sample.stick_bytes[0][0], p.sample.stick_bytes[0][1], p.sample.stick_bytes[1][0],
                 p.sample.stick_bytes[1][1]}};
    for (int i = 0; i < k_button_count; ++i) {
        const pademu::pad_button_name& b = shown_button(i);
        if (b.pressure >= 0) {
            r.pressure[b.pressure] = p.pressures_sent ? p.sample.pressure[b.pressure]
                                     : (p.sample.buttons & b.bit) != 0 ? 255
                                                                       : 0;
        }
    }
    return r;
}

// One write of `text`: all of it, or the file cut back to its last whole line. A pipe whose
// reader has gone fails with EPIPE instead of ending the monitor.
bool put(recorder& r, const std::string& text, std::string& why) {
    sigset_t pipe_signal, saved, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &saved);
    sigpending(&pending);
    const bool already = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = write(r.fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (n < 0 && error == EPIPE && !already) {
        const timespec at_once = {0, 0};
        sigtimedwait(&pipe_signal, nullptr, &at_once); // this write's own
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (n == static_cast<ssize_t>(text.size())) {
        r.written += n;
        return true;
    }
    if (n < 0) {
        why = strerror(error);
        return false;
    }
    why = "a short write (" + std::to_string(n) + " of " + std::to_string(text.size()) + " bytes)";
    why += ftruncate(r.fd, r.written) == 0 ? ", taken back to the last whole line"
                                           : ", which leaves a part of a line";
    return false;
}

} // namespace

bool start_recording(const char* path, int argc, char** argv) {
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        fprintf(stderr, "quorin-monitor: cannot write the recording %s: %s\n", path,
                errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return false;
    }
    std::string how = "quorin-monitor";
    for (int i = 1; i < argc; ++i) {
        how += std::string(" ") + argv[i];
    }
    for (char& c : how) {
        c = c == '\n' || c == '\r' ? ' ' : c; // one comment line
    }
    g_recorder = new recorder;
    g_recorder->fd = fd;
    // Past a file size limit a write is short or fails, as on a full disk, instead of a
    // signal that ends the monitor.
    signal(SIGXFSZ, SIG_IGN);
    std::string why;
    if (!put(*g_recorder, pademu::driver_recording_header(how, time(nullptr)), why)) {
        fprintf(stderr, "quorin-monitor: cannot write the recording %s: %s\n", path, why.c_str());
        stop_recording();
        return false;
    }
    return true;
}

bool recording() {
    return g_recorder != nullptr && !g_recorder->broken;
}

void record_ports(const std::optional<recorded_port> ports[2], long long ms) {
    if (!recording()) {
        return;
    }
    recorder& r = *g_recorder;
    if (!r.first_ms) {
        r.first_ms = ms;
    }
    std::string text;
    for (int port = 0; port < 2; ++port) {
        if (!ports[port]) {
            if (!r.unknown_since[port]) {
                r.unknown_since[port] = ms;
            }
            continue;
        }
        const long long at = r.unknown_since[port].value_or(ms);
        r.unknown_since[port] = std::nullopt;
        const long long since = at > *r.first_ms ? at - *r.first_ms : 0;
        pademu::recorded_pad now = recorded(*ports[port]);
        if (!now.connected) {
            // What a pad that left held is gone with it: only the unplug.
            now = r.writer.last(port);
            now.connected = false;
        }
        text += r.writer.change(port, now, static_cast<uint64_t>(since));
    }
    std::string why;
    if (!text.empty() && !put(r, text, why)) {
        r.broken = true; // said once; the monitor goes on without it
        fprintf(stderr, "quorin-monitor: the recording stopped: %s\n", why.c_str());
    }
}

void stop_recording() {
    if (g_recorder != nullptr) {
        close(g_recorder->fd);
        delete g_recorder;
        g_recorder = nullptr;
    }
}
