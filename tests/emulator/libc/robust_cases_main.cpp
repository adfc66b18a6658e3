// The cases as a program of their own, for the preloaded emulator: robust_cases CASE.
#include "robust_cases.h"

#include <cstdio>

int main(int argc, char** argv) {
    const robust::program_case* c = argc == 2 ? robust::find_case(argv[1]) : nullptr;
    if (c == nullptr) {
        fprintf(stderr, "usage: robust_cases CASE\n");
        return 2;
    }
    return c->run();
}
