// input_latency_bench: how long a game controller's change takes to reach a program under
// the emulator through pademu-input. An SDL virtual controller changes; pademu-input's
// session runs its loop in a thread of its own, as in the program; the emulator's control
// server runs in this process, and a "program" thread polls the pad through quorin every
// 0.1 ms. The time from the change to the first snapshot that shows it, for a button
// and for a stick, and the session's CPU time while nothing happens. Twice: with the
// controller behind a device node, for which a FIFO stands in (written at each change, as
// the kernel makes an evdev node readable), so that the session sleeps on it; and as a
// virtual controller without one, which the session looks at every 0.5 ms.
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
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clock_type::now().time_since_epoch())
        .count();
}

int64_t cpu_ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What the program thread last saw, and when it first saw it.
struct sighting {
    std::atomic<uint32_t> buttons{0};
    std::atomic<float> left_x{0.0f};
    std::atomic<int64_t> at{0};
    std::atomic<uint64_t> changes{0};
    bool first = true;
};

void print_figures(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    printf("%-8s n %zu  median %.0f us  p99 %.0f us  max %.0f us\n", what, us.size(),
           us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

// One session against the controller `pad`, its changes signalled on `fifo` ("" for none).
int run(const std::string& socket, const SDL_VirtualJoystickDesc& desc, sighting& seen, int rounds,
        const std::string& fifo, const char* what) {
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
    std::optional<int> node;
    if (!fifo.empty()) {
        node = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        options.device_path = [&fifo](SDL_GameController*) {
            return std::optional<std::string>(fifo);
        };
    }
    // What the kernel does for a device node: it becomes readable with the change.
    auto changed = [&node] {
        if (node) {
            const char byte = 1;
            (void)!write(*node, &byte, 1);
        }
    };
    pademu_input::input_session session(channel, options);
    session.start(error);

    std::atomic<bool> stop{false};
    std::thread input([&] {
        while (!stop) {
            session.step();
        }
    });
    while (seen.changes == 0) { // the program's first snapshot
        std::this_thread::yield();
    }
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
            changed();
            while (seen.changes == before) {
                std::this_thread::yield();
            }
            (stick ? stick_us : button_us).push_back((seen.at - start) / 1000.0);
        }
    }
    // The session thread's CPU time over 2 s without input.
    clockid_t input_clock;
    pthread_getcpuclockid(input.native_handle(), &input_clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t idle_from = cpu_ns(input_clock);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int64_t idle_cpu_ns = cpu_ns(input_clock) - idle_from;
    stop = true;
    changed();
    input.join();
    session.release_everything(); // the next run starts from a pad at rest

    if (node) {
        close(*node);
    }
    printf("%s: controller change to the program's snapshot, %d changes each:\n", what, rounds);
    print_figures("button", button_us);
    print_figures("stick", stick_us);
    const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
    SDL_JoystickClose(pad);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
        }
    }
    printf("session CPU while idle: %.3f%% of one core\n", idle_cpu_ns / 2e9 * 100.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 500;
    setvbuf(stdout, nullptr, _IOLBF, 0);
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

    const std::string fifo = "/tmp/input-latency-bench-node-" + std::to_string(getpid());
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        fprintf(stderr, "cannot make %s\n", fifo.c_str());
        return 1;
    }
    sighting seen;
    std::atomic<bool> stop{false};
    std::thread program([&seen, &stop] {
        quorin_initialize();
        while (!stop) {
            quorin_update();
            const uint32_t b = quorin_get_joypad_buttons(0, nullptr, 0) & 0xffff;
            float left[2], right[2];
            quorin_get_joypad_sticks(0, left, right);
            if (seen.first || b != seen.buttons || left[0] != seen.left_x) {
                seen.first = false;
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

    int status = run(socket, desc, seen, rounds, fifo, "behind a device node");
    if (status == 0) {
        status = run(socket, desc, seen, rounds, "", "virtual, no device node");
    }
    stop = true;
    program.join();
    unlink(fifo.c_str());
    SDL_Quit();
    unlink(socket.c_str());
    return status;
}
