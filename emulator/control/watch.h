// The lines of a `watch` connection: what the emulated driver holds on a port, in the words of
// the command language.
#ifndef PADEMU_WATCH_H
#define PADEMU_WATCH_H

#include "pademu.h"

#include <cstdint>
#include <string>

namespace pademu {
namespace detail {

// "pad yes type 7 mode dualshock locked yes pressure off buttons cross,up left 128 128
// right 128 128 pressures cross=255,up=255 motors 0 255": what follows "watch T port P ".
std::string watch_state(const pad_view& v);
// The whole line, with its time stamp and port, without the newline.
std::string watch_line(uint64_t ms, int port, const std::string& state);

} // namespace detail
} // namespace pademu

#endif
