// The command that `shot NAME` runs, and the environment it runs in: both taken once, at the
// start, since the program may change its own environment at any time from any thread.
#ifndef PADEMU_SHOT_H
#define PADEMU_SHOT_H

#include <string>

namespace pademu {
namespace detail {

// Takes PADEMU_SHOT_COMMAND and the environment for it (without LD_PRELOAD and the PADEMU_
// variables) from the environment as it is now. Only the first call takes them: the preloaded
// start-up calls it before it takes the PADEMU_ variables out.
void take_shot_settings();
// Sets the shot command ("" for none), to run in the environment taken at the start.
void set_shot_command(const std::string& command);
// True for a name that `shot` takes: letters, digits, '-', '_' and '.', not starting with '.'
// or '-' (which the shot command would take for an option).
bool is_shot_name(const std::string& name);
// Runs the shot command with NAME and waits for it; nothing without a shot command.
void run_shot_command(const std::string& name);

} // namespace detail
} // namespace pademu

#endif
