/*
 * Matches each command line sent to the emulator with the reply line that answers it. send()
 * appends a written batch to sent_, take_replies() takes one entry off its front per reply, and
 * drain() repeats that until sent_ is empty, the channel closes or time runs out. The match rests
 * on order alone, as a reply is not checked against its command.
 */
#include "control_channel.h"

#include "control/lines.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <poll.h>

namespace pademu_input {
namespace {

// How long a server whose queue is full may keep a connection waiting.
const std::chrono::milliseconds k_connect_timeout{5000};

} // namespace

std::optional<std::string> control_socket_path(const char* option) {
    const char* path = option != nullptr ? option : getenv("PADEMU_CONTROL");
    // An empty option yields none at once; it does not fall back to the variable.
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    return std::string(path);
}

bool control_channel::connect(const std::string& path, std::string& error) {
    return connection_.connect(path, k_connect_timeout, error);
}

bool control_channel::send(const std::vector<std::string>& lines) {
    if (!connection_.open()) {
        return false;
    }
    if (connection_.send_lines(lines, std::nullopt) != pademu::control_connection::outcome::done) {
        connection_.close();
        return false;
    }
    sent_.insert(sent_.end(), lines.begin(), lines.end());
    return true;
}

bool control_channel::take_replies(std::vector<std::string>& refused) {
    if (!connection_.open()) {
        return false;
    }
    const bool still_open = connection_.take_available();
    // Lines already received are read before still_open is acted on, so refusals that came just
    // ahead of the close are still reported.
    while (std::optional<std::string> text = connection_.pop_line()) {
        const std::string line = sent_.empty() ? "?" : sent_.front();
        if (!sent_.empty()) {
            sent_.pop_front();
        }
        const std::optional<pademu::reply> reply = pademu::read_reply(*text);
        if (!reply || !reply->ok) {
            refused.push_back(line + ": " + *text);
        }
    }
    if (!still_open) {
        connection_.close();
    }
    return still_open;
}

bool control_channel::drain(int timeout_ms, std::vector<std::string>& refused) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!sent_.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !open()) {
            // Running out of time returns true while the channel is open; awaiting() then still
            // counts the unanswered lines.
            return open();
        }
        pollfd p{fd(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return false;
        }
        if (!take_replies(refused)) {
            return false;
        }
    }
    return true;
}

} // namespace pademu_input
