// What the calls the emulator catches cost a descriptor or path that is no node: write on a
// pipe and on a regular file, fstat and stat of a regular file, each through the emulator
// (with no node open, and with nodes open, when the descriptor table is looked at) and as the
// C library's own call; and the emulator's look at the descriptor alone. Rounds interleave.
//
//   passed_on_bench [Google Benchmark options]
#include "driver/node_calls.h"
#include "libc/real_calls.h"
#include "pademu.h"
#include "ps2pad_driver.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pademu::detail::real;

// How a call is made: the C library's own, or through the emulator with or without nodes open.
enum way : int64_t { libc_own = 0, emulator_no_node = 1, emulator_nodes_open = 2 };

// Nodes held open for a run, so that the emulator looks its table up for every descriptor.
struct open_nodes {
    explicit open_nodes(bool open_them) {
        pademu::reset();
        pademu::set_logging(false);
        if (open_them) {
            for (const char* path : {PAD_STATUS_DEVICE, PAD_PORT0_DEVICE, PAD_PORT1_DEVICE}) {
                fds[count++] = open(path, O_RDONLY);
            }
        }
    }
    ~open_nodes() {
        for (int i = 0; i < count; ++i) {
            close(fds[i]);
        }
    }
    int fds[3] = {-1, -1, -1};
    int count = 0;
};

std::string scratch_path() {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/passed-on-bench-" +
           std::to_string(getpid());
}

void write_pipe(benchmark::State& state) {
    const way how = static_cast<way>(state.range(0));
    open_nodes nodes(how == emulator_nodes_open);
    int ends[2];
    if (pipe2(ends, O_NONBLOCK) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const int room = fcntl(ends[1], F_GETPIPE_SZ);
    char drained[1 << 16];
    int queued = 0;
    for (auto _ : state) {
        const ssize_t n = how == libc_own ? real().write(ends[1], "x", 1) : write(ends[1], "x", 1);
        benchmark::DoNotOptimize(n);
        if (++queued == room) { // emptied the same way for every kind of call
            while (real().read(ends[0], drained, sizeof drained) > 0) {
            }
            queued = 0;
        }
    }
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(write_pipe)->DenseRange(libc_own, emulator_nodes_open)->ArgName("way");

void write_file(benchmark::State& state) {
    const way how = static_cast<way>(state.range(0));
    open_nodes nodes(how == emulator_nodes_open);
    const std::string path = scratch_path();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    unlink(path.c_str());
    long written = 0;
    for (auto _ : state) {
        const ssize_t n = how == libc_own ? real().write(fd, "x", 1) : write(fd, "x", 1);
        benchmark::DoNotOptimize(n);
        if (++written == 1 << 20) { // a file of at most 1 MiB, emptied alike for every way
            ftruncate(fd, 0);
            lseek(fd, 0, SEEK_SET);
            written = 0;
        }
    }
    close(fd);
}
BENCHMARK(write_file)->DenseRange(libc_own, emulator_nodes_open)->ArgName("way");

void fstat_file(benchmark::State& state) {
    const way how = static_cast<way>(state.range(0));
    open_nodes nodes(how == emulator_nodes_open);
    const std::string path = scratch_path();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    unlink(path.c_str());
    struct stat64 st {};
    for (auto _ : state) {
        const int r = how == libc_own ? real().fstat64(fd, &st) : fstat64(fd, &st);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(st);
    }
    close(fd);
}
BENCHMARK(fstat_file)->DenseRange(libc_own, emulator_nodes_open)->ArgName("way");

void stat_path(benchmark::State& state) {
    const way how = static_cast<way>(state.range(0));
    open_nodes nodes(how == emulator_nodes_open);
    const std::string path = scratch_path();
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    struct stat64 st {};
    for (auto _ : state) {
        const int r =
            how == libc_own ? real().stat64(path.c_str(), &st) : stat64(path.c_str(), &st);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(st);
    }
    unlink(path.c_str());
}
BENCHMARK(stat_path)->DenseRange(libc_own, emulator_nodes_open)->ArgName("way");

// The emulator's part of each call above alone: the look at whether a descriptor that is no
// node is one (1: no node open, 2: nodes open).
void node_check(benchmark::State& state) {
    const way how = static_cast<way>(state.range(0));
    open_nodes nodes(how == emulator_nodes_open);
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pademu::detail::node_of(ends[1]).has_value());
    }
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(node_check)->DenseRange(emulator_no_node, emulator_nodes_open)->ArgName("way");

} // namespace

BENCHMARK_MAIN();
