// The control client, pademu-ctl, run as a user runs it: its command line, the servers it
// refuses, "watch", and a session with a real emulated program.
#include "control/socket.h"
#include "control/watch.h"
#include "other_user_server.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using tools::run;
using tools::temp_folder;

const std::string k_ctl = PADEMU_CTL;

struct invocation {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test's folder
    int status;
    const char* out;
    const char* err;
    std::optional<std::string> socket_variable = std::nullopt; // PADEMU_CONTROL
};

const invocation k_invocations[] = {
    {"help", {"--help"}, 0, "Usage: pademu-ctl [OPTION]... [COMMAND [WORD]...]", ""},
    {"help is never sent", {"-s", "@/none.sock", "--help"}, 0, "Usage: pademu-ctl", ""},
    {"version", {"--version"}, 0, "pademu-ctl (quorin) " PROJECT_VERSION "\n", ""},
    {"-s without a path", {"-s"}, 2, "", "option '-s' needs a value"},
    {"--socket with an empty path", {"--socket=", "status"}, 2, "", "needs a socket path"},
    {"unknown option", {"-x", "status"}, 2, "", "unknown option '-x'"},
    {"no socket at all", {"status"}, 2, "", "no socket: give -s SOCKET, or set PADEMU_CONTROL"},
    {"bad time-out",
     {"-s", "@/none.sock", "-t", "soon", "status"},
     2,
     "",
     "--timeout 'soon': give seconds"},
    {"watch before another command",
     {"-s", "@/none.sock", "watch\nstatus"},
     2,
     "",
     "\"watch\" must be the last command"},
    {"no server", {"-t", "1", "-s", "@/none.sock", "status"}, 2, "", "no socket at @/none.sock"},
    {"no server, from the environment", {"status"}, 2, "", "no socket at @/env.sock", "@/env.sock"},
    {"a server that ended",
     {"--socket", "@/stale.sock", "status"},
     2,
     "",
     "nobody listens on @/stale.sock any more: the program has ended, or closed the emulator's "
     "descriptors\n"},
    {"a regular file",
     {"--socket", "@/file", "status"},
     2,
     "",
     "pademu-ctl: @/file is not a socket: give the path that pademu --control was given\n"},
};

std::string with_folder(const std::string& text, const temp_folder& dir) {
    std::string out = text;
    for (size_t at; (at = out.find('@')) != std::string::npos;) {
        out.replace(at, 1, dir.path());
    }
    return out;
}

TEST(CtlInvocation, ReadsItsCommandLineAsDocumented) {
    for (const invocation& c : k_invocations) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        std::string error;
        close(*pademu::listen_control_socket(dir / "stale.sock", error));
        tools::write_file(dir / "file", "status\n");
        std::vector<std::string> args = {k_ctl};
        for (const std::string& a : c.args) {
            args.push_back(with_folder(a, dir));
        }
        std::optional<std::string> variable;
        if (c.socket_variable) {
            variable = with_folder(*c.socket_variable, dir);
        }
        tools::run_result r = run(args, {{{"PADEMU_CONTROL", variable}}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(with_folder(c.out, dir)), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(with_folder(c.err, dir)), std::string::npos) << r.err;
        EXPECT_EQ(r.out.empty(), c.status != 0);
        EXPECT_EQ(r.err.empty(), c.status == 0);
    }
}

// A server of this test's own that answers "watch" as the emulator's server is to: "ok
// watching", then a line per change, then the end line; it closes the channel only when the
// test is done, as a watch ends at the end line. One that closes the channel without an end
// line while its process runs on is a program that closed the emulator's descriptors.
TEST(CtlWatch, PrintsEveryLineTheServerSendsUpToTheEnd) {
    const struct {
        const char* name;
        std::string lines;
        int status;
        const char* err;
    } cases[] = {
        {"up to the end line",
         "ok watching\nwatch 12 port 0 buttons cross\nwatch 40 port 0 motors 0 255\n"
         "watch 41 end status 3\n",
         0, ""},
        {"closed without one",
         "ok watching\nwatch 12 port 0 buttons cross\nwatch 40 port 0 motors 0 255\n", 2,
         "the emulator closed @/pad.sock before the program ended: the program closed the channel "
         "(it closed the emulator's descriptors) and runs on\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        std::string error;
        std::optional<int> server = pademu::listen_control_socket(dir / "pad.sock", error);
        ASSERT_TRUE(server) << error;
        std::string asked;
        int client = -1;
        std::thread emulator([&] {
            client = accept(*server, nullptr, nullptr);
            char chunk[64];
            while (asked.find('\n') == std::string::npos) {
                ssize_t n = read(client, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                asked.append(chunk, static_cast<size_t>(n));
            }
            send(client, c.lines.data(), c.lines.size(), MSG_NOSIGNAL);
            if (c.status != 0) {
                close(client);
            }
        });
        // Standing by longer than its time-out: watching has none.
        tools::run_result r = run({k_ctl, "-t", "0.1", "-s", dir / "pad.sock", "watch"});
        emulator.join();
        if (c.status == 0) {
            close(client);
        }
        close(*server);
        EXPECT_EQ(asked, "watch\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "watching" + c.lines.substr(c.lines.find('\n')));
        EXPECT_EQ(r.err, c.status == 0 ? "" : "pademu-ctl: " + with_folder(c.err, dir));
    }
}

TEST(CtlWatch, RefusesAServerOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can start a server as another user here";
    }
    temp_folder dir;
    other_user_server server(dir / "theirs.sock");
    tools::run_result r = run({k_ctl, "-s", server.path(), "press", "cross"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("refusing " + server.path() + ": the other end runs as user 65534, not as you"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(server.received(), "") << "the command went to the other user";
}

// What follows starts a program with the emulator preloaded, which only the plain build can.

TEST(CtlSession, DrivesARunningProgram) {
    temp_folder dir;
    const std::string sock = dir / "pad.sock";
    pid_t program = tools::start({PADEMU_LAUNCHER, "--control", sock, "sleep", "60"});
    ASSERT_TRUE(tools::wait_for_path(sock));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* out;
        const char* err;
    } steps[] = {
        {"one command", {"press", "cross"}, "", 0, "", ""},
        {"lines in one argument",
         {"release all\npress circle\nstatus"},
         "",
         0,
         "port 0 connected 1 mode 4 offset 0 locked 0 pressure 0 buttons 0x0020",
         ""},
        {"lines from standard input",
         {},
         "release all\npress square\nstatus\n",
         0,
         "buttons 0x0080",
         ""},
        {"a NUL byte in a word: refused before it is sent",
         {},
         std::string("press cross\0circle\nstatus\n", 25),
         2,
         "",
         "pademu-ctl: line 1 of standard input: a NUL byte in the line; it was not sent\n"},
        {"a refused command, and the next one",
         {"bogus\nstatus"},
         "",
         1,
         "buttons 0x0080",
         "pademu-ctl: error unknown command 'bogus'\n"},
        {"no reply in time",
         {"-t", "0.2", "wait 1000"},
         "",
         2,
         "",
         "no reply from @ within 0.2 s: for commands that wait longer, give a longer --timeout"},
        {"the program answers after a client left in mid-command",
         {"status"},
         "",
         0,
         "buttons 0x0080",
         ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> args = {k_ctl};
        args.insert(args.end(), s.args.begin(), s.args.end());
        tools::run_result r = run(args, {{{"PADEMU_CONTROL", sock}}, s.input});
        EXPECT_EQ(r.status, s.status) << r.err;
        EXPECT_NE(r.out.find(s.out), std::string::npos) << r.out;
        std::string err = s.err;
        if (err.find('@') != std::string::npos) {
            err.replace(err.find('@'), 1, sock);
        }
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    }

    // A line with no end is refused once it passes the limit, never kept whole: under a
    // memory limit, an endless one.
    tools::run_result endless =
        run({"/bin/sh", "-c",
             "ulimit -v 400000; yes 2>/dev/null | tr -d '\\n' 2>/dev/null | \"$0\" -s \"$1\"",
             k_ctl, sock});
    EXPECT_EQ(endless.status, 2);
    EXPECT_EQ(endless.err, "pademu-ctl: line 1 of standard input is longer than 4096 bytes; it "
                           "was not sent\n");

    // The same lines give the same output, given either way.
    const std::string lines = "release all\npress l1 r2\nstatus\nrelease r2\nstatus";
    tools::run_result given = run({k_ctl, "-s", sock, lines});
    tools::run_result read = run({k_ctl, "-s", sock}, {{}, lines + "\n"});
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(given.out, read.out);
    EXPECT_NE(given.out.find("buttons 0x0006"), std::string::npos) << given.out;
    EXPECT_NE(given.out.find("buttons 0x0004"), std::string::npos) << given.out;

    EXPECT_EQ(kill(program, 0), 0) << "the program ended";
    tools::stop(program);
}

} // namespace

namespace {

// pademu-ctl watching a program, its output kept in a file the test can look at meanwhile.
struct watching_ctl {
    watching_ctl(const temp_folder& dir, const std::string& sock, const std::string& input)
        : out_(dir / "watch.out"), thread_([this, sock, input] {
              result_ = run({"/bin/sh", "-c", "exec \"$0\" -s \"$1\" > \"$2\"", k_ctl, sock, out_},
                            {{}, input});
          }) {}
    ~watching_ctl() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Waits until the watch has sent its first state line: it is being watched.
    bool started() const {
        for (int i = 0; i < 6000; ++i) {
            if (tools::exists(out_) &&
                tools::read_file(out_).find("\nwatch ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    tools::run_result finish() {
        thread_.join();
        result_.out = tools::read_file(out_);
        return result_;
    }

  private:
    std::string out_;
    tools::run_result result_;
    std::thread thread_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// "watch" ends a connection's commands however its line ends: pademu-ctl decides as the
// server does, so it prints the watch to the program's end and sends nothing after it.
TEST(CtlSession, WatchLineEndingInCrLf) {
    const char* inputs[] = {"press cross\nwatch\r\n", "watch\r\nstatus\n"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        temp_folder dir;
        const std::string sock = dir / "pad.sock";
        pid_t program =
            tools::start({PADEMU_LAUNCHER, "--control", sock, CHANNEL_PROGRAM, "restore", "4"});
        ASSERT_TRUE(tools::wait_for_path(sock));
        watching_ctl ctl(dir, sock, input);
        ASSERT_TRUE(ctl.started());
        EXPECT_EQ(run({k_ctl, "-s", sock, "press select"}).status, 0);
        tools::run_result r = ctl.finish();
        int status = 0;
        waitpid(program, &status, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 4u) << r.out;
        EXPECT_EQ(lines[0], "watching");
        EXPECT_EQ(lines.back().substr(lines.back().find(" end ")), " end status 4");
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_TRUE(pademu::parse_watch_line(lines[i])) << lines[i];
        }
    }
}

// A program that closes the emulator's descriptors lives on: pademu-ctl says so, watching
// or connecting anew, instead of saying that it ended.
TEST(CtlSession, ProgramThatClosesTheEmulatorsDescriptors) {
    temp_folder dir;
    const std::string sock = dir / "pad.sock";
    pid_t program =
        tools::start({PADEMU_LAUNCHER, "--control", sock, CHANNEL_PROGRAM, "close", "descriptors"});
    ASSERT_TRUE(tools::wait_for_path(sock));
    watching_ctl ctl(dir, sock, "watch\n");
    ASSERT_TRUE(ctl.started());
    EXPECT_EQ(run({k_ctl, "-s", sock, "press cross"}).status, 0);
    tools::run_result watched = ctl.finish();
    EXPECT_EQ(watched.status, 2);
    EXPECT_EQ(watched.err, "pademu-ctl: the emulator closed " + sock +
                               " before the program ended: the program closed the channel (it "
                               "closed the emulator's descriptors) and runs on\n");
    // Anew, it may still connect while the emulator's thread lets go of the socket, or no
    // longer: either way it is told what may have happened, and nothing is sent.
    tools::run_result anew = run({k_ctl, "-s", sock, "status"});
    EXPECT_EQ(anew.status, 2);
    EXPECT_NE(anew.err.find("closed the emulator's descriptors"), std::string::npos) << anew.err;
    EXPECT_EQ(kill(program, 0), 0) << "the program ended";
    tools::stop(program);
}

} // namespace
