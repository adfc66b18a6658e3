// The control server's cost: a round trip of one command, and a line far over the limit,
// which is refused in time linear in its length (once rescanned on each read, 2.6 s for 8 MiB).
//
//   control_bench [Google Benchmark options]
#include "control_client.h"
#include "pademu.h"
#include "control/server.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

namespace {

const std::string& socket_path() {
    static const std::string path = [] {
        std::string p = "/tmp/pademu-control-bench-" + std::to_string(getpid());
        unlink(p.c_str());
        pademu::detail::start_control_server(p);
        return p;
    }();
    return path;
}

void BM_CommandRoundTrip(benchmark::State& state) {
    control_client c(socket_path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.ask("press cross"));
    }
}
BENCHMARK(BM_CommandRoundTrip);

// A line of N bytes, then one command: until that command's reply.
void BM_TooLongLine(benchmark::State& state) {
    const std::string line = std::string(static_cast<size_t>(state.range(0)), 'x') + "\n";
    control_client c(socket_path());
    for (auto _ : state) {
        c.send_text(line);
        benchmark::DoNotOptimize(c.line());
        benchmark::DoNotOptimize(c.ask("status"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TooLongLine)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
