// pademu --record: every change of the emulated pad written to a recording, as scenario lines.
#ifndef PADEMU_PRELOAD_RECORDER_H
#define PADEMU_PRELOAD_RECORDER_H

#include "libc/own_fd.h"

namespace pademu {
namespace detail {

// Starts recording to `file` (its header already written) until the program ends.
void record_to(const own_fd& file);

} // namespace detail
} // namespace pademu

#endif
