// input_latency_bench: how long a game controller's change takes to reach a program under
// the emulator through pademu-input. An SDL virtual controller changes; pademu-input's
// session runs its loop in a thread of its own, as in the program; the emulator's control
// server runs in this process, and a "program" thread polls the pad through quorin every
// 0.1 ms. The time from the change to the first snapshot that shows it, for a button
// and for a stick, and the session's CPU time while nothing happens.
#include "control_channel.h"
#include "input_session.h"
#include "key_table.h"

#include "pademu.h"
#include "control/server.h"
#include "quorin.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clock_type::now().time_since_epoch())
        .count();
}

int64_t thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What the program thread last saw, and when it first saw it.
struct sighting {
    std::atomic<uint32_t> buttons{0};
    std::atomic<float> left_x{0.0f};
    std::atomic<int64_t> at{0};
    std::atomic<uint64_t> changes{0};
};

void print_figures(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    printf("%-8s n %zu  median %.0f us  p99 %.0f us  max %.0f us\n", what, us.size(),
           us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 500;
    const std::string socket = "/tmp/input-latency-bench-" + std::to_string(getpid());
    unlink(socket.c_str());
    if (!pademu::detail::start_control_server(socket)) {
        fprintf(stderr, "cannot listen on %s\n", socket.c_str());
        return 1;
    }
    setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "bench pad";
    SDL_Joystick* pad = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&desc));

    pademu_input::control_channel channel;
    std::string error;
    if (!channel.connect(socket, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    pademu_input::session_options options;
    options.window = false;
    options.notes = fopen("/dev/null", "w");
    pademu_input::parse_key_table(pademu_input::k_default_key_table, "default", options.keys,
                                  error);
    pademu_input::input_session session(channel, options);
    session.start(error);

    std::atomic<bool> stop{false};
    std::atomic<bool> idle{false};
    std::atomic<int64_t> idle_cpu_ns{0};
    std::thread input([&] {
        while (!stop) {
            if (idle) {
                const int64_t wall = now_ns(), cpu = thread_cpu_ns();
                while (now_ns() - wall < 2000000000LL) {
                    session.step();
                }
                idle_cpu_ns = thread_cpu_ns() - cpu;
                idle = false;
            }
            session.step();
        }
    });
    sighting seen;
    std::thread program([&] {
        quorin_initialize();
        while (!stop) {
            quorin_update();
            const uint32_t b = quorin_get_joypad_buttons(0, nullptr, 0) & 0xffff;
            float left[2], right[2];
            quorin_get_joypad_sticks(0, left, right);
            if (b != seen.buttons || left[0] != seen.left_x) {
                seen.at = now_ns();
                seen.buttons = b;
                seen.left_x = left[0];
                ++seen.changes;
            }
            // A program that never pauses would keep the emulator's lock from the control
            // server; this one polls ten times a millisecond.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        quorin_shutdown();
    });

    std::mt19937 random(12);
    std::uniform_int_distribution<int> pause_us(0, 3000);
    std::vector<double> button_us, stick_us;
    for (int i = 0; i < rounds; ++i) {
        for (bool stick : {false, true}) {
            // Changes come at any moment of the session's wait.
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            const uint64_t before = seen.changes;
            const int64_t start = now_ns();
            if (stick) {
                SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, i % 2 ? 0 : 32767);
            } else {
                SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, i % 2 ? 0 : 1);
            }
            while (seen.changes == before) {
                std::this_thread::yield();
            }
            (stick ? stick_us : button_us).push_back((seen.at - start) / 1000.0);
        }
    }
    idle = true;
    while (idle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    input.join();
    program.join();

    printf("controller change to the program's snapshot, %d changes each:\n", rounds);
    print_figures("button", button_us);
    print_figures("stick", stick_us);
    printf("session CPU while idle: %.1f%% of one core\n", idle_cpu_ns / 2e9 * 100.0);
    SDL_JoystickClose(pad);
    SDL_Quit();
    unlink(socket.c_str());
    return 0;
}
