// pademu-input's second connection to the emulator: after `watch`, the emulator sends a line
// for each change of a port's pad (and one per port at once), which this takes as it comes
// (control/watch.h reads them) so that the caller can keep the socket in its own poll set.
#ifndef PADEMU_INPUT_WATCH_CHANNEL_H
#define PADEMU_INPUT_WATCH_CHANNEL_H

#include "control/client.h"

#include <string>
#include <vector>

namespace pademu_input {

class watch_channel {
  public:
    watch_channel() = default;
    watch_channel(const watch_channel&) = delete;
    watch_channel& operator=(const watch_channel&) = delete;

    // Connects and asks to watch; false, with `error`, when the emulator refuses.
    bool connect(const std::string& path, std::string& error);
    int fd() const { return connection_.fd(); }
    bool open() const { return connection_.open(); }

    // The lines that have come, without waiting (the `ok watching` answer among them); false
    // once the emulator closed the channel.
    bool take_lines(std::vector<std::string>& lines);

  private:
    pademu::control_connection connection_;
};

} // namespace pademu_input

#endif
