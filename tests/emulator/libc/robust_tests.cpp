// The emulator inside programs that fork, use threads, close descriptors behind its back,
// pass bad pointers, name the nodes every way the kernel allows, and read them through stdio:
// one row per case, each a program under the preloaded emulator (robust_cases.cpp) or a forked
// child of this test, with a time limit (child_run.h).
#include "robust_cases.h"

#include "child_run.h"
#include "pademu.h"
#include "driver/log.h"
#include "libc/own_fd.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using pademu::button::circle;
using pademu::button::cross;
using pademu::button::down;
using pademu::button::l1;
using pademu::button::r1;
using pademu::button::square;
using pademu::button::triangle;
using pademu::button::up;

// A scenario step and a control client changing the held buttons at the same moment, 20,000
// times: each change is one step, so neither undoes the other.
int two_threads_change_the_pad() {
    const struct {
        const char* first;
        const char* second;
        uint16_t before;
        uint16_t after;
    } pairs[] = {
        {"press cross", "press circle", 0, cross | circle},
        {"press l1", "release r1", r1, l1},
        {"release square", "press triangle", square, triangle},
        {"release up", "release down", up | down, 0},
    };
    const int rounds = 5000;
    int lost = 0;
    for (const auto& p : pairs) {
        std::atomic<int> go{0}, done{0};
        auto changer = [&go, &done](const char* line) {
            for (int round = 1; round <= rounds; ++round) {
                while (go.load() < round) {
                    std::this_thread::yield();
                }
                int port = 0;
                pademu::run_command(line, port);
                done.fetch_add(1);
            }
        };
        std::thread a(changer, p.first), b(changer, p.second);
        for (int round = 1; round <= rounds; ++round) {
            pademu::set_buttons(0, p.before);
            go.store(round);
            while (done.load() < 2 * round) {
                std::this_thread::yield();
            }
            const pademu::pad_view v = pademu::view(0);
            bool pressures_follow = true;
            for (uint16_t bit : {cross, circle, l1, r1, square, triangle, up, down}) {
                pressures_follow &=
                    v.pressure[pademu::pressure_index(bit)] == ((p.after & bit) != 0 ? 255 : 0);
            }
            lost += v.pressed != p.after || !pressures_follow ? 1 : 0;
        }
        a.join();
        b.join();
    }
    if (lost != 0) {
        printf("%d of %d pairs of changes lost one\n", lost, rounds * 4);
    }
    return lost == 0 ? 0 : 1;
}

// Where the case's log lines go: a file, a pipe nobody reads (full before long), a pipe whose
// reader has gone, or nowhere. The case finds the pipe's read end in ROBUST_LOG_READ_FD.
// Two signals sent to a thread while its node call is held up (the driver's answer waits until
// both are sent): neither handler runs until the call has ended, and then both, in the order
// they came (a static program masks them instead, and the kernel then hands them on by number;
// ThreadSanitizer's runtime does the same).
std::atomic<int> g_handled{0};
volatile sig_atomic_t g_order[4];

void note_order(int signal) {
    const int at = g_handled.load();
    if (at < 4) {
        g_order[at] = signal;
    }
    g_handled = at + 1;
}

int signals_wait_for_the_end_of_a_node_call() {
    struct sigaction action {};
    action.sa_handler = note_order;
    sigaction(SIGUSR1, &action, nullptr);
    signal(SIGUSR2, note_order);
    const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> inside{false}, sent{false};
    int during_the_call = -1;
    pademu::set_answer_source([&](int, const pademu::request& r, pademu::answer&) {
        if (r.what == pademu::call::read) {
            inside = true;
            while (!sent.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return false;
    });
    std::thread sender([&] {
        while (!inside.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A moment apart, so that the first is taken before the second comes: two pending at
        // once the kernel hands on lowest number first, on the machine as here.
        syscall(SYS_tgkill, getpid(), caller, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        syscall(SYS_tgkill, getpid(), caller, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        during_the_call = g_handled.load();
        sent = true;
    });
    const int pad = open("/dev/ps2pad00", O_RDONLY);
    uint8_t frame[32];
    const bool read_whole = read(pad, frame, sizeof frame) == 32;
#ifdef __SANITIZE_THREAD__
    // Its runtime hands held signals on only at calls it intercepts.
    for (int i = 0; i < 200 && g_handled.load() < 2; ++i) {
        usleep(10000);
    }
#endif
    sender.join();
    pademu::set_answer_source(nullptr);
    close(pad);
#if defined(ROBUST_STATIC) || defined(__SANITIZE_THREAD__)
    const bool in_order = true;
#else
    const bool in_order = g_order[0] == SIGUSR2 && g_order[1] == SIGUSR1;
#endif
    if (!read_whole || during_the_call != 0 || g_handled.load() != 2 || !in_order) {
        fprintf(stderr, "read %d, %d handlers inside the call, %d in all, in order %d\n",
                read_whole ? 1 : 0, during_the_call, g_handled.load(), in_order ? 1 : 0);
        return 1;
    }
    return 0;
}

enum class log_kind { file, stalled_pipe, closed_pipe, none };

struct row {
    const char* name;
    const char* program_case; // a case of robust_cases.cpp, or nullptr
    int (*child)();           // else this, in a forked child
    log_kind log = log_kind::file;
};

void PrintTo(const row& r, std::ostream* out) {
    *out << r.name;
}

const row k_rows[] = {
    {"ForkWhileOtherThreadsUseTheNodes", "fork_while_threads_use_nodes", nullptr},
    {"NodeClosedBehindTheEmulatorsBack", "closed_behind_the_emulators_back", nullptr},
    {"ProgramClosesEveryDescriptorAndOpensItsOwn", "own_descriptors_stay_the_programs", nullptr},
    {"BadPointersFailWithEfault", "bad_pointers_fail_with_efault", nullptr},
    {"PathsResolvedAsTheKernelDoes", "paths_resolve_as_the_kernel_does", nullptr},
    {"StdioReadsFrames", "stdio_reads_frames", nullptr},
    {"CopiesOfANodeAreTheNode", "copies_are_the_same_node", nullptr},
    {"OpensUpToTheProcessLimit", "opens_up_to_the_process_limit", nullptr},
    {"TwoThreadsChangeThePadAtOnce", nullptr, two_threads_change_the_pad},
    {"BlockedLogHoldsUpNoOtherDescriptor", "blocked_log_holds_up_no_other_descriptor", nullptr,
     log_kind::stalled_pipe},
    // A log line is allocated, which a handler may not do.
    {"SignalHandlersCallIntoNodes", "signal_handlers_call_into_nodes", nullptr, log_kind::none},
    {"LogWithoutAReaderEndsNothing", "log_without_a_reader_ends_nothing", nullptr,
     log_kind::closed_pipe},
    {"EndingSignalsPassAStalledLog", "ending_signals_pass_a_stalled_log", nullptr,
     log_kind::stalled_pipe},
    {"TheKernelsOwnRequestsActOnANode", "the_kernels_own_requests_act_on_a_node", nullptr},
    {"OpenFlagsReadBack", "open_flags_read_back", nullptr},
    {"SignalsWaitForTheEndOfANodeCall", nullptr, signals_wait_for_the_end_of_a_node_call},
    // One read is made in a handler, which may not allocate a log line.
    {"BuffersWhereverTheProgramHasThem", "buffers_wherever_the_program_has_them", nullptr,
     log_kind::none},
    {"LimitsTheProgramSetsChangeNoAnswer", "limits_the_program_sets_change_no_answer", nullptr},
    {"ReadsBesidesReadGetTheDriversAnswer", "reads_that_bypass_read_get_the_drivers_answer",
     nullptr},
    {"ANodeRefusesWhatItsDriverLacks", "a_node_refuses_what_its_driver_lacks", nullptr},
    // The log reads a request's record in when it can; that must change no answer.
    {"UnknownRequestsFailWithEnottyWithALog", "unknown_requests_fail_with_enotty", nullptr},
    {"UnknownRequestsFailWithEnottyWithoutALog", "unknown_requests_fail_with_enotty", nullptr,
     log_kind::none},
    {"ANodeIsACharacterDevice", "a_node_is_a_character_device", nullptr},
    {"ANodeInheritedAcrossExecIsTheNode", "node_inherited_across_exec", nullptr},
};

const int k_time_limit_ms = 60000;

// The child's part: the case with its output on the report pipe, at most 1024 descriptors (so
// that the emulator's own descriptors lie where a program that closes 3-1023 reaches them).
// It ends with the case's own status.
[[noreturn]] void run_case(const row& r, const std::string& work, int report_fd) {
    dup2(report_fd, 1);
    dup2(report_fd, 2);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max < 1024 ? limit.rlim_max : 1024;
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::string log = work + "/requests.log";
    setenv("ROBUST_WORK", work.c_str(), 1);
    int log_fd = -1;
    if (r.log == log_kind::stalled_pipe || r.log == log_kind::closed_pipe) {
        int ends[2];
        if (pipe(ends) != 0) {
            _exit(127);
        }
        log_fd = ends[1];
        if (r.log == log_kind::closed_pipe) {
            close(ends[0]);
        } else {
            setenv("ROBUST_LOG_READ_FD", std::to_string(ends[0]).c_str(), 1);
        }
    }
    int status = 127;
    if (r.child != nullptr) {
        status = r.child();
    } else {
#ifdef ROBUST_PROGRAM
        if (log_fd >= 0) {
            setenv("PADEMU_LOG_FD", std::to_string(log_fd).c_str(), 1);
        } else if (r.log == log_kind::file) {
            setenv("PADEMU_LOG", log.c_str(), 1);
        }
        setenv("LD_PRELOAD", ROBUST_PRELOAD_LIBRARY, 1);
        execl(ROBUST_PROGRAM, ROBUST_PROGRAM, r.program_case, static_cast<char*>(nullptr));
#else
        // Linked in: set up as the preloaded emulator does from its environment.
        pademu::set_logging(false);
        if (r.log != log_kind::none) {
            std::optional<pademu::detail::own_fd> own = pademu::detail::adopt_descriptor(
                log_fd >= 0 ? log_fd
                            : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
            pademu::detail::set_log_file(own ? own->fd : -1);
        }
        const robust::program_case* c = robust::find_case(r.program_case);
        status = c != nullptr ? c->run() : 127;
#endif
    }
    fflush(stdout);
    _exit(status);
}

class Robust : public ::testing::TestWithParam<row> {};

TEST_P(Robust, BehavesAsOnTheMachine) {
    char work[] = "/tmp/pademu-robust-XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    const padtest::child_result o = padtest::run_in_child(
        [&](int report_fd) -> std::string { run_case(GetParam(), work, report_fd); },
        k_time_limit_ms);
    const std::string clean = std::string("rm -rf ") + work;
    EXPECT_EQ(system(clean.c_str()), 0);
    ASSERT_FALSE(o.timed_out) << "no end within " << k_time_limit_ms << " ms:\n" << o.report;
    ASSERT_TRUE(WIFEXITED(o.wait_status)) << "ended by signal " << WTERMSIG(o.wait_status) << ":\n"
                                          << o.report;
    if (WEXITSTATUS(o.wait_status) == robust::k_case_skipped) {
        GTEST_SKIP() << o.report;
    }
    EXPECT_EQ(WEXITSTATUS(o.wait_status), 0) << o.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, Robust, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
