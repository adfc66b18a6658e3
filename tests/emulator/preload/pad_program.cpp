// A pad program for the preloaded emulator, driven by its pad: start sets the dual-shock mode,
// locked, pressure mode and the motors 0 255; l1 makes it stop polling for 10 s; select ends
// it. With --setenv it changes its own environment all the while, as programs may. With
// --two-reads it reads a frame at once, another a second later, and says what the second held.
// With --taps it reads as fast as it can and counts the presses of cross it sees, until select.
#include "ps2pad_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool held(const uint8_t* frame, uint16_t bit) {
    const uint16_t pressed = static_cast<uint16_t>(~(frame[2] << 8 | frame[3]));
    return (pressed & bit) != 0;
}

// Waits for the running command to finish, as the library does.
void finish(int pad) {
    for (int32_t state = PAD_REQUEST_BUSY; state == PAD_REQUEST_BUSY;) {
        if (ioctl(pad, PADREQ_REQUEST_STATE, &state) != 0) {
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool churn = argc > 1 && strcmp(argv[1], "--setenv") == 0;
    printf("started\n"); // the emulator lets main run
    fflush(stdout);
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    if (pad < 0) {
        perror(PAD_PORT0_DEVICE);
        return 9;
    }
    if (argc > 1 && strcmp(argv[1], "--two-reads") == 0) {
        uint8_t frame[PAD_DATA_FRAME_BYTES] = {};
        ssize_t first = read(pad, frame, sizeof frame);
        sleep(1);
        ssize_t second = read(pad, frame, sizeof frame);
        printf("%s\n", first == second && held(frame, 0x0040) ? "cross held" : "cross not held");
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "--taps") == 0) {
        int presses = 0;
        bool was_held = false;
        for (;;) {
            uint8_t frame[PAD_DATA_FRAME_BYTES] = {};
            if (read(pad, frame, sizeof frame) != sizeof frame) {
                return 9;
            }
            if (held(frame, 0x0100)) { // select
                printf("presses %d\n", presses);
                return 0;
            }
            presses += held(frame, 0x0040) && !was_held ? 1 : 0; // cross
            was_held = held(frame, 0x0040);
        }
    }
    if (churn) {
        // From a thread of its own, all the while: the environment is emptied and filled again,
        // its array freed and made anew, as in a program that sets up its children's.
        std::thread([] {
            for (;;) {
                clearenv();
                setenv("PAD_PROGRAM", "a value", 1);
            }
        }).detach();
    }
    bool configured = false;
    for (int pass = 0; pass < 20000; ++pass) {
        uint8_t frame[PAD_DATA_FRAME_BYTES] = {};
        if (read(pad, frame, sizeof frame) != sizeof frame) {
            return 9;
        }
        finish(pad);
        if (held(frame, 0x0100)) { // select
            printf("ended by select\n");
            return 0;
        }
        if (held(frame, 0x0800) && !configured) { // start
            // A helper child that ends normally first: what the scenario expects is the
            // parent's to meet, not the child's.
            fflush(stdout);
            pid_t helper = fork();
            if (helper == 0) {
                exit(0);
            }
            int status = -1;
            waitpid(helper, &status, 0);
            printf("helper ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            pad_mode_setting mode{1, PAD_MODE_LOCK};
            ioctl(pad, PADREQ_SET_MODE, &mode);
            finish(pad);
            ioctl(pad, PADREQ_ENTER_PRESSURE, nullptr);
            finish(pad);
            pad_actuator_block motors{2, {0, 255}};
            ioctl(pad, PADREQ_SET_ACTUATORS, &motors);
            finish(pad);
            configured = true;
        }
        if (held(frame, 0x0004)) { // l1
            sleep(10);
        }
        usleep(1000);
    }
    return 8; // never ended
}
