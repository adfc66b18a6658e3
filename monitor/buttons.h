// The sixteen buttons in the order the monitor shows them, with the names and pressure bytes
// of the emulator's scenario language, so that a line of the monitor reads as a scenario does.
#ifndef MONITOR_BUTTONS_H
#define MONITOR_BUTTONS_H

#include "scenario/button_names.h"

const int k_button_count = 16;
// The i-th button shown: d-pad, face buttons, shoulders, then select, start and the clicks.
const pademu::pad_button_name& shown_button(int i);

#endif
