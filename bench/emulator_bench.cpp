// Cost of one emulated driver call, and of a whole library snapshot, in this process.
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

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

void library_snapshot(benchmark::State& state) {
    pademu::reset();
    pademu::set_timing(0, 0);
    pademu::set_logging(false);
    quorin_initialize();
    for (auto _ : state) {
        quorin_update();
        benchmark::DoNotOptimize(quorin_get_joypad_buttons(0, nullptr, 0));
    }
    quorin_shutdown();
}
BENCHMARK(library_snapshot);

} // namespace

BENCHMARK_MAIN();
