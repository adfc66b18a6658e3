/*
 * Connects, sends the watch request and from then on only collects lines. The connection buffers
 * what arrives, and take_lines empties that buffer without waiting.
 */
#include "watch_channel.h"

#include <chrono>

namespace pademu_input {
namespace {

const std::chrono::milliseconds k_connect_timeout{5000};

} // namespace

bool watch_channel::connect(const std::string& path, std::string& error) {
    if (!connection_.connect(path, k_connect_timeout, error)) {
        return false;
    }
    // Sending gets a fresh five seconds, apart from the time that connecting took.
    if (connection_.send_lines({"watch"}, std::chrono::steady_clock::now() + k_connect_timeout) !=
        pademu::control_connection::outcome::done) {
        error = "cannot ask " + path + " to watch: the emulator has gone";
        connection_.close();
        return false;
    }
    return true;
}

bool watch_channel::take_lines(std::vector<std::string>& lines) {
    if (!connection_.open()) {
        return false;
    }
    const bool still_open = connection_.take_available();
    while (std::optional<std::string> line = connection_.pop_line()) {
        lines.push_back(std::move(*line));
    }
    // Closed only after the lines are popped, so the last ones before a hang-up still reach the
    // caller.
    if (!still_open) {
        connection_.close();
    }
    return still_open;
}

} // namespace pademu_input
