/* The installed `morvane` command: the viewer opens its pictures from the working directory,
 * so this changes into their folder and starts the viewer there. It is linked statically:
 * a preloaded library (such as the pad emulator, whose launcher hands its settings to the
 * first process it enters) then skips this step and enters the viewer itself. */
#include "preload/hands_on_mark.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Static, it starts the dynamic viewer in its place: the emulator's launcher may run it. */
__attribute__((used)) static const char hands_on_mark[] = PADEMU_HANDS_ON_MARK;

/* dir/relative into out; 0 when it does not fit. */
static int join(char* out, size_t size, const char* dir, const char* relative) {
    int length = snprintf(out, size, "%s/%s", dir, relative);
    return length > 0 && (size_t)length < size;
}

int main(int argc, char** argv) {
    (void)argc;
    char here[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", here, sizeof here - 1);
    if (length < 0) {
        fprintf(stderr, "morvane: cannot find its own folder: %s\n", strerror(errno));
        return 127;
    }
    here[length] = '\0';
    *strrchr(here, '/') = '\0';

    char data[PATH_MAX];
    char program[PATH_MAX];
    if (!join(data, sizeof data, here, MORVANE_DATA_FROM_BINDIR) ||
        !join(program, sizeof program, here, MORVANE_PROGRAM_FROM_BINDIR)) {
        fprintf(stderr, "morvane: path too long: %s\n", here);
        return 127;
    }
    if (chdir(data) != 0) {
        fprintf(stderr, "morvane: %s: %s\n", data, strerror(errno));
        return 127;
    }
    execv(program, argv);
    fprintf(stderr, "morvane: %s: %s\n", program, strerror(errno));
    return 127;
}
