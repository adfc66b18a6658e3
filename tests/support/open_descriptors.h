// Descriptors the process has open, as /proc/self/fd lists them.
#ifndef TESTS_OPEN_DESCRIPTORS_H
#define TESTS_OPEN_DESCRIPTORS_H

#include <dirent.h>

inline int count_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int n = 0;
    while (dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n - 1; // the directory's own
}

#endif
