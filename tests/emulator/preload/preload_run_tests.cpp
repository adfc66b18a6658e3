// Whole runs of a pad program under the preloaded emulator, started as the launcher starts it:
// the run's status when a scenario's step fails, the program's own environment changed while
// shots run, and a watch that ends with the program.
#include "control_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Each test writes its input into a temporary folder, spawns the pad program with a hand-built
// environment and compares exit status, standard output and standard error with exact text. The
// fixture splits a run in two: one half spawns the program and returns its process id, the other
// reaps it and reads back the two output files. Most tests do both in one call, while the socket
// test talks to the live program in between. The folder is shared by the runs of a test, so files
// are overwritten from run to run and must be read before the next one.
extern char** environ;

namespace {

// Gives an empty string for a file that is missing as well as for an empty one, so a caller cannot
// tell the two apart.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct run_result {
    int status; // the exit status; -1 if it did not exit
    std::string out;
    std::string err;
};

class PreloadRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the six X in
        // place with the name it chose.
        char folder[] = "/tmp/pademu-run-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is returned. A name used again replaces the earlier text.
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Starts the pad program with the emulator preloaded and `settings` in its environment.
    pid_t start(const std::vector<std::string>& settings, const std::vector<std::string>& args) {
        // Built from nothing rather than copied from the test's own environment, so a PADEMU_
        // variable set in the caller's shell cannot change a result.
        std::vector<std::string> env = {"LD_PRELOAD=" PADEMU_LIBRARY_FILE, "PATH=/usr/bin:/bin"};
        env.insert(env.end(), settings.begin(), settings.end());
        std::vector<std::string> argv = {PAD_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // These hold pointers into the strings above, so they are filled only once env and argv
        // are complete: a later insert could move the strings and leave the pointers dangling.
        std::vector<char*> envp, argp;
        for (std::string& e : env) {
            envp.push_back(&e[0]);
        }
        for (std::string& a : argv) {
            argp.push_back(&a[0]);
        }
        // posix_spawn takes both lists without a length and finds their ends by the null pointer.
        envp.push_back(nullptr);
        argp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both files are truncated at each start, so a second run in the same folder does not see
        // the first one's output. Other descriptors are left alone, and those without
        // close-on-exec reach the program under the same numbers.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // posix_spawn returns the error number itself instead of setting errno, so 0 is the only
        // success.
        EXPECT_EQ(posix_spawn(&pid, PAD_PROGRAM, &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Waits for its end (killed after 60 s, a guard against hanging).
    run_result finish(pid_t pid) {
        int status = 0;
        // waitpid with WNOHANG gives 0 while the program runs, so the loop makes up to 6000 checks
        // 10 ms apart. In the last pass the program is killed and reaped; i then becomes 6000 and
        // the first condition ends the loop before waitpid is called again for a process that is
        // gone.
        for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (i == 5999) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        // A program killed by the guard ended by a signal, so it reports -1 and matches no
        // expected status. The files are read only after the process is reaped, when it can write
        // no more.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ + "/out"),
                slurp(dir_ + "/err")};
    }
    run_result run(const std::vector<std::string>& settings,
                   const std::vector<std::string>& args = {}) {
        return finish(start(settings, args));
    }
    std::string dir_;
};

TEST_F(PreloadRun, ScenarioStepsDecideTheRunsStatus) {
    // Status 3 stands for a failed step, and the number that opens err is the step's line in the
    // scenario: "expect locked no" is the fifth line of its case, hence "5:". The waits of 100000
    // ms are longer than the 60 s guard in finish, so a run that sat through one would be killed
    // and give -1 instead of the status listed.
    const struct {
        const char* scenario;
        int status;
        const char* err; // after "S:" where S is the scenario's path
        const char* out;
    } cases[] = {
        {"press start\nexpect mode dualshock within 5000\nexpect locked yes\n"
         "expect pressure on within 5000\nexpect motors 0 255 within 5000\npress select\n",
         0, "", "started\nhelper ended 0\nended by select\n"},
        // Failed while the program runs: it is ended.
        {"press start\nexpect motors 0 255 within 5000\nexpect mode digital\nwait 100000\n", 3,
         "3: expected mode digital, the driver holds mode dualshock\n",
         "started\nhelper ended 0\n"},
        {"press l1\nwait 100\nsync\n", 3, "3: no requests from the program on port 0 for 2 s\n",
         "started\n"},
        // The program ends first: what the scenario has not checked is checked at its end.
        {"press start\nexpect motors 0 255 within 5000\npress select\nwait 100000\n"
         "expect locked no\n",
         3, "5: expected locked no, the driver holds locked yes\n",
         "started\nhelper ended 0\nended by select\n"},
        {"press select\nexpect pressure on within 100000\n", 3,
         "2: expected pressure on within 100000 ms, the driver holds pressure off\n",
         "started\nended by select\n"},
        {"press select\nwait 100000\nexpect pressure off\n", 0, "", "started\nended by select\n"},
    };
    for (const auto& c : cases) {
        const std::string scenario = file("s", c.scenario);
        run_result r = run({"PADEMU_SCENARIO=" + scenario});
        EXPECT_EQ(r.status, c.status) << c.scenario;
        // An empty err asks for nothing at all on standard error, so the path is put in front only
        // when a message is expected.
        EXPECT_EQ(r.err, *c.err != '\0' ? scenario + ":" + c.err : "") << c.scenario;
        EXPECT_EQ(r.out, c.out) << c.scenario;
    }
}

// A program whose first read comes before the scenario's thread runs, and whose next one comes
// only a second later: the scenario starts at the first, not at the second.
TEST_F(PreloadRun, TheScenarioStartsAtTheFirstRequestOnPortZero) {
    const std::string scenario = file("s.scenario", "press cross\n");
    // The result depends on how the threads are scheduled, so a single good run would show little.
    for (int i = 0; i < 3; ++i) {
        run_result r = run({"PADEMU_SCENARIO=" + scenario}, {"--two-reads"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "started\ncross held\n");
    }
}

TEST_F(PreloadRun, ABadSettingEndsTheProgramBeforeItsMain) {
    const std::string bad_scenario = file("bad", "press nose\n");
    // Each setting must end the run with status 1 and exactly this message. The case with
    // descriptor 77 relies on the test process not having that number open, since the child would
    // inherit it.
    const struct {
        std::vector<std::string> settings;
        std::string err;
    } cases[] = {
        {{"PADEMU_SCENARIO=" + bad_scenario},
         "pademu: " + bad_scenario + ":1: unknown button 'nose'\n"},
        {{"PADEMU_SCENARIO=" + dir_}, "pademu: " + dir_ + ": is a folder, not a scenario file\n"},
        {{"PADEMU_TIMING=x y"}, "pademu: PADEMU_TIMING: timing: R and B must be 0-1000000\n"},
        {{"PADEMU_CONTROL_FD=77"}, "pademu: PADEMU_CONTROL_FD=77 is no open descriptor\n"},
        // The program's own descriptors are never taken from it.
        {{"PADEMU_LOG_FD=1"},
         "pademu: PADEMU_LOG_FD=1 names the program's own standard output, which the emulator "
         "never takes: give a descriptor above 2\n"},
        {{"PADEMU_LOG_FD=2"},
         "pademu: PADEMU_LOG_FD=2 names the program's own standard error, which the emulator "
         "never takes: give a descriptor above 2\n"},
        {{"PADEMU_RECORD_FD=1"},
         "pademu: PADEMU_RECORD_FD=1 names the program's own standard output, which the "
         "emulator never takes: give a descriptor above 2\n"},
        {{"PADEMU_LOG=" + dir_ + "/link"},
         "pademu: cannot write log " + dir_ + "/link: Too many levels of symbolic links\n"},
    };
    // The link must exist before the loop reaches the PADEMU_LOG case. Its target could be written
    // to, so the expected error comes from the link itself and not from what it points at.
    ASSERT_EQ(symlink("/dev/null", (dir_ + "/link").c_str()), 0);
    for (const auto& c : cases) {
        run_result r = run(c.settings);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        // The pad program prints "started" in the other tests, so empty output shows that it never
        // got that far.
        EXPECT_EQ(r.out, "") << "the program ran: " << c.err;
    }
}

TEST_F(PreloadRun, ShotsWhileTheProgramChangesItsEnvironment) {
    std::string scenario;
    for (int i = 0; i < 30; ++i) {
        scenario += "shot s-" + std::to_string(i) + "\n";
    }
    // Ends the program once the shots before it are done; without it the run would last until the
    // guard kills it.
    scenario += "press select\n";
    const std::string path = file("shots.scenario", scenario);
    const std::string shots = dir_ + "/shots";
    for (int run_number = 0; run_number < 3; ++run_number) {
        // The shot command appends with >>, so a file left from the run before would give 60 lines
        // instead of 30.
        unlink(shots.c_str());
        run_result r =
            run({"PADEMU_SCENARIO=" + path, "PADEMU_SHOT_COMMAND=echo >>" + shots}, {"--setenv"});
        ASSERT_EQ(r.status, 0) << "run " << run_number << ": " << r.err;
        std::string expected;
        for (int i = 0; i < 30; ++i) {
            expected += "s-" + std::to_string(i) + "\n";
        }
        // Compares the whole file, so a lost, doubled, damaged or misplaced shot name fails the
        // test.
        EXPECT_EQ(slurp(shots), expected);
    }
}

// Handed over as the launcher does: a listening socket and a log, open, in the environment.
TEST_F(PreloadRun, WatchEndsWithTheProgramAndTheSocketFileGoes) {
    const std::string path = dir_ + "/control";
    // Made without SOCK_CLOEXEC, so the descriptor survives the spawn and PADEMU_CONTROL_FD can
    // name it by its number here.
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed address supplies the
    // terminator.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening before the spawn lets a client connect at once: the connection queues until the
    // program accepts it.
    ASSERT_EQ(listen(listening, 8), 0);
    int log = open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = start({"PADEMU_CONTROL_FD=" + std::to_string(listening), "PADEMU_CONTROL=" + path,
                       "PADEMU_LOG_FD=" + std::to_string(log)},
                      {});
    // The program has its own copies by now. Kept open here, the listening socket would outlive
    // the program and still queue connections that nobody accepts.
    close(listening);
    close(log);

    control_client watcher(path);
    ASSERT_EQ(watcher.ask("watch"), "ok watching");
    // Once the program has made its first request on port 0, a line says when that was.
    std::string first = watcher.line().value_or("");
    // The size test comes first because size() - 6 would wrap round for a shorter line, including
    // the empty one that stands for no line.
    if (first.size() > 6 && first.compare(first.size() - 6, 6, " start") == 0) {
        first = watcher.line().value_or("");
    }
    EXPECT_NE(first.find(" port 0 pad yes type 4 mode digital"), std::string::npos);
    EXPECT_NE(watcher.line().value_or("").find(" port 1 pad yes"), std::string::npos);
    // A second connection, so that the answers to commands do not mix with the lines of the watch.
    control_client driver(path);
    EXPECT_EQ(driver.ask("press start"), "ok");
    // The program's own changes arrive; the watch may skip to the latest state.
    const std::string configured = "mode dualshock locked yes pressure on buttons start left 128 "
                                   "128 right 128 128 pressures none motors 0 255";
    bool seen = false;
    // Passes over the states in between until the configured one comes. The assertion ends the
    // test when no line is left, before the empty optional would be dereferenced.
    while (!seen) {
        std::optional<std::string> line = watcher.line();
        ASSERT_TRUE(line) << "the configured state never came";
        seen = line->find("port 0 pad yes type 7 " + configured) != std::string::npos;
    }
    EXPECT_EQ(driver.ask("press select"), "ok");
    // Reads off the remaining lines, so that the check below looks at the end of the stream.
    while (watcher.line()) {
    }
    EXPECT_TRUE(watcher.ended()) << "the watch did not end with the program";
    run_result r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // lstat fails when there is no entry of that name; it is asked only after finish, when the
    // program is gone.
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file stayed";
    const std::string logged = slurp(dir_ + "/log");
    EXPECT_NE(logged.find(" pad0 ioctl 0x80087008 SET_MODE in 0100000003000000 -> 0\n"),
              std::string::npos)
        << logged.substr(0, 400);
    EXPECT_TRUE(logged.size() > 0 && logged[0] >= '0' && logged[0] <= '9'); // its time stamp
}

} // namespace
