// The settings a process took, handed on when that same process execs another program (a
// wrapper like env, nice or `sh -c 'exec ...'` that runs the pad program in its place): the
// new program gets the same settings and the same handed-over descriptors.
#ifndef PADEMU_PRELOAD_HANDOVER_H
#define PADEMU_PRELOAD_HANDOVER_H

#include "preload/settings.h"

#include <string>

namespace pademu {
namespace preload {

// A setting taken, to hand on as it was given.
void hand_on(setting id, const std::string& value);
// A descriptor setting taken: a spare copy of `fd` is kept, close-on-exec and out of the
// program's way, to hand on.
void hand_on_descriptor(setting id, int fd);

} // namespace preload
} // namespace pademu

#endif
