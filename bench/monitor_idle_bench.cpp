// quorin-monitor's idle CPU against a bare loop that sleeps 16 ms at a time, both measured in
// the same run: the live view on a pseudo-terminal and line mode into /dev/null, each under
// the preloaded emulator with nothing changing.
//   monitor_idle_bench [SECONDS]     (default 10)
#include <pty.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what) {
    perror(what);
    exit(1);
}

// Time the process's (single) thread has run, from the scheduler: nanosecond resolution.
long long cpu_ns(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    if (f == nullptr) {
        fail("schedstat");
    }
    long long ns = 0;
    if (fscanf(f, "%lld", &ns) != 1) {
        fail("schedstat format");
    }
    fclose(f);
    return ns;
}

pid_t start_sleep_loop() {
    pid_t pid = fork();
    if (pid == 0) {
        const timespec field = {0, 16000000};
        for (;;) {
            nanosleep(&field, nullptr);
        }
    }
    return pid;
}

pid_t start_monitor(bool terminal, int& master) {
    const char* const argv_view[] = {PADEMU_LAUNCHER, MONITOR_BINARY, nullptr};
    const char* const argv_lines[] = {PADEMU_LAUNCHER, MONITOR_BINARY, "--lines", nullptr};
    pid_t pid;
    if (terminal) {
        winsize size = {30, 100, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &size);
    } else {
        pid = fork();
    }
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        if (!terminal) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
        }
        execv(PADEMU_LAUNCHER, const_cast<char* const*>(terminal ? argv_view : argv_lines));
        fail("exec");
    }
    return pid;
}

// Reads what the view draws, so that it never blocks on a full terminal, for `ms`.
void drain(int master, long ms) {
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left =
            ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left <= 0) {
            return;
        }
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0) {
            char buf[4096];
            if (read(master, buf, sizeof buf) <= 0) {
                usleep(static_cast<useconds_t>(left) * 1000); // the view has ended
                return;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    int master = -1, unused = -1;
    pid_t view = start_monitor(true, master);
    pid_t lines = start_monitor(false, unused);
    pid_t loop = start_sleep_loop();
    drain(master, 1500); // start-up and the first drawing are not idle time

    const pid_t pids[3] = {view, lines, loop};
    long long before[3], after[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = cpu_ns(pids[i]);
    }
    drain(master, static_cast<long>(seconds * 1000));
    for (int i = 0; i < 3; ++i) {
        after[i] = cpu_ns(pids[i]);
    }
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    const char* const names[3] = {"live view (pty)", "line mode (/dev/null)", "16 ms sleep loop"};
    const double loop_ns = static_cast<double>(after[2] - before[2]);
    printf("idle CPU over %.1f s\n", seconds);
    for (int i = 0; i < 3; ++i) {
        const double ns = static_cast<double>(after[i] - before[i]);
        printf("%-24s %9.3f ms  %6.3f %% of a core  %6.1f us a field  ratio to the loop %.2f\n",
               names[i], ns / 1e6, ns / (seconds * 1e7), ns / 1e3 / (seconds * 1000.0 / 16.683),
               ns / loop_ns);
    }
    return 0;
}
