// The launcher, pademu, run as a user runs it: what it refuses before the program starts,
// what --check reports, and what the program gets when it does start.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using tools::run;
using tools::temp_folder;

const std::string k_pademu = PADEMU_LAUNCHER;

// The launcher accepts this text, so rows that need some other kind of bad input reuse the file:
// as a socket path that is no socket, and as a program without execute permission.
const char* const k_good_scenario = "press cross\nwait 10\nrelease all\n";
const char* const k_bad_scenario = "press cross\nbogus\nwait 10\nstick left 1\n";

// A folder with a good and a bad scenario, and a program that leaves a marker if it runs.
struct bench {
    temp_folder dir;
    // The bench owns these descriptors and closes them in its destructor. A test that closes one
    // itself must also take it out of the list, or the number would be closed twice.
    std::vector<int> listeners;
    bench() {
        tools::write_file(dir / "good.scenario", k_good_scenario);
        tools::write_file(dir / "bad.scenario", k_bad_scenario);
        // Stands in wherever a folder is given in place of a file, and is also a valid target for
        // --cd.
        mkdir((dir / "sub").c_str(), 0755);
    }
    ~bench() {
        for (int fd : listeners) {
            close(fd);
        }
    }
    // The marker is the evidence that the program ran, so a refused launch must leave none. The /
    // binds tighter than the +, so the path is built first and then joined to the command.
    std::vector<std::string> marker_program() const {
        return {"/bin/sh", "-c", "echo ran > " + dir / "marker"};
    }
    // A live server at `name`, as another emulated program would have.
    std::string live_socket(const std::string& name) {
        // Close-on-exec keeps the listener out of the programs a test starts. An inherited copy
        // would keep the socket listening after the test had closed its own.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts what does not fit in sun_path, while the caller gets the full path back,
        // so `name` has to be short enough for both to be the same.
        snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / name).c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Nothing here ever accepts. The backlog is enough for a connection to succeed, which is
        // what makes the socket count as live.
        listen(fd, 4);
        listeners.push_back(fd);
        return dir / name;
    }
};

// One launch and what it must give. The launcher's command line is its own path, then what
// `options` returns, then the marker program unless `alone` is set.
struct invocation {
    const char* name;
    // The options before the program (the marker program follows, unless `alone`).
    std::function<std::vector<std::string>(bench&)> options;
    // The rows follow one scheme: 0 for help and version, 2 for a command line that is wrong in
    // itself, 1 for a well-formed one that names something unusable.
    int status;
    // An empty string is found in any text, so "" here or in `err` asserts nothing by itself; the
    // test checks separately which of the two streams stays empty.
    const char* out; // a part of standard output
    const char* err; // a part of standard error
    // Set where the row brings its own program, or where a program after the options would spoil
    // the case, as for a missing value: --log would take the next word as its value.
    bool alone = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

// The options are functions because their paths lie in a folder that exists only once the row's
// bench does. They may also prepare what the launcher is to trip over, such as a link, a pipe or a
// listening socket.
const invocation k_invocations[] = {
    {"help", [](bench&) { return std::vector<std::string>{"--help"}; }, 0,
     "Usage: pademu [OPTION]... [--] PROGRAM", ""},
    {"version", [](bench&) { return std::vector<std::string>{"--version"}; }, 0,
     "pademu (quorin) " PROJECT_VERSION "\n", ""},
    {"short version", [](bench&) { return std::vector<std::string>{"-V"}; }, 0,
     "pademu (quorin) " PROJECT_VERSION "\n", ""},
    {"short help lists every status", [](bench&) { return std::vector<std::string>{"-h"}; }, 0,
     "  3  a step of the scenario failed", ""},
    {"missing value", [](bench&) { return std::vector<std::string>{"--log"}; }, 2, "",
     "option '--log' needs a value", true},
    {"empty value", [](bench&) { return std::vector<std::string>{"--scenario="}; }, 2, "",
     "option '--scenario' needs a value"},
    {"unknown option",
     [](bench&) {
         return std::vector<std::string>{"--scenery", "x"};
     },
     2, "", "unknown option '--scenery'"},
    {"no program",
     [](bench&) {
         return std::vector<std::string>{"--cd", "/"};
     },
     2, "", "no PROGRAM to run", true},
    {"bad timing",
     [](bench&) {
         return std::vector<std::string>{"--timing", "x y"};
     },
     2, "", "--timing \"x y\": give two whole numbers of polls"},
    {"three timing numbers", [](bench&) { return std::vector<std::string>{"--timing=3 1 2"}; }, 2,
     "", "give two whole numbers of polls"},
    {"check with a program's options",
     [](bench& b) {
         return std::vector<std::string>{"--check", "--log", b.dir / "x.log",
                                         b.dir / "good.scenario"};
     },
     2, "", "--check takes scenario files and no other option", true},
    {"missing scenario",
     [](bench& b) {
         return std::vector<std::string>{"--scenario", b.dir / "none.scenario"};
     },
     1, "", "none.scenario: cannot open: No such file or directory"},
    {"scenario is a folder",
     [](bench& b) {
         return std::vector<std::string>{"--scenario", b.dir.path()};
     },
     1, "", "is a folder, not a scenario file"},
    {"bad scenario lines",
     [](bench& b) {
         return std::vector<std::string>{"--scenario", b.dir / "bad.scenario"};
     },
     1, "", "bad.scenario:2: unknown command 'bogus'\n"},
    {"log in a missing folder",
     [](bench& b) {
         return std::vector<std::string>{"--log", b.dir / "none/x.log"};
     },
     1, "", "cannot write log"},
    {"log through a symbolic link",
     [](bench& b) {
         // The link's target does not exist. Opening the link for writing with creation would make
         // "victim" appear, and the test looks for that file after the launch.
         symlink((b.dir / "victim").c_str(), (b.dir / "planted.log").c_str());
         return std::vector<std::string>{"--log", b.dir / "planted.log"};
     },
     1, "", "is a symbolic link, and the log is never written through one"},
    {"log is a pipe nobody reads",
     [](bench& b) {
         // Opening a pipe for writing normally blocks until a reader comes, so a launcher that
         // simply opened its log here would hang instead of reporting an error.
         mkfifo((b.dir / "fifo").c_str(), 0600);
         return std::vector<std::string>{"--log", b.dir / "fifo"};
     },
     1, "", "is a named pipe that nobody reads: start its reader first"},
    {"log is a folder",
     [](bench& b) {
         return std::vector<std::string>{"--log", b.dir / "sub"};
     },
     1, "", "is a folder"},
    {"socket path too long",
     [](bench& b) {
         // The name alone is 110 characters, over the limit of 107 whatever the length of the
         // folder's path.
         return std::vector<std::string>{"--control", b.dir / std::string(110, 's')};
     },
     1, "", "a socket address holds at most 107"},
    {"live socket in use",
     [](bench& b) {
         // The bench holds the listener open until the row is done, so the launcher meets a server
         // that still takes connections and not a stale file.
         return std::vector<std::string>{"--control", b.live_socket("live.sock")};
     },
     1, "", "another program is listening on"},
    {"socket path is a file",
     [](bench& b) {
         return std::vector<std::string>{"--control", b.dir / "good.scenario"};
     },
     1, "", "exists and is not a socket"},
    {"missing folder for --cd",
     [](bench& b) {
         return std::vector<std::string>{"--cd", b.dir / "none"};
     },
     1, "", "cannot start in"},
    {"program not found",
     [](bench&) {
         return std::vector<std::string>{"no-such-program-here", "arg"};
     },
     1, "", "cannot run no-such-program-here: no such program in PATH", true},
    {"program not executable",
     [](bench& b) { return std::vector<std::string>{b.dir / "good.scenario"}; }, 1, "",
     "it is not an executable file", true},
    {"32-bit program",
     [](bench& b) {
         std::string elf = tools::read_file(PADINFO);
         // Byte 4 of an ELF file gives its class. Changing just that byte of a real program leaves
         // the class as the one reason to refuse it.
         elf[4] = 1; // ELFCLASS32
         tools::write_file(b.dir / "padinfo32", elf);
         // Without execute permission the launcher would refuse the file for that instead, as in
         // the row "program not executable".
         chmod((b.dir / "padinfo32").c_str(), 0755);
         return std::vector<std::string>{b.dir / "padinfo32"};
     },
     1, "", "padinfo32 is a 32-bit program and the emulator", true},
    {"library missing",
     [](bench&) { return std::vector<std::string>{}; },
     1,
     "",
     "PADEMU_LIBRARY names /nowhere/libpademu.so, which is no file",
     false,
     {{"PADEMU_LIBRARY", "/nowhere/libpademu.so"}}},
};

TEST(LauncherInvocation, RefusesBadSettingsBeforeTheProgramStarts) {
    for (const invocation& c : k_invocations) {
        SCOPED_TRACE(c.name);
        // A new bench for each row, so that no marker, link or socket of one row can decide the
        // result of another.
        bench b;
        std::vector<std::string> args = {k_pademu};
        for (const std::string& o : c.options(b)) {
            args.push_back(o);
        }
        if (!c.alone) {
            for (const std::string& p : b.marker_program()) {
                args.push_back(p);
            }
        }
        tools::run_result r = run(args, {c.env});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Usage goes to standard error only; help to standard output only.
        EXPECT_EQ(r.out.empty(), c.status != 0);
        EXPECT_EQ(r.err.empty(), c.status == 0);
        EXPECT_FALSE(tools::exists(b.dir / "marker")) << "the program ran";
        // Checked for every row, though only the symbolic link row could create the file.
        EXPECT_FALSE(tools::exists(b.dir / "victim")) << "the log went through the link";
    }
}

TEST(LauncherInvocation, AProgramThatCannotStartLeavesNoSocket) {
    bench b;
    const std::string garbage = b.dir / "garbage";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
    // would become part of \x7f. The file has the ELF magic and, after the chmod, execute
    // permission, so the failure expected is that of the exec itself.
    tools::write_file(garbage, "\x7f"
                               "ELF but not really");
    chmod(garbage.c_str(), 0755);
    tools::run_result r = run({k_pademu, "--control", b.dir / "pad.sock", garbage});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot run " + garbage + ": Exec format error"), std::string::npos)
        << r.err;
    // The run asked for a control socket and then failed to start its program, so no socket file
    // may be left at the path.
    EXPECT_FALSE(tools::exists(b.dir / "pad.sock"));
}

TEST(LauncherCheck, ReportsEveryBadLineOfEveryFile) {
    bench b;
    tools::write_file(b.dir / "worse.scenario", "bogus\n\n# fine\nwait x\n");
    // The length is given because the text holds NUL bytes; built from the literal alone, the
    // string would end at the first of them.
    tools::write_file(b.dir / "binary.scenario", std::string("\x7f"
                                                             "ELF\x02\x01\0\0press x\n",
                                                             14));
    tools::write_file(b.dir / "idle.scenario",
                      "port 1\nexpect pressure off\nunplug\nexpect mode digital\n");
    const struct {
        std::vector<std::string> files;
        int status;
        std::string err;
    } cases[] = {
        {{"good.scenario"}, 0, ""},
        {{"bad.scenario"},
         1,
         "bad.scenario:2: unknown command 'bogus'\n"
         "bad.scenario:4: stick: expected 'stick left|right X Y'\n"},
        {{"good.scenario", "worse.scenario", "bad.scenario"},
         1,
         "worse.scenario:1: unknown command 'bogus'\n"
         "worse.scenario:4: wait: MS must be 0-3600000\n"
         "bad.scenario:2: unknown command 'bogus'\n"
         "bad.scenario:4: stick: expected 'stick left|right X Y'\n"},
        {{"none.scenario", "good.scenario"},
         1,
         "none.scenario: cannot open: No such file or directory\n"},
        {{"sub"}, 1, "sub: is a folder, not a scenario file\n"},
        // One line for a file that is no text, named as the user wrote it.
        {{"binary.scenario"}, 1, "binary.scenario: is a binary file, not a text scenario\n"},
        // Warnings alone do not fail the check.
        {{"idle.scenario"},
         0,
         "idle.scenario:2: expect pressure off already holds before the program starts: it "
         "checks nothing\n"},
        {{},
         2,
         "pademu: --check needs the scenario files to check\n"
         "Try 'pademu --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        // The shell takes the folder as $0 and the rest as "$@", so it changes folder and then
        // becomes the launcher. The files can thus be given by bare names, and the messages must
        // repeat those names without a folder.
        std::vector<std::string> args = {"/bin/sh",    "-c",     "cd \"$0\" && exec \"$@\"",
                                         b.dir.path(), k_pademu, "--check"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        tools::run_result r = run(args);
        EXPECT_EQ(r.status, c.status) << args.back();
        // Compared whole, not searched: this also fixes the order of files and lines, and shows
        // that good files add nothing.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// What follows starts programs with the emulator preloaded, which only the plain build can.

TEST(LauncherRun, ReplacesAStaleSocketWithOneOnlyItsOwnerMayUse) {
    bench b;
    const std::string sock = b.dir / "pad.sock";
    b.live_socket("pad.sock");
    close(b.listeners.back()); // its program ended, the file stayed
    // Taken off the list so that the destructor does not close the number again, when it may
    // already belong to another file.
    b.listeners.pop_back();
    const std::string marker = b.dir / "marker";
    // The program itself is the client here. It first writes the socket's permissions to the
    // marker, then appends the reply to its own status command, so one file shows both who may use
    // the socket and that it answers.
    const std::string script = "stat -c %a " + sock + " > " + marker +
                               "; printf 'press cross\\nstatus\\n' | " + PADEMU_CTL + " -s " +
                               sock + " >> " + marker;
    tools::run_result r =
        run({k_pademu, "--control", sock, "/bin/sh", "-c", script}, {{}, "", mode_t{0}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Mode 600 is read and write for the owner and nothing for anyone else.
    EXPECT_EQ(tools::read_file(marker).substr(0, 4), "600\n");
    EXPECT_NE(tools::read_file(marker).find("buttons 0x0040"), std::string::npos);

    // A program that ends through exit() takes its socket with it (a shell's _exit does not).
    r = run({k_pademu, "--control", sock, PADINFO, "1", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(tools::exists(sock)) << "the socket outlived its program";
}

TEST(LauncherRun, HandsItsSettingsToTheFirstProgramAlone) {
    bench b;
    // The program's children: none of the settings handed over in their environment, no
    // descriptor of the emulator's, but the emulator itself. (The shot command stays: the
    // library reads it at each shot.)
    const std::string script =
        "env > " + b.dir / "env.txt" + "; ls /proc/self/fd > " + b.dir / "fds.txt";
    tools::run_result r =
        run({k_pademu, "--scenario=" + b.dir / "good.scenario", "--control", b.dir / "pad.sock",
             "--log=" + b.dir / "requests.log", "--timing", "2 0", "--", "/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string env = tools::read_file(b.dir / "env.txt");
    EXPECT_EQ(env.find("PADEMU_"), std::string::npos) << env;
    // LD_PRELOAD has to stay, since it is what loads the emulator into the programs that the first
    // one starts.
    EXPECT_NE(env.find("LD_PRELOAD=" PADEMU_LIBRARY_PATH), std::string::npos) << env;
    // The same descriptors as without the emulator (the test's own inherited ones).
    const std::string fds = tools::read_file(b.dir / "fds.txt");
    // The listing comes from ls, a child of the shell, so a descriptor leaked past the first
    // program would show as an extra number. Comparing with a plain run allows for whatever the
    // test itself passes on.
    EXPECT_EQ(fds, run({"/bin/sh", "-c", "ls /proc/self/fd"}).out);
    // Two empty listings would be equal as well, so this makes sure there was something to
    // compare.
    EXPECT_NE(fds, "");
}

// Looks up to 1000 times, 10 ms apart, so it gives up after about 10 seconds. The last read
// decides the result, which also counts text that arrived during the final pause.
bool wait_for_text(const std::string& path, const std::string& text) {
    for (int i = 0; i < 1000 && tools::read_file(path).find(text) == std::string::npos; ++i) {
        usleep(10000);
    }
    return tools::read_file(path).find(text) != std::string::npos;
}

TEST(LauncherRun, WritesTheLogWhereTheUserPointsIt) {
    bench b;
    const std::string padinfo = PADINFO;
    const std::string last_line = "pad1 close -> 0\n";
    // Relative to where pademu starts, not to --cd.
    tools::run_result r = run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", b.dir.path(), k_pademu,
                               "--cd", "sub", "--log", "rel.log", padinfo, "1", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tools::read_file(b.dir / "rel.log").find(last_line), std::string::npos);
    EXPECT_FALSE(tools::exists(b.dir / "sub/rel.log"));

    // On Linux /dev/stderr is itself a symbolic link, so this path must work although a link to an
    // ordinary file is refused.
    r = run({k_pademu, "--log", "/dev/stderr", padinfo, "1", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(last_line), std::string::npos) << r.err;

    // This needs bash, as >(...) is not part of the POSIX shell. The log path then names a
    // descriptor that bash opened, which must still be open when the log is written.
    r = run({"/bin/bash", "-c", "\"$0\" --log >(cat > \"$1\") \"$2\" 1 1", k_pademu,
             b.dir / "sub.log", padinfo});
    EXPECT_EQ(r.status, 0) << r.err;
    // The shell does not wait for the cat behind >(...), so the file may still be incomplete when
    // the run returns.
    EXPECT_TRUE(wait_for_text(b.dir / "sub.log", last_line)) << tools::read_file(b.dir / "sub.log");
}

// Every expectation is judged at the program's end, whatever it touched (padinfo 1 uses port
// 1 only), whichever wrapper runs it, from the text read at launch (the file may go).
TEST(LauncherRun, JudgesEveryExpectationBehindAWrapper) {
    bench b;
    tools::write_file(b.dir / "never.scenario", "expect mode analog\n");
    // Some of these replace themselves with the program, as env and nice do; others, such as time
    // and timeout, start it as a child and wait. The verdict must reach the launcher's exit status
    // both ways.
    const std::vector<std::vector<std::string>> wrappers = {
        {},
        {"env"},
        {"nice"},
        {"/usr/bin/time", "-o", "/dev/null"},
        {"timeout", "20"},
        {"/bin/sh", "-c", "exec \"$0\" \"$@\""},
        {"/bin/sh", "-c", "rm never.scenario; echo bogus > never.scenario; exec \"$0\" \"$@\""},
    };
    for (const auto& wrapper : wrappers) {
        // The last wrapper overwrites the file with "bogus", so each round writes it anew and the
        // rounds do not depend on their order.
        tools::write_file(b.dir / "never.scenario", "expect mode analog\n");
        std::vector<std::string> args = {"/bin/sh",       "-c",     "cd \"$0\" && exec \"$@\"",
                                         b.dir.path(),    k_pademu, "--scenario",
                                         "never.scenario"};
        args.insert(args.end(), wrapper.begin(), wrapper.end());
        // Behind the "/bin/sh -c" wrappers PADINFO becomes the inner shell's $0 and "1" its "$@",
        // which is why those scripts end by executing "$0" with "$@".
        args.insert(args.end(), {PADINFO, "1"});
        SCOPED_TRACE(wrapper.empty() ? "no wrapper" : wrapper.back());
        tools::run_result r = run(args);
        EXPECT_EQ(r.status, 3) << r.err;
        // Named as written, from the text read at launch; the mode the program left varies.
        EXPECT_EQ(r.err.rfind("never.scenario:1: expected mode analog, the driver holds mode ", 0),
                  0u)
            << r.err;
    }
}

// A shot whose command fails fails the run.
TEST(LauncherRun, AFailingShotCommandFailsTheRun) {
    bench b;
    tools::write_file(b.dir / "shot.scenario", "shot first\n");
    tools::run_result r = run({k_pademu, "--scenario", b.dir / "shot.scenario", "--on-shot",
                               "false", PADINFO, "20", "50"});
    // Status 3 is the one that the help text gives for a failed scenario step.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("shot.scenario:1: shot first: the --on-shot command failed with status 1"),
              std::string::npos)
        << r.err;
}

// What a scenario holds from its start (lines before its first wait) the program's first
// snapshot already finds, also when the program reads at once: as a recording that starts
// with a held button says the session began.
TEST(LauncherRun, TheFirstReadFindsWhatTheScenarioStartsWith) {
    bench b;
    tools::write_file(b.dir / "held.scenario", "press cross\nstick left 0 255\nwait 1000\n");
    // Whether the program's first read comes before the scenario's first lines is a matter of
    // timing, so a single round could pass by luck.
    for (int round = 0; round < 5; ++round) {
        tools::run_result r = run({k_pademu, "--scenario", b.dir / "held.scenario", PADINFO, "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The stick's 0 to 255 is shown as -1 to +1, so X 0 reads -1.000 and Y 255 reads +1.000;
        // 0x0040 is cross.
        EXPECT_NE(r.out.find("buttons 0x0040 left -1.000 +1.000"), std::string::npos) << r.out;
    }
}

// The check keeps one line at a time, however long the file.
TEST(LauncherCheck, ALargeScenarioIsCheckedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps what is freed: the plain build measures this";
#endif
    bench b;
    {
        std::string piece;
        for (int i = 0; i < 4096; ++i) {
            piece += "wait 0 # " + std::to_string(i) + "\n";
        }
        FILE* f = fopen((b.dir / "large.scenario").c_str(), "w");
        // Writes whole pieces until 64 MB is reached. A piece is 56234 bytes, so 1194 of them make
        // nearly 4.9 million lines, each a valid command with a comment after it.
        for (size_t written = 0; written < (64u << 20); written += piece.size()) {
            fwrite(piece.data(), 1, piece.size(), f);
        }
        // Closing writes out what is still buffered, so it must come before the launcher reads the
        // file.
        fclose(f);
    }
    // With %M, time prints the peak resident memory in kilobytes to standard error. A check that
    // finds nothing prints nothing there, so the number is all that is left to parse.
    tools::run_result r =
        run({"/usr/bin/time", "-f", "%M", k_pademu, "--check", b.dir / "large.scenario"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The limit is 16384 kilobytes, a quarter of the file's size, so a check that held the whole
    // file in memory could not pass.
    EXPECT_LT(std::stol(r.err), 16 * 1024) << "kilobytes at most for a 64 MB file";
}

} // namespace
