// The replay speeds a scenario plays at, for the launcher's --speed and the library's
// PADEMU_SPEED alike: from a hundredth (slow motion) to a hundred times as fast.
#ifndef PADEMU_REPLAY_SPEED_H
#define PADEMU_REPLAY_SPEED_H

namespace pademu {

const double k_slowest_speed = 0.01;
const double k_fastest_speed = 100;

} // namespace pademu

#endif
