// pademu-input --record: the watch lines of a session as a scenario file, written by the
// emulator's own recording writer, a write(2) per change, so that the file is whole up to
// the last change however pademu-input ends.
#ifndef PADEMU_INPUT_WATCH_RECORDER_H
#define PADEMU_INPUT_WATCH_RECORDER_H

#include "scenario/recording.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pademu_input {

class watch_recorder {
  public:
    // Takes over `fd`, a file opened for writing.
    explicit watch_recorder(int fd) : fd_(fd) {}
    watch_recorder(const watch_recorder&) = delete;
    watch_recorder& operator=(const watch_recorder&) = delete;
    ~watch_recorder();

    // The comment the recording starts with: when, and `how`.
    bool write_header(const std::string& how, std::string& error);
    // One line of the watch connection; lines that are no pad state or clock start are left
    // alone. False, with `error`, when the file cannot be written.
    bool take(const std::string& line, std::string& error);

  private:
    bool put(const std::string& text, std::string& error);

    int fd_;
    std::optional<uint64_t> start_ms_; // when the scenario clock started, since the emulator did
    pademu::scenario_writer writer_;
};

} // namespace pademu_input

#endif
