// The pad programs of robust_tests: each case by its name.
#ifndef TESTS_ROBUST_CASES_H
#define TESTS_ROBUST_CASES_H

#include <string>

namespace robust {

// A case's result when it cannot apply to this build; it prints why.
const int k_case_skipped = 77;

struct program_case {
    const char* name;
    int (*run)(); // 0 when the program saw what the machine would give it
};

const program_case* find_case(const std::string& name);

} // namespace robust

#endif
