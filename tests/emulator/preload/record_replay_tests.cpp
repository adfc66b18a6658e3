// A session recorded and replayed as a user does it: a program that prints each change of
// the pad (quorin-monitor --lines) runs under pademu --record with a control socket, the
// session is driven through the socket with pademu-ctl (and recorded by pademu-input
// --record too), and the program is ended mid-session. The recording must pass --check, and
// replayed with --scenario it must give the program the same states in the same order.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tools::run;
using tools::temp_folder;

// Starts `args` with its standard output in `out`.
pid_t start_into(const std::vector<std::string>& args, const std::string& out,
                 const tools::run_options& options = {}) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" > \"$0\"", out};
    shell.insert(shell.end(), args.begin(), args.end());
    return tools::start(shell, options);
}

int end_with(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Gives the tool up to 10 s to end by itself (a guard against hanging, not a measure), then
// ends it; its exit status as tools::stop gives it.
int stop_once_ended(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int wait_status = 0;
        if (waitpid(pid, &wait_status, WNOHANG) == pid) {
            return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        }
        usleep(10000);
    }
    return tools::stop(pid);
}

// The change lines of the monitor's output without their time stamps; `times` gets those.
std::vector<std::string> states_of(const std::string& output, std::vector<long>* times = nullptr) {
    std::vector<std::string> states;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("t=", 0) == 0) {
            const size_t space = line.find(' ');
            states.push_back(line.substr(space + 1));
            if (times != nullptr) {
                times->push_back(std::stol(line.substr(2, space - 2)));
            }
        }
    }
    return states;
}

// The lines of a recording after its header comment.
std::string body_of(const std::string& recording) {
    std::string body;
    std::istringstream in(recording);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) != 0) {
            body += line + "\n";
        }
    }
    return body;
}

// A recording's lines with the milliseconds of its waits taken out, and those apart.
std::string lines_without_waits(const std::string& body, std::vector<long>& waits) {
    std::string lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("wait ", 0) == 0) {
            waits.push_back(std::stol(line.substr(5)));
            line = "wait";
        }
        lines += line + "\n";
    }
    return lines;
}

bool wait_for_text(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tools::read_file(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Changes far enough apart (more than a video field, the monitor's sampling) that each one
// is a line of its own, on both ports, with a pad unplugged and plugged in again.
const char k_session[] =
    "wait 150\npress cross l1\nwait 150\nstick left 0 255\nwait 150\npressure l1 40\n"
    "wait 150\nport 1\npress start\nwait 150\nunplug\nwait 150\nplug\n"
    "wait 150\nport 0\nrelease cross\nwait 150\nstick right 255 3\n";

struct ending {
    const char* what;
    int signal;
    bool with_input; // pademu-input --record beside it
};

TEST(RecordReplay, TheReplayGivesTheRecordedStatesInOrder) {
    const ending endings[] = {
        {"SIGTERM, which the program handles", SIGTERM, true},
        {"SIGKILL, as in a crash", SIGKILL, false},
    };
    for (const ending& e : endings) {
        SCOPED_TRACE(e.what);
        temp_folder dir;
        const std::string socket = dir / "pad.sock";
        const std::string recording = dir / "session.scenario";
        pid_t program = start_into(
            {PADEMU_LAUNCHER, "--control", socket, "--record", recording, MONITOR, "--lines"},
            dir / "recorded.out");
        ASSERT_TRUE(tools::wait_for_path(socket));
        // The start state held a while too, as every state of the session: one held for under
        // 20 ms gets a sync in the emulator's recording, which pademu-input's cannot write.
        ASSERT_TRUE(wait_for_text(dir / "recorded.out", "port=0 state=ready"));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pid_t input = -1;
        if (e.with_input) {
            input = start_into(
                {PADEMU_INPUT, "--no-window", "-s", socket, "--record", dir / "input.scenario"},
                dir / "input.out", {{{"SDL_JOYSTICK_DISABLE_UDEV", "1"}}});
            // Watching once its recording holds a change.
            ASSERT_EQ(run({PADEMU_CTL, "-s", socket, "press select"}).status, 0);
            ASSERT_TRUE(wait_for_text(dir / "input.scenario", "press select"));
        }
        tools::run_result driven = run({PADEMU_CTL, "-s", socket}, {{}, k_session});
        ASSERT_EQ(driven.status, 0) << driven.err;
        // Mid-session, once the program has shown the last change: buttons held on both
        // ports, the sticks off centre.
        ASSERT_TRUE(wait_for_text(dir / "recorded.out", "right=255,3"));
        // A state is written once nothing has followed it for a moment; a crash before then
        // may leave it out.
        ASSERT_TRUE(wait_for_text(recording, "stick right 255 3"));
        const int status = end_with(program, e.signal);
        EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
        if (input > 0) {
            // 3: the program under the emulator has ended (it handled the signal and exited).
            EXPECT_EQ(stop_once_ended(input), 3) << "pademu-input should end with the program";
        }

        const std::string recorded = tools::read_file(recording);
        EXPECT_EQ(recorded.rfind("# Recorded on ", 0), 0u) << recorded;
        EXPECT_NE(recorded.find("by pademu --control"), std::string::npos);
        tools::run_result check = run({PADEMU_LAUNCHER, "--check", recording});
        EXPECT_EQ(check.status, 0) << check.err << recorded;
        if (e.with_input) {
            // The same lines. Their waits come from two ends, the program's reads and the
            // watch lines, which a busy machine may hand on a little apart.
            std::vector<long> input_waits, recorded_waits;
            EXPECT_EQ(
                lines_without_waits(body_of(tools::read_file(dir / "input.scenario")), input_waits),
                lines_without_waits(body_of(recorded), recorded_waits));
            ASSERT_EQ(input_waits.size(), recorded_waits.size());
            for (size_t i = 0; i < input_waits.size(); ++i) {
                EXPECT_NEAR(input_waits[i], recorded_waits[i], 50) << "wait " << i << "\n"
                                                                   << recorded;
            }
        }

        std::vector<long> recorded_times;
        const std::vector<std::string> states =
            states_of(tools::read_file(dir / "recorded.out"), &recorded_times);
        ASSERT_GE(states.size(), 9u) << recorded;
        // The start lines (one per port) and the re-plug notice are no change lines.
        const std::string changes = std::to_string(states.size() - 3);
        tools::run_result replayed = run(
            {PADEMU_LAUNCHER, "--scenario", recording, MONITOR, "--lines", "--changes", changes});
        EXPECT_EQ(replayed.status, 0) << replayed.err;
        std::vector<long> replay_times;
        EXPECT_EQ(states_of(replayed.out, &replay_times), states) << recorded;

        // Twice as fast: the time from the first change to the last is about half.
        tools::run_result fast = run({PADEMU_LAUNCHER, "--speed", "2", "--scenario", recording,
                                      MONITOR, "--lines", "--changes", changes});
        std::vector<long> fast_times;
        EXPECT_EQ(states_of(fast.out, &fast_times), states);
        ASSERT_EQ(fast_times.size(), replay_times.size());
        const long span = replay_times.back() - replay_times[2];
        const long fast_span = fast_times.back() - fast_times[2];
        EXPECT_GT(span, 600);
        EXPECT_GT(fast_span, span * 35 / 100) << span;
        EXPECT_LT(fast_span, span * 65 / 100) << span;
    }
}

// Quick taps, a press and its release a moment apart, each read by a program that reads as
// fast as it can: the replay gives it every press it saw in the session.
TEST(RecordReplay, QuickTapsThatTheProgramReadReachTheReplay) {
#ifndef PAD_PROGRAM
    GTEST_SKIP() << "no pad program in this build";
#else
    temp_folder dir;
    const std::string socket = dir / "pad.sock";
    const std::string recording = dir / "taps.scenario";
    pid_t program = start_into(
        {PADEMU_LAUNCHER, "--control", socket, "--record", recording, PAD_PROGRAM, "--taps"},
        dir / "live.out");
    ASSERT_TRUE(tools::wait_for_path(socket));
    std::string session;
    for (int i = 0; i < 50; ++i) {
        session += "press cross\nrelease cross\nwait 20\n";
    }
    session += "press select\n";
    ASSERT_EQ(run({PADEMU_CTL, "-s", socket}, {{}, session}).status, 0);
    EXPECT_EQ(stop_once_ended(program), 0);
    const std::string live = tools::read_file(dir / "live.out");
    ASSERT_NE(live.find("presses "), std::string::npos) << live;
    // At least some taps are quick enough to be read at all; those are the ones at stake.
    EXPECT_GT(std::stoi(live.substr(live.find("presses ") + 8)), 0) << live;
    tools::run_result check = run({PADEMU_LAUNCHER, "--check", recording});
    EXPECT_EQ(check.status, 0) << check.err;
    tools::run_result replayed =
        run({PADEMU_LAUNCHER, "--scenario", recording, PAD_PROGRAM, "--taps"});
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out.substr(replayed.out.find("presses")), live.substr(live.find("presses")))
        << tools::read_file(recording);
#endif
}

// A recording or log on a full disk ends with its last whole line, and the user is told once
// why it stopped. Needs a small file system of its own, which only root may mount.
TEST(RecordReplay, AFullDiskLeavesWholeLinesAndSaysSo) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a 16 KiB tmpfs needs root";
    }
    temp_folder dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
    }
    struct unmount {
        std::string path;
        ~unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmounted{disk};
    // Far more than 16 KiB of lines: a stick that moves at every step.
    std::string session;
    for (int i = 0; i < 3000; ++i) {
        session += "stick left " + std::to_string(i % 256) + " " + std::to_string(i * 7 % 256) +
                   "\nwait 1\n";
    }
    struct writer {
        const char* what;
        const char* file; // on the small disk
        const char* message;
        bool scenario; // a recording, which --check must pass
    };
    const writer writers[] = {
        {"pademu --record", "pademu.scenario", "pademu: the recording stopped: No space left",
         true},
        {"pademu-input --record", "input.scenario",
         "pademu-input: the recording stopped: No space left", true},
        {"pademu --log", "requests.log", "pademu: the log stopped: No space left", false},
    };
    for (const writer& w : writers) {
        SCOPED_TRACE(w.what);
        const std::string file = disk + "/" + w.file;
        const std::string socket = dir / "pad.sock";
        unlink(socket.c_str());
        std::vector<std::string> args = {PADEMU_LAUNCHER, "--control", socket};
        if (std::string(w.what) == "pademu --record") {
            args.insert(args.end(), {"--record", file});
        } else if (std::string(w.what) == "pademu --log") {
            args.insert(args.end(), {"--log", file});
        }
        // The recorder writes only the states the program read: for it, a program that reads
        // as fast as it can, so that each step is read and the disk fills.
        const bool fast_reader = std::string(w.what) == "pademu --record";
        if (fast_reader) {
            args.insert(args.end(), {PAD_PROGRAM, "--taps"});
        } else {
            args.insert(args.end(), {MONITOR, "--lines"});
        }
        const std::string err = dir / "program.err";
        std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" > /dev/null 2> \"$0\"",
                                          err};
        shell.insert(shell.end(), args.begin(), args.end());
        pid_t program = tools::start(shell);
        ASSERT_TRUE(tools::wait_for_path(socket));
        pid_t input = -1;
        const std::string input_err = dir / "input.err";
        if (std::string(w.what) == "pademu-input --record") {
            std::vector<std::string> in = {
                "/bin/sh", "-c",         "exec \"$@\" > /dev/null 2> \"$0\"",
                input_err, PADEMU_INPUT, "--no-window",
                "-s",      socket,       "--record",
                file};
            input = tools::start(in, {{{"SDL_JOYSTICK_DISABLE_UDEV", "1"}}});
            ASSERT_EQ(run({PADEMU_CTL, "-s", socket, "press select"}).status, 0);
            ASSERT_TRUE(wait_for_text(file, "press select"));
        }
        ASSERT_EQ(run({PADEMU_CTL, "-s", socket}, {{}, session}).status, 0);
        if (input > 0) {
            EXPECT_EQ(stop_once_ended(input), 1);
        }
        const int status = end_with(program, SIGTERM);
        // The monitor ends on SIGTERM by itself; the fast reader is killed by it.
        EXPECT_TRUE(fast_reader ? WIFSIGNALED(status) : WIFEXITED(status)) << status;
        const std::string written = tools::read_file(file);
        ASSERT_GT(written.size(), 8000u);
        EXPECT_EQ(written.back(), '\n') << written.substr(written.size() - 40);
        const std::string said = tools::read_file(input > 0 ? input_err : err);
        const size_t at = said.find(w.message);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(w.message, at + 1), std::string::npos) << "said more than once";
        if (w.scenario) {
            tools::run_result check = run({PADEMU_LAUNCHER, "--check", file});
            EXPECT_EQ(check.status, 0) << check.err;
        }
        unlink(file.c_str());
    }
}

TEST(RecordReplay, SettingsAreCheckedBeforeTheProgramStarts) {
    temp_folder dir;
    tools::write_file(dir / "s.scenario", "press cross\n");
    tools::write_file(dir / "earlier.scenario", "wait 5\npress circle\n");
    symlink((dir / "victim").c_str(), (dir / "planted").c_str());
    struct bad {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const bad cases[] = {
        {{"--speed", "0", "--scenario", dir / "s.scenario", "/bin/true"},
         2,
         "--speed 0: give a factor from 0.01 to 100"},
        {{"--speed", "101", "--scenario", dir / "s.scenario", "/bin/true"}, 2, "--speed 101"},
        {{"--speed", "fast", "--scenario", dir / "s.scenario", "/bin/true"}, 2, "--speed fast"},
        {{"--speed", "2", "/bin/true"}, 2, "give --scenario FILE with it"},
        {{"--record", dir / "planted", "/bin/true"},
         1,
         "is a symbolic link, and the recording is never written through one"},
        {{"--record", dir / "none/r", "/bin/true"}, 1, "cannot write recording"},
        {{"--record", dir / "s.scenario", "--scenario", dir / "s.scenario", "/bin/true"},
         1,
         "is the scenario being played"},
        // A setting checked after the recording is opened leaves an earlier one whole.
        {{"--record", dir / "earlier.scenario", "--control", dir / "none/s", "/bin/true"},
         1,
         "cannot make a socket in"},
        {{"--record", dir / "earlier.scenario", "--log", dir / "earlier.scenario", "/bin/true"},
         1,
         "is also the log"},
    };
    for (const bad& c : cases) {
        std::vector<std::string> args = {PADEMU_LAUNCHER};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tools::run_result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_FALSE(tools::exists(dir / "victim"));
    EXPECT_EQ(tools::read_file(dir / "s.scenario"), "press cross\n");
    EXPECT_EQ(tools::read_file(dir / "earlier.scenario"), "wait 5\npress circle\n");
}

} // namespace
