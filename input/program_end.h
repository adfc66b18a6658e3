// How the program under the emulator ended, told once both of pademu-input's connections
// closed: an emulator whose program exits normally removes its control socket before it
// closes its clients; one killed or crashed leaves the socket behind, refusing connections.
#ifndef PADEMU_INPUT_PROGRAM_END_H
#define PADEMU_INPUT_PROGRAM_END_H

#include <string>

namespace pademu_input {

// pademu-input's exit statuses; 1 and 2 are the house's (cannot start, bad usage).
const int k_status_program_ended = 3;
const int k_status_program_lost = 4;

struct program_end {
    int status;
    std::string message; // one line, without "pademu-input: "
};
program_end how_the_program_ended(const std::string& socket_path);

} // namespace pademu_input

#endif
