/*
 * Turns watch lines into scenario text and appends it to the file. A clock start line sets the
 * zero point of time; each pad state line then goes through the scenario writer, and what it
 * returns is written out at once.
 */
#include "watch_recorder.h"

#include "control/watch.h"

#include "scenario/whole_lines.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace pademu_input {

watch_recorder::~watch_recorder() {
    ::close(fd_);
}

bool watch_recorder::put(const std::string& text, std::string& error) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // write sets no errno when it returns 0, so a full disk is assumed. The value is saved
            // before the clean-up call, which may change errno.
            const int failed = n == 0 ? ENOSPC : errno;
            // The recording ends with the last whole line it holds.
            const bool whole = pademu::take_back_partial_write(fd_, done);
            error = std::string("the recording stopped: ") + strerror(failed) +
                    (whole ? "" : " (its last line is cut short)");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool watch_recorder::write_header(const std::string& how, std::string& error) {
    return put(pademu::recording_header(how, time(nullptr)), error);
}

bool watch_recorder::take(const std::string& line, std::string& error) {
    const std::optional<pademu::watch_line> seen = pademu::parse_watch_line(line);
    // Lines that do not parse are skipped and count as success, so false means only a failed
    // write.
    if (!seen) {
        return true;
    }
    if (const auto* start = std::get_if<pademu::watch_start_line>(&*seen)) {
        start_ms_ = start->ms;
        return true;
    }
    const auto* state = std::get_if<pademu::watch_state_line>(&*seen);
    if (state == nullptr) {
        return true;
    }
    pademu::recorded_pad pad;
    pad.connected = state->pad.connected;
    pad.pressed = state->pad.pressed;
    pad.sticks = state->pad.sticks;
    pad.pressure = state->pad.pressure;
    // Before the program's first read on port 0, a change is where a replay starts.
    const uint64_t ms = start_ms_ && state->ms > *start_ms_ ? state->ms - *start_ms_ : 0;
    const std::string text = writer_.change(state->port, pad, ms);
    return text.empty() || put(text, error);
}

} // namespace pademu_input
