// Cost of one emulated driver call, of the library's snapshot against the driver calls it
// makes, of the readers, and of start-up and shut-down, all in this process.
//
//   emulator_bench [Google Benchmark options]
//   emulator_bench --instructions N   N snapshots, then N rounds of the same calls made
//                                     directly: for counting instructions under callgrind
//                                     (bench/update-instructions)
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

double ns_between(bench_clock::time_point a, bench_clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

struct emulated_pad {
    explicit emulated_pad(bool logging) {
        pademu::reset();
        pademu::set_timing(0, 0);
        pademu::set_logging(logging);
        fd = open(PAD_PORT0_DEVICE, O_RDONLY | O_NONBLOCK);
    }
    ~emulated_pad() { close(fd); }
    int fd;
};

// Driver calls (opens and closes too) that the emulator saw while `work` ran, with logging on.
template <typename F> long driver_calls(F work) {
    pademu::set_logging(true);
    pademu::clear_log();
    work();
    const long calls = static_cast<long>(pademu::log().size());
    pademu::clear_log();
    return calls;
}

void port_state_request(benchmark::State& state) {
    emulated_pad pad(state.range(0) != 0);
    int value = 0;
    for (auto _ : state) {
        ioctl(pad.fd, PADREQ_PORT_STATE, &value);
        benchmark::DoNotOptimize(value);
        if (state.range(0) != 0 && state.iterations() % 4096 == 0) {
            pademu::clear_log();
        }
    }
}
BENCHMARK(port_state_request)->Arg(0)->Arg(1)->ArgName("logging");

void request_state_request(benchmark::State& state) {
    emulated_pad pad(false);
    int value = 0;
    for (auto _ : state) {
        ioctl(pad.fd, PADREQ_REQUEST_STATE, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(request_state_request);

void mode_info_request(benchmark::State& state) {
    emulated_pad pad(false);
    pad_info_query query = {4, 1, 0};
    for (auto _ : state) {
        ioctl(pad.fd, PADREQ_MODE_INFO, &query);
        benchmark::DoNotOptimize(query);
    }
}
BENCHMARK(mode_info_request);

void frame_read(benchmark::State& state) {
    emulated_pad pad(false);
    unsigned char frame[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(pad.fd, frame, sizeof frame));
    }
}
BENCHMARK(frame_read);

// An emulated PORT_STATE, 32-byte read and MODE_INFO, each against a raw ioctl on /dev/null
// that fails with ENOTTY (the cost of a system call here), in interleaved batches; each
// ratio is the median of the rounds.
void node_calls_vs_raw_ioctl(benchmark::State& state) {
    emulated_pad pad(false);
    const int null_fd = open("/dev/null", O_RDONLY);
    const int rounds = 15, batch = 2000;
    std::vector<double> port_state, frame, mode_info, raw_ns;
    int value = 0;
    unsigned char bytes[32];
    pad_info_query query = {4, 1, 0};
    auto time_batch = [batch](auto call) {
        const auto t0 = bench_clock::now();
        for (int i = 0; i < batch; ++i) {
            call();
        }
        return ns_between(t0, bench_clock::now()) / batch;
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double raw = time_batch([&] {
                benchmark::DoNotOptimize(syscall(SYS_ioctl, null_fd, PADREQ_PORT_STATE, &value));
            });
            const double a = time_batch([&] { ioctl(pad.fd, PADREQ_PORT_STATE, &value); });
            const double b = time_batch([&] { benchmark::DoNotOptimize(read(pad.fd, bytes, 32)); });
            const double c = time_batch([&] { ioctl(pad.fd, PADREQ_MODE_INFO, &query); });
            raw_ns.push_back(raw);
            port_state.push_back(a / raw);
            frame.push_back(b / raw);
            mode_info.push_back(c / raw);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["raw_ioctl_ns"] = median(raw_ns);
    state.counters["port_state_ratio"] = median(port_state);
    state.counters["read_ratio"] = median(frame);
    state.counters["mode_info_ratio"] = median(mode_info);
    close(null_fd);
}
BENCHMARK(node_calls_vs_raw_ioctl)->Iterations(1);

// What every other descriptor pays for the emulator being there.
void pass_through_read(benchmark::State& state) {
    emulated_pad pad(false);
    int other = open("/dev/zero", O_RDONLY);
    unsigned char buffer[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(other, buffer, sizeof buffer));
    }
    close(other);
}
BENCHMARK(pass_through_read);

// The same read without the emulator in the way, for comparison.
void direct_read(benchmark::State& state) {
    emulated_pad pad(false);
    int other = open("/dev/zero", O_RDONLY);
    unsigned char buffer[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(syscall(SYS_read, other, buffer, sizeof buffer));
    }
    close(other);
}
BENCHMARK(direct_read);

// The library opened, with default timing, and the descriptors it holds, taken from the
// emulator's log of its opens: the direct calls then go to the very same descriptors.
struct open_library {
    explicit open_library(bool logging) {
        pademu::reset();
        pademu::set_logging(true);
        quorin_initialize();
        for (const pademu::request& r : pademu::log()) {
            if (r.what == pademu::call::open) {
                fds[static_cast<int>(r.where)] = static_cast<int>(r.result);
            }
        }
        pademu::clear_log();
        pademu::set_logging(logging);
    }
    ~open_library() { quorin_shutdown(); }
    int fds[3] = {-1, -1, -1}; // status, pad0, pad1
};

// What one snapshot asks of the driver in the steady state, made by hand.
inline void direct_snapshot_calls(const open_library& lib) {
    unsigned char status[PAD_STATUS_READ_BYTES];
    unsigned char frame[PAD_DATA_FRAME_BYTES];
    int request_state;
    read(lib.fds[0], status, sizeof status);
    for (int port = 0; port < 2; ++port) {
        read(lib.fds[1 + port], frame, sizeof frame);
        do {
            request_state = PAD_REQUEST_BUSY;
            ioctl(lib.fds[1 + port], PADREQ_REQUEST_STATE, &request_state);
        } while (request_state == PAD_REQUEST_BUSY);
    }
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(frame);
}

// quorin_update against its five driver calls made directly, in alternating batches so
// that both see the same machine; the ratio is the figure to read.
void update_vs_direct(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    open_library lib(logging);
    const long update_calls = driver_calls([] { quorin_update(); });
    const long direct_calls = driver_calls([&lib] { direct_snapshot_calls(lib); });
    pademu::set_logging(logging);
    const int batch = 256;
    double update_ns = 0, direct_ns = 0;
    for (auto _ : state) {
        const auto t0 = bench_clock::now();
        for (int i = 0; i < batch; ++i) {
            quorin_update();
        }
        const auto t1 = bench_clock::now();
        for (int i = 0; i < batch; ++i) {
            direct_snapshot_calls(lib);
        }
        const auto t2 = bench_clock::now();
        update_ns += ns_between(t0, t1);
        direct_ns += ns_between(t1, t2);
        if (logging) {
            pademu::clear_log();
        }
    }
    const double n = static_cast<double>(state.iterations()) * batch;
    state.counters["update_ns"] = update_ns / n;
    state.counters["direct_ns"] = direct_ns / n;
    state.counters["ratio"] = update_ns / direct_ns;
    state.counters["update_calls"] = static_cast<double>(update_calls);
    state.counters["direct_calls"] = static_cast<double>(direct_calls);
}
BENCHMARK(update_vs_direct)->Arg(0)->Arg(1)->ArgName("logging");

void library_snapshot(benchmark::State& state) {
    open_library lib(false);
    for (auto _ : state) {
        quorin_update();
        benchmark::DoNotOptimize(quorin_get_joypad_buttons(0, nullptr, 0));
    }
}
BENCHMARK(library_snapshot);

// The readers, on a snapshot with something in every field; driver_calls counts what the
// emulator saw during the whole timed loop (logging on), and must stay 0.
template <typename F> void reader(benchmark::State& state, F read_once) {
    open_library lib(false);
    pademu::press(0, pademu::button::cross | pademu::button::l1);
    pademu::set_stick(0, 1, 10, 250);
    pademu::set_stick(0, 2, 200, 60);
    quorin_update();
    const uint64_t requests_before = pademu::view(0).requests + pademu::view(1).requests;
    pademu::set_logging(true);
    pademu::clear_log();
    for (auto _ : state) {
        read_once();
    }
    state.counters["driver_calls"] = static_cast<double>(pademu::log().size());
    state.counters["pad_requests"] =
        static_cast<double>(pademu::view(0).requests + pademu::view(1).requests - requests_before);
}

void buttons_word(benchmark::State& state) {
    reader(state, [] { benchmark::DoNotOptimize(quorin_get_joypad_buttons(0, nullptr, 0)); });
}
BENCHMARK(buttons_word);

void buttons_pressure_bytes(benchmark::State& state) {
    uint8_t bytes[12];
    reader(state, [&bytes] {
        benchmark::DoNotOptimize(quorin_get_joypad_buttons(0, bytes, JOYPAD_PRESSURE_BYTES));
        benchmark::ClobberMemory();
    });
}
BENCHMARK(buttons_pressure_bytes);

void buttons_pressure_floats(benchmark::State& state) {
    float floats[12];
    reader(state, [&floats] {
        benchmark::DoNotOptimize(quorin_get_joypad_buttons(0, floats, JOYPAD_PRESSURE_FLOATS));
        benchmark::ClobberMemory();
    });
}
BENCHMARK(buttons_pressure_floats);

void sticks(benchmark::State& state) {
    float first[2], second[2];
    reader(state, [&first, &second] {
        quorin_get_joypad_sticks(0, first, second);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(sticks);

void pad_type(benchmark::State& state) {
    reader(state, [] { benchmark::DoNotOptimize(quorin_get_joypad_type(0)); });
}
BENCHMARK(pad_type);

// Start-up and shut-down with the emulator's default timing (3 polls running, 1 busy), the
// emulator put back to its start between rounds, untimed.
void start_up(benchmark::State& state) {
    pademu::reset();
    const long calls = driver_calls([] { quorin_initialize(); });
    quorin_shutdown();
    for (auto _ : state) {
        pademu::reset();
        pademu::set_logging(false);
        const auto t0 = bench_clock::now();
        quorin_initialize();
        const auto t1 = bench_clock::now();
        quorin_shutdown();
        state.SetIterationTime(ns_between(t0, t1) * 1e-9);
    }
    state.counters["driver_calls"] = static_cast<double>(calls);
}
BENCHMARK(start_up)->UseManualTime();

void shut_down(benchmark::State& state) {
    pademu::reset();
    quorin_initialize();
    const long calls = driver_calls([] { quorin_shutdown(); });
    for (auto _ : state) {
        pademu::reset();
        pademu::set_logging(false);
        quorin_initialize();
        const auto t0 = bench_clock::now();
        quorin_shutdown();
        const auto t1 = bench_clock::now();
        state.SetIterationTime(ns_between(t0, t1) * 1e-9);
    }
    state.counters["driver_calls"] = static_cast<double>(calls);
}
BENCHMARK(shut_down)->UseManualTime();

// Apart and not inlined, so that callgrind shows each loop's instructions on its own.
__attribute__((noinline)) void bench_updates(long n) {
    for (long i = 0; i < n; ++i) {
        quorin_update();
    }
}

__attribute__((noinline)) void bench_direct_calls(const open_library& lib, long n) {
    for (long i = 0; i < n; ++i) {
        direct_snapshot_calls(lib);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--instructions") == 0) {
        const long n = atol(argv[2]);
        open_library lib(false);
        bench_updates(n);
        bench_direct_calls(lib, n);
        printf("%ld snapshots, %ld rounds of direct calls\n", n, n);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
