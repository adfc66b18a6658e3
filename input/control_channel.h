// pademu-input's commands to the emulator, over the control channel's client
// (control/client.h): one command a line, one reply line each ("ok ..." or "error ..."). Commands
// go out without waiting, and their replies are taken as they come, so the caller can keep the
// socket in its own poll set.
#ifndef PADEMU_INPUT_CONTROL_CHANNEL_H
#define PADEMU_INPUT_CONTROL_CHANNEL_H

#include "control/client.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pademu_input {

// The socket named by -s, else $PADEMU_CONTROL; none when neither names one.
std::optional<std::string> control_socket_path(const char* option);

class control_channel {
  public:
    control_channel() = default;
    control_channel(const control_channel&) = delete;
    control_channel& operator=(const control_channel&) = delete;

    bool connect(const std::string& path, std::string& error);
    int fd() const { return connection_.fd(); }
    bool open() const { return connection_.open(); }

    // Sends the lines in one write; false when the emulator has gone.
    bool send(const std::vector<std::string>& lines);
    // Lines sent whose reply has not come yet.
    size_t awaiting() const { return sent_.size(); }
    // Takes the replies that have come, without waiting; each refused line goes into
    // `refused` as "LINE: error ...". False once the emulator closed the channel.
    bool take_replies(std::vector<std::string>& refused);
    // Waits up to timeout_ms for every reply; false if the channel closed first.
    bool drain(int timeout_ms, std::vector<std::string>& refused);

  private:
    pademu::control_connection connection_;
    std::deque<std::string> sent_;
};

} // namespace pademu_input

#endif
