// quorin-monitor's line mode, header and command line, each run in a child process with the
// emulator linked in (so under qemu too): what it prints and what the driver sees.
#include "monitor.h"
#include "pad_log.h"
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using strings = std::vector<std::string>;

namespace {

struct logged_request {
    std::string brief;
    int32_t answer; // the int a PORT_STATE request read back
};

struct run_result {
    int exit_status = -1;
    std::string out;
    std::string err;
    std::vector<logged_request> requests;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

strings lines_of(const std::string& text) {
    strings lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The monitor started once the loop runs: start-up's snapshot and the first loop's both read
// port 0.
void wait_for_the_loop() {
    for (;;) {
        int reads = 0;
        for (const pademu::request& r : pademu::log()) {
            reads += r.where == pademu::node::pad0 && r.what == pademu::call::read ? 1 : 0;
        }
        if (reads >= 2) {
            return;
        }
        usleep(1000);
    }
}

struct run_extras {
    // Once the scenario has played and the monitor has taken its last change in, SIGTERM.
    bool terminate_after_scenario = false;
    // A file size limit for the monitor (RLIMIT_FSIZE); its output then goes to /dev/null
    // and no log is kept.
    std::optional<rlim_t> file_size_limit;
};

// Runs monitor_main(args) in a child after `setup` shaped the emulator; a scenario, if any,
// plays once the monitor's loop runs.
run_result run_monitor(const strings& args, const std::function<void()>& setup,
                       const std::string& scenario = "", const run_extras& extras = {}) {
    const std::string dir = ::testing::TempDir();
    const std::string base = dir + "monitor_" + std::to_string(getpid());
    const std::string out_path = base + ".out", err_path = base + ".err", log_path = base + ".log",
                      scenario_path = base + ".scenario";
    if (!scenario.empty()) {
        std::ofstream(scenario_path) << scenario;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60); // a hang ends the child, and the test fails on its status
        pademu::reset();
        setup();
        int out = extras.file_size_limit
                      ? open("/dev/null", O_WRONLY)
                      : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (!scenario.empty()) {
            const bool terminate = extras.terminate_after_scenario;
            std::thread([scenario_path, terminate] {
                // Ending signals go to the monitor's thread, which handles them.
                sigset_t ending;
                sigemptyset(&ending);
                sigaddset(&ending, SIGTERM);
                pthread_sigmask(SIG_BLOCK, &ending, nullptr);
                wait_for_the_loop();
                std::string error = pademu::play_scenario(scenario_path);
                if (!error.empty()) {
                    fprintf(stderr, "scenario: %s\n", error.c_str());
                }
                if (terminate) {
                    int port = 0;
                    pademu::run_command("sync", port);
                    kill(getpid(), SIGTERM);
                }
            }).detach();
        }
        if (extras.file_size_limit) {
            const rlimit limit = {*extras.file_size_limit, *extras.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        std::vector<std::string> owned = args;
        owned.insert(owned.begin(), "quorin-monitor");
        for (std::string& a : owned) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        int status = monitor_main(static_cast<int>(owned.size()), argv.data());
        fflush(nullptr);
        if (extras.file_size_limit) {
            _exit(status);
        }
        std::ofstream log(log_path);
        for (const pademu::request& r : pademu::log()) {
            int32_t answer = -1;
            if (r.code == PADREQ_PORT_STATE && r.out.size() == 4) {
                memcpy(&answer, r.out.data(), 4);
            }
            log << padtest::brief(r) << '\t' << answer << '\n';
        }
        log.close();
        _exit(status);
    }
    run_result r;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    EXPECT_TRUE(WIFEXITED(wait_status)) << "wait status " << wait_status;
    r.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (const std::string& line : lines_of(read_file(log_path))) {
        size_t tab = line.find('\t');
        r.requests.push_back({line.substr(0, tab), std::stoi(line.substr(tab + 1))});
    }
    for (const std::string& p : {out_path, err_path, log_path, scenario_path}) {
        unlink(p.c_str());
    }
    return r;
}

// Change lines without their time stamps; other lines as they are.
strings without_times(const strings& lines) {
    strings out;
    for (const std::string& line : lines) {
        if (line.compare(0, 2, "t=") == 0) {
            out.push_back(line.substr(line.find(' ') + 1));
        } else {
            out.push_back(line);
        }
    }
    return out;
}

std::string dualshock_header(int port) {
    const std::string p = "port " + std::to_string(port) + ": ";
    return p + "state ready, type 7 (dual shock), pressure supported\n" + p + "actuators 2\n" + p +
           "actuator 0: 4 entries: 1 1 0 54\n" + p + "actuator 1: 4 entries: 1 2 1 114\n" + p +
           "modes 2: 4 7\n" + p + "mode 7 at offset 1\n";
}

const char k_idle[] = "buttons=none left=128,128/+0.000,+0.000 right=128,128/+0.000,+0.000 "
                      "pressure=none";

std::string idle_line(int port, const char* state) {
    return "port=" + std::to_string(port) + " state=" + state + " " + k_idle;
}

// Line mode.

struct step {
    const char* scenario; // lines played, then a sync on the port they act on
    strings printed;      // what the monitor prints for it, without time stamps
};

TEST(MonitorLines, EveryChangeIsOneLine) {
    const std::string ds = "state=ready buttons=";
    const step steps[] = {
        {"press cross",
         {"port=0 " + ds +
          "cross left=128,128/+0.000,+0.000 "
          "right=128,128/+0.000,+0.000 pressure=cross:255"}},
        {"press l1 start",
         {"port=0 " + ds +
          "cross,l1,start left=128,128/+0.000,+0.000 "
          "right=128,128/+0.000,+0.000 pressure=cross:255,l1:255"}},
        {"release cross",
         {"port=0 " + ds +
          "l1,start left=128,128/+0.000,+0.000 "
          "right=128,128/+0.000,+0.000 pressure=l1:255"}},
        {"pressure l1 1",
         {"port=0 " + ds +
          "l1,start left=128,128/+0.000,+0.000 "
          "right=128,128/+0.000,+0.000 pressure=l1:1"}},
        {"release all", {idle_line(0, "ready")}},
        {"stick left 0 255",
         {"port=0 " + ds +
          "none left=0,255/-1.000,+1.000 "
          "right=128,128/+0.000,+0.000 pressure=none"}},
        {"stick left 255 0",
         {"port=0 " + ds +
          "none left=255,0/+1.000,-1.000 "
          "right=128,128/+0.000,+0.000 pressure=none"}},
        // The dead zone's edges read as centred; one step past them does not.
        {"stick left 128 128\nstick right 97 158",
         {"port=0 " + ds +
          "none "
          "left=128,128/+0.000,+0.000 "
          "right=97,158/+0.000,+0.000 pressure=none"}},
        {"stick right 96 159",
         {"port=0 " + ds +
          "none left=128,128/+0.000,+0.000 "
          "right=96,159/-0.244,+0.250 pressure=none"}},
        {"stick right 128 128", {idle_line(0, "ready")}},
        {"unplug", {idle_line(0, "not-connected")}},
        // A pad on its way in reads busy for a poll; once ready, it is configured again.
        {"plug",
         {idle_line(0, "busy"), "port=0 replugged: configured again",
          "port 0: state ready, type 7 (dual shock), pressure supported", "port 0: actuators 2",
          "port 0: actuator 0: 4 entries: 1 1 0 54", "port 0: actuator 1: 4 entries: 1 2 1 114",
          "port 0: modes 2: 4 7", "port 0: mode 7 at offset 1", idle_line(0, "ready")}},
        {"port 1\npress square r2",
         {"port=1 " + ds +
          "square,r2 left=128,128/+0.000,+0.000 "
          "right=128,128/+0.000,+0.000 pressure=square:255,r2:255"}},
        {"stick right 0 0",
         {"port=1 " + ds +
          "square,r2 left=128,128/+0.000,+0.000 "
          "right=0,0/-1.000,-1.000 pressure=square:255,r2:255"}},
    };
    std::string scenario;
    strings expected;
    long changes = 0;
    for (const step& s : steps) {
        scenario += std::string(s.scenario) + "\nsync\n";
        expected.insert(expected.end(), s.printed.begin(), s.printed.end());
        for (const std::string& line : s.printed) {
            changes += line.find(" state=") != std::string::npos ? 1 : 0;
        }
    }
    run_result r = run_monitor(
        {"--lines", "--changes", std::to_string(changes)}, [] {}, scenario);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    strings lines = without_times(lines_of(r.out));
    // The header, then each port as it is at start.
    const strings start = lines_of("pads 2\n" + dualshock_header(0) + dualshock_header(1) +
                                   idle_line(0, "ready") + "\n" + idle_line(1, "ready") + "\n");
    ASSERT_GE(lines.size(), start.size());
    EXPECT_EQ(strings(lines.begin(), lines.begin() + static_cast<long>(start.size())), start);
    EXPECT_EQ(strings(lines.begin() + static_cast<long>(start.size()), lines.end()), expected);

    // Time stamps count up from start.
    long last = 0;
    for (const std::string& line : lines_of(r.out)) {
        if (line.compare(0, 2, "t=") == 0) {
            long t = std::stol(line.substr(2));
            EXPECT_GE(t, last) << line;
            last = t;
        }
    }

    // Re-plug: after the port reads ready again, port 0 gets exactly its start-up
    // requests (those between its node's opening and the next one's at start), then only
    // the header's queries.
    auto at = [&](const std::string& brief) {
        for (size_t i = 0; i < r.requests.size(); ++i) {
            if (r.requests[i].brief == brief) {
                return i;
            }
        }
        return r.requests.size();
    };
    strings start_up;
    for (size_t i = at("open pad0") + 1; i < at("open pad1"); ++i) {
        start_up.push_back(r.requests[i].brief);
    }
    ASSERT_FALSE(start_up.empty());
    size_t back = 0;
    bool gone = false;
    for (size_t i = 0; i < r.requests.size() && back == 0; ++i) {
        if (r.requests[i].brief == "pad0 PORT_STATE") {
            gone = gone || r.requests[i].answer == JOYPAD_STATUS_NOT_CONNECTED;
            back = gone && r.requests[i].answer == JOYPAD_STATUS_READY ? i : 0;
        }
    }
    ASSERT_NE(back, 0u) << "port 0 never came back";
    strings after;
    for (size_t i = back + 1; i < r.requests.size() && r.requests[i].brief != "read status 8";
         ++i) {
        if (r.requests[i].brief.compare(0, 5, "pad0 ") == 0) {
            after.push_back(r.requests[i].brief);
        }
    }
    ASSERT_GE(after.size(), start_up.size());
    EXPECT_EQ(strings(after.begin(), after.begin() + static_cast<long>(start_up.size())), start_up);
    for (size_t i = start_up.size(); i < after.size(); ++i) {
        const std::string& b = after[i];
        const bool query = b.find("MODE_INFO") != std::string::npos ||
                           b.find("ACTUATOR_INFO") != std::string::npos ||
                           b.find("PRESSURE_INFO") != std::string::npos ||
                           b.find("PORT_STATE") != std::string::npos;
        EXPECT_TRUE(query) << "after the re-plug's start-up: " << b;
    }
}

// Recording.

// The lines of a recording that are neither comments nor waits; the waits in `waits`.
strings steps_of(const std::string& recording, std::vector<long>& waits) {
    strings steps;
    for (const std::string& line : lines_of(recording)) {
        if (line.compare(0, 5, "wait ") == 0) {
            waits.push_back(std::stol(line.substr(5)));
        } else if (line.compare(0, 1, "#") != 0) {
            steps.push_back(line);
        }
    }
    return steps;
}

// Lines joined again, one a line: compared, they show as a diff.
std::string joined(const strings& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The lines of line mode that start with a time, without it: the states, in order.
strings states_of(const std::string& out) {
    strings states;
    for (const std::string& line : lines_of(out)) {
        if (line.compare(0, 2, "t=") == 0) {
            states.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return states;
}

std::string recording_path() {
    return ::testing::TempDir() + "monitor_record_" + std::to_string(getpid()) + ".scenario";
}

TEST(MonitorRecord, TheReplayGivesTheRecordedStatesInOrder) {
    // Changes twelve snapshots apart (so that a replay's snapshots, whose phase is another,
    // see them in the same order, also on a loaded machine), on both ports: buttons, sticks,
    // a pressure, a pad unplugged, a digital one plugged into the empty port and an analog
    // one in its place with no empty port between; then SIGTERM.
    const std::string session = "press cross l1\nwait 200\nstick left 0 255\nwait 200\n"
                                "pressure l1 40\nwait 200\nport 1\npress start\nwait 200\n"
                                "unplug\nwait 200\nplug digital\nwait 200\nplug analog\n"
                                "wait 200\nport 0\nrelease cross\nwait 200\n"
                                "stick right 255 3\n";
    const std::string path = recording_path();
    run_result recorded = run_monitor(
        {"--lines", "--record", path}, [] {}, session, run_extras{true, {}});
    EXPECT_EQ(recorded.exit_status, 128 + SIGTERM);
    EXPECT_EQ(recorded.err, "");
    const std::string text = read_file(path);
    unlink(path.c_str());
    EXPECT_EQ(text.rfind("# Recorded on ", 0), 0u) << text;
    EXPECT_NE(text.find(" by quorin-monitor --lines --record " + path + ".\n"), std::string::npos)
        << text;
    std::vector<long> waits;
    EXPECT_EQ(steps_of(text, waits),
              (strings{"press cross l1", "stick left 0 255", "pressure l1 40", "port 1",
                       "press start", "unplug", "plug digital", "plug analog", "port 0",
                       "release cross", "stick right 255 3"}))
        << text;
    // A wait before each change but the first, which comes at the scenario's start.
    EXPECT_GE(waits.size(), 8u) << text;
    for (long w : waits) {
        EXPECT_GT(w, 0) << text;
    }

    // Replayed under the emulator, the monitor sees the same states in the same order,
    // re-plugs and the headers they print included.
    const std::string replay = ::testing::TempDir() + "monitor_replay.scenario";
    std::ofstream(replay) << text;
    EXPECT_EQ(pademu::check_scenario(replay), "") << text;
    unlink(replay.c_str());
    run_result replayed = run_monitor(
        {"--lines"}, [] {}, text, run_extras{true, {}});
    EXPECT_EQ(replayed.exit_status, 128 + SIGTERM);
    EXPECT_GE(states_of(recorded.out).size(), 14u) << recorded.out;
    EXPECT_EQ(joined(without_times(lines_of(replayed.out))),
              joined(without_times(lines_of(recorded.out))))
        << text;
}

TEST(MonitorRecord, AShortWriteIsTakenBackToAWholeLineAndSaidOnce) {
    // The header alone, for its length: the same command line, and nothing changes.
    const std::string path = recording_path();
    const strings args = {"--lines", "--record", path};
    run_result quiet = run_monitor(
        args, [] {}, "sync\n", run_extras{true, {}});
    const std::string header = read_file(path);
    ASSERT_EQ(quiet.exit_status, 128 + SIGTERM);
    ASSERT_GT(header.size(), 100u);
    ASSERT_EQ(header.back(), '\n');

    // Room for five bytes of the first change: its write is short.
    run_result cut = run_monitor(
        args, [] {}, "press cross\nsync\nstick left 0 255\nsync\n",
        run_extras{true, header.size() + 5});
    EXPECT_EQ(cut.exit_status, 128 + SIGTERM) << "the monitor goes on without its recording";
    const std::string text = read_file(path);
    unlink(path.c_str());
    EXPECT_EQ(text.size(), header.size()) << text;
    EXPECT_EQ(text.substr(text.find("\n") + 1), header.substr(header.find("\n") + 1));
    const std::string said = "quorin-monitor: the recording stopped: a short write (5 of ";
    const std::string end = " bytes), taken back to the last whole line\n";
    EXPECT_EQ(cut.err.rfind(said, 0), 0u) << cut.err;
    ASSERT_GE(cut.err.size(), end.size());
    EXPECT_EQ(cut.err.substr(cut.err.size() - end.size()), end) << cut.err;
    EXPECT_EQ(lines_of(cut.err).size(), 1u) << cut.err;
}

// The header.

struct header_case {
    const char* name;
    std::function<void()> setup;
    std::string header;
    const char* port1_state = "ready";
};

void PrintTo(const header_case& c, std::ostream* os) {
    *os << c.name;
}

class MonitorHeader : public ::testing::TestWithParam<header_case> {};

TEST_P(MonitorHeader, OnceGivesTheHeaderAndOneSnapshot) {
    const header_case& c = GetParam();
    run_result r = run_monitor({"--once"}, c.setup);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    strings lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), lines_of(c.header).size() + 2) << r.out;
    EXPECT_EQ(r.out.substr(0, c.header.size()), c.header);
    // The one snapshot: a line per port.
    EXPECT_EQ(without_times(strings(lines.end() - 2, lines.end())),
              (strings{idle_line(0, "ready"), idle_line(1, c.port1_state)}));
    // Shut down as the library does: every node closed, the status node last.
    ASSERT_FALSE(r.requests.empty());
    EXPECT_EQ(r.requests.back().brief, "close status");
}

INSTANTIATE_TEST_SUITE_P(
    Pads, MonitorHeader,
    ::testing::Values(
        header_case{"DualShock", [] {}, "pads 2\n" + dualshock_header(0) + dualshock_header(1)},
        header_case{"Digital", [] { pademu::plug(0, pademu::digital_pad()); },
                    "pads 2\n"
                    "port 0: state ready, type 4 (digital), pressure not supported\n"
                    "port 0: actuators 0\n"
                    "port 0: modes 1: 4\n"
                    "port 0: mode 4 at offset 0\n" +
                        dualshock_header(1)},
        header_case{"Unplugged", [] { pademu::unplug(1); },
                    "pads 2\n" + dualshock_header(0) +
                        "port 1: state not-connected, type 0 (none), pressure not supported\n"
                        "port 1: actuators 0\n"
                        "port 1: modes 0\n"
                        "port 1: mode 0 at offset 0\n",
                    "not-connected"},
        header_case{"CountMinusOne", [] { pademu::set_pad_count(-1); },
                    "pads -1 (the driver does not answer)\n" + dualshock_header(0) +
                        dualshock_header(1)}),
    [](const ::testing::TestParamInfo<header_case>& info) { return info.param.name; });

// The command line, and no driver: each fails or ends before the library starts.

struct command_case {
    const char* name;
    strings args;
    bool driver;
    int exit_status;
    std::string out; // exact
    std::string err; // exact, or its start when it ends in "..."
};

void PrintTo(const command_case& c, std::ostream* os) {
    *os << c.name;
}

class MonitorCommandLine : public ::testing::TestWithParam<command_case> {};

TEST_P(MonitorCommandLine, EndsBeforeStarting) {
    const command_case& c = GetParam();
    const bool driver = c.driver;
    run_result r =
        run_monitor(c.args, [driver] { pademu::set_node_absent(pademu::node::status, !driver); });
    EXPECT_EQ(r.exit_status, c.exit_status);
    if (c.out.size() > 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(r.out.substr(0, c.out.size() - 3), c.out.substr(0, c.out.size() - 3));
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    for (const logged_request& q : r.requests) {
        EXPECT_EQ(q.brief.find("pad"), std::string::npos) << q.brief;
    }
}

const char k_try_help[] = "Try 'quorin-monitor --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Options, MonitorCommandLine,
    ::testing::Values(
        command_case{"NoDriver",
                     {"--lines"},
                     false,
                     1,
                     "",
                     "no pad driver: /dev/ps2padstat cannot be opened; on a PC, run it under "
                     "pademu\n"},
        command_case{"Help", {"--help"}, true, 0, "Usage: quorin-monitor [OPTION]...\n...", ""},
        command_case{
            "Version", {"--version"}, true, 0, "quorin-monitor " QUORIN_PROJECT_VERSION "\n", ""},
        command_case{"ZeroChanges",
                     {"--changes", "0"},
                     true,
                     2,
                     "",
                     std::string("quorin-monitor: --changes needs a whole number from 1 up, "
                                 "not 0\n") +
                         k_try_help},
        command_case{"ChangesNotANumber",
                     {"--changes=3x"},
                     true,
                     2,
                     "",
                     std::string("quorin-monitor: --changes needs a whole number from 1 up, "
                                 "not 3x\n") +
                         k_try_help},
        command_case{"MissingValue",
                     {"--changes"},
                     true,
                     2,
                     "",
                     std::string("quorin-monitor: missing value for --changes\n") + k_try_help},
        command_case{"UnknownOption",
                     {"--colour"},
                     true,
                     2,
                     "",
                     std::string("quorin-monitor: unknown option --colour\n") + k_try_help},
        command_case{"RecordingCannotBeOpened",
                     {"--lines", "--record", "/nonexistent-folder/r.scenario"},
                     true,
                     1,
                     "",
                     "quorin-monitor: cannot write the recording /nonexistent-folder/r.scenario: "
                     "No such file or directory\n"},
        command_case{"RecordingWithoutName",
                     {"--record="},
                     true,
                     2,
                     "",
                     std::string("quorin-monitor: --record needs a file name\n") + k_try_help},
        command_case{"Argument",
                     {"now"},
                     true,
                     2,
                     "",
                     std::string("quorin-monitor: unexpected argument now\n") + k_try_help}),
    [](const ::testing::TestParamInfo<command_case>& info) { return info.param.name; });

} // namespace
