// What a recording takes from a watch line: the port's pad as a scenario can set it, and the
// line that says when the scenario clock started.
#ifndef PADEMU_INPUT_WATCHED_PAD_H
#define PADEMU_INPUT_WATCHED_PAD_H

#include "scenario/recording.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pademu_input {

// "watch T port P pad yes|no ... buttons NAME,...|none left X Y right X Y pressures
// NAME=V,...|none motors A B"
struct watched_pad {
    uint64_t ms; // since the emulator started
    int port;
    pademu::recorded_pad pad;
};
std::optional<watched_pad> parse_watched_pad(const std::string& line);

// "watch T start": the program's first read or request on port 0, where a scenario's clock
// starts, came at T.
std::optional<uint64_t> parse_watch_start(const std::string& line);

} // namespace pademu_input

#endif
