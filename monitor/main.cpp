/*
 * Hands the arguments to monitor_main and returns its exit status.
 */
#include "monitor.h"

int main(int argc, char** argv) {
    return monitor_main(argc, argv);
}
