// A change line of line mode: one port's sample, for grep and for tests.
//   t=1234 port=0 state=ready buttons=cross,l1 left=0,255/-1.000,+1.000
//   right=128,128/+0.000,+0.000 pressure=cross:255,l1:128        (one line)
#ifndef MONITOR_LINE_H
#define MONITOR_LINE_H

#include "sample.h"

#include <stddef.h>

// Into `out`, ending in a newline.
void format_change_line(char* out, size_t size, long long ms, int port, const port_sample& s);

#endif
