// A pad program for the control channel's end-to-end tests, run under the launcher:
//   restore STATUS   quorin_initialize (dual-shock, locked, pressure mode, motors on), then
//                    when select is held: quorin_shutdown and exit(STATUS) at once
//   forks N          forks N children, each ending with exit(0) at once; says how many had
//                    not ended 20 s after the last fork (status 1 if any)
//   close            when cross is held: closes every descriptor from 3 on, and waits to be
//                    killed
#include "ps2pad_driver.h"
#include "quorin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads port 0's node until `bit` is held.
void wait_for_button(uint16_t bit) {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    for (;;) {
        uint8_t frame[PAD_DATA_FRAME_BYTES] = {};
        if (read(pad, frame, sizeof frame) == static_cast<ssize_t>(sizeof frame) &&
            (static_cast<uint16_t>(~(frame[2] << 8 | frame[3])) & bit) != 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(pad);
}

int forks(int count) {
    std::set<pid_t> running;
    auto reap = [&] {
        int status = 0;
        for (pid_t pid; !running.empty() && (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            running.erase(pid);
        }
    };
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            exit(0);
        }
        running.insert(child);
        reap();
    }
    // What has not ended 20 s after the last fork hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
    }
    printf("hung %zu\n", running.size());
    return running.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "restore") {
        quorin_initialize();
        wait_for_button(JOYPAD_BUTTON_SELECT);
        quorin_shutdown();
        exit(atoi(argv[2]));
    }
    if (mode == "forks") {
        return forks(atoi(argv[2]));
    }
    if (mode == "close" && strcmp(argv[2], "descriptors") == 0) {
        wait_for_button(JOYPAD_BUTTON_CROSS);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        for (;;) {
            pause();
        }
    }
    fprintf(stderr, "usage: channel_program restore STATUS | forks N | close descriptors\n");
    return 2;
}
