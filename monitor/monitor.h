// quorin-monitor's whole program, callable from a test with the emulator linked in.
#ifndef MONITOR_MONITOR_H
#define MONITOR_MONITOR_H

// As main: the arguments, and the exit status (0, 1 without a driver, 2 for a usage error,
// 128 + the signal that ended it).
int monitor_main(int argc, char** argv);

#endif
