// The control server in this process: several clients at once, clients that go away, stay
// silent or send too much, a client of another user, `expect` and `watch` on the channel. The
// test itself plays the pad program: its requests on the nodes are answered in-process.
#include "control_client.h"
#include "pademu.h"
#include "control/lines.h"
#include "control/server.h"
#include "control/socket.h"
#include "ps2pad_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <array>
#include <thread>
#include <vector>

namespace {

// One server for the whole test program, as in a preloaded program.
const std::string& socket_path() {
    static const std::string path = [] {
        std::string p = "/tmp/pademu-server-test-" + std::to_string(getpid());
        unlink(p.c_str());
        EXPECT_TRUE(pademu::detail::start_control_server(p)) << strerror(errno);
        return p;
    }();
    return path;
}

// The pad program's side: requests on port 0's node.
class ControlServer : public ::testing::Test {
  public:
    void SetUp() override {
        fresh();
        pad_ = open(PAD_PORT0_DEVICE, O_RDONLY);
        ASSERT_GE(pad_, 0);
    }
    void TearDown() override { close(pad_); }
    void fresh() {
        pademu::reset();
        pademu::set_timing(0, 0); // commands finish at once, so they can follow each other
    }
    void set_mode(int offset, bool lock) {
        pad_mode_setting s{offset, lock ? PAD_MODE_LOCK : PAD_MODE_UNLOCK};
        ASSERT_EQ(ioctl(pad_, PADREQ_SET_MODE, &s), 0);
    }
    void enter_pressure() { ASSERT_EQ(ioctl(pad_, PADREQ_ENTER_PRESSURE, nullptr), 0); }
    void set_motors(uint8_t small, uint8_t large) {
        pad_actuator_block b{2, {small, large}};
        ASSERT_EQ(ioctl(pad_, PADREQ_SET_ACTUATORS, &b), 0);
    }

  private:
    int pad_ = -1;
};

TEST_F(ControlServer, ClientsThatGoAwayMidCommandHurtNobody) {
    // Each leaves at a different point; a reply sent to it must not raise SIGPIPE here.
    const char* leavings[] = {
        "wait 100\n",                     // gone while its command runs
        "press cro",                      // gone in the middle of a line
        "status\nstatus\nstatus\n",       // gone before it reads its replies
        "expect motors 1 1 within 100\n", // gone while its expectation waits
    };
    for (const char* text : leavings) {
        control_client leaving(socket_path());
        ASSERT_TRUE(leaving.connected());
        ASSERT_TRUE(leaving.send_text(text));
        leaving.hang_up();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the replies go nowhere
    control_client next(socket_path());
    EXPECT_EQ(next.ask("press cross"), "ok");
    EXPECT_EQ(pademu::view(0).pressed, pademu::button::cross);
}

TEST_F(ControlServer, EightClientsAtOnceEachWithItsPort) {
    std::vector<std::unique_ptr<control_client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<control_client>(socket_path()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // All send before any reads: a server taking one client at a time would leave seven waiting.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(clients[i]->send_text("port " + std::to_string(i % 2) + "\nwait 50\nstatus\n"));
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(clients[i]->line(), "ok") << i;
        EXPECT_EQ(clients[i]->line(), "ok") << i;
        std::string status = clients[i]->line().value_or("");
        EXPECT_EQ(status.rfind("ok port " + std::to_string(i % 2) + " connected 1", 0), 0u)
            << i << ": " << status;
    }
}

TEST_F(ControlServer, SilentAndNonReadingClientsHoldUpNobody) {
    control_client silent(socket_path());
    control_client flooding(socket_path());
    ASSERT_TRUE(silent.connected() && flooding.connected());
    // Commands until the channel is full, and none of their replies read.
    fcntl(flooding.fd(), F_SETFL, O_NONBLOCK);
    std::string many;
    for (int i = 0; i < 1000; ++i) {
        many += "status\n";
    }
    for (int i = 0; i < 1000 && send(flooding.fd(), many.data(), many.size(), MSG_NOSIGNAL) > 0;
         ++i) {
    }
    control_client other(socket_path());
    EXPECT_EQ(other.ask("press square"), "ok");
    EXPECT_EQ(other.ask("expect mode digital"), "ok");
}

TEST_F(ControlServer, LineLongerThanTheLimitIsRefusedAsAWhole) {
    const struct {
        size_t length;
        const char* reply;
    } cases[] = {
        {pademu::k_max_line, "ok"},
        {pademu::k_max_line + 1, "error line too long"},
        {8 << 20, "error line too long"},
    };
    control_client c(socket_path());
    for (const auto& k : cases) {
        // A comment line of the given length: harmless if taken.
        std::string line = "#" + std::string(k.length - 1, 'x');
        ASSERT_TRUE(c.send_text(line + "\n"));
        EXPECT_EQ(c.line(), k.reply) << k.length;
        EXPECT_EQ(c.ask("expect pressure off"), "ok") << "the next line, after " << k.length;
    }
}

// A NUL byte would cut the line short for a reader in C: the line is refused, not cut.
TEST_F(ControlServer, LineWithANulByteIsRefused) {
    control_client c(socket_path());
    EXPECT_EQ(c.ask(std::string("press cross\0circle", 18)), "error a NUL byte in the line");
    EXPECT_EQ(c.ask(std::string("\0", 1)), "error a NUL byte in the line");
    EXPECT_EQ(pademu::view(0).pressed, 0);
    EXPECT_EQ(c.ask("press circle"), "ok");
    EXPECT_EQ(pademu::view(0).pressed, pademu::button::circle);
}

TEST_F(ControlServer, ClientOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // The file lets anyone connect, so that the credentials alone decide.
    ASSERT_EQ(chmod(socket_path().c_str(), 0666), 0);
    int replies[2];
    ASSERT_EQ(pipe(replies), 0);
    pid_t child = fork();
    if (child == 0) {
        close(replies[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        control_client c(socket_path());
        std::string got = c.connected() ? c.line(5000).value_or("(nothing)") : "(cannot connect)";
        got += c.line(5000) ? " (more)" : " (closed)";
        ssize_t ignored = write(replies[1], got.data(), got.size());
        (void)ignored;
        _exit(0);
    }
    close(replies[1]);
    char text[256] = {};
    ssize_t n = read(replies[0], text, sizeof text - 1);
    close(replies[0]);
    int status = 0;
    waitpid(child, &status, 0);
    chmod(socket_path().c_str(), 0600);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(text), "error refused: user 65534 may not drive this program's pad "
                                 "(closed)");
    EXPECT_EQ(pademu::view(0).pressed, 0);
    EXPECT_TRUE(pademu::peer_allowed(0, 1000)); // root may
}

// What the program did to the pad before an expectation is checked.
struct expectation_case {
    std::function<void(ControlServer&)> program;
    const char* line;
    const char* error; // "" when it holds
};

const std::vector<expectation_case>& expectation_cases() {
    static const std::vector<expectation_case> cases = {
        {[](ControlServer&) {}, "expect mode digital", ""},
        {[](ControlServer&) {}, "expect mode dualshock",
         "expected mode dualshock, the driver holds mode digital"},
        {[](ControlServer& p) { p.set_mode(1, true); }, "expect mode dualshock", ""},
        {[](ControlServer& p) { p.set_mode(1, false); }, "expect locked yes",
         "expected locked yes, the driver holds locked no"},
        {[](ControlServer& p) { p.set_mode(1, true); }, "expect locked yes", ""},
        {[](ControlServer&) {}, "expect locked no", ""},
        {[](ControlServer&) {}, "expect pressure on",
         "expected pressure on, the driver holds pressure off"},
        {[](ControlServer& p) {
             p.set_mode(1, true);
             p.enter_pressure();
         },
         "expect pressure on", ""},
        {[](ControlServer&) {}, "expect motors 0 0", ""},
        {[](ControlServer& p) { p.set_motors(1, 0xc0); }, "expect motors 1 0xc0", ""},
        {[](ControlServer& p) { p.set_motors(1, 0xc0); }, "expect motors 0 255",
         "expected motors 0 255, the driver holds motors 1 192"},
        // Within: the program acts later, from a thread of its own.
        {[](ControlServer& p) {
             std::thread([&p] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 p.set_mode(1, true);
             }).detach();
         },
         "expect mode dualshock within 5000", ""},
        {[](ControlServer& p) {
             std::thread([&p] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 p.set_motors(0, 255);
             }).detach();
         },
         "expect motors 0 255 within 5000", ""},
        {[](ControlServer&) {}, "expect pressure on within 30",
         "expected pressure on within 30 ms, the driver holds pressure off"},
        {[](ControlServer&) { pademu::unplug(0); }, "expect mode digital",
         "expected mode digital, the driver holds no pad on port 0"},
    };
    return cases;
}

// Each case from the channel and from a scenario file: the same answers.
TEST_F(ControlServer, ExpectationsFromTheChannelAndFromAScenario) {
    char path[] = "/tmp/pademu-expect-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    for (bool from_channel : {true, false}) {
        for (const expectation_case& c : expectation_cases()) {
            fresh();
            c.program(*this);
            std::string error;
            if (from_channel) {
                control_client client(socket_path());
                std::string reply = client.ask(c.line);
                error = reply == "ok"                    ? ""
                        : reply.substr(0, 6) == "error " ? reply.substr(6)
                                                         : "? " + reply;
            } else {
                FILE* f = fopen(path, "w");
                fprintf(f, "# line 1\n%s\n", c.line);
                fclose(f);
                error = pademu::play_scenario(path);
                const std::string at = std::string(path) + ":2: ";
                if (!error.empty()) {
                    EXPECT_EQ(error.substr(0, at.size()), at) << c.line;
                    error = error.substr(at.size());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(60)); // the late acts are done
            EXPECT_EQ(error, c.error) << c.line << (from_channel ? " (channel)" : " (scenario)");
        }
    }
    unlink(path);
}

// The lines of a watch without their time stamps, which must not go back.
std::string without_time(const std::string& line, uint64_t& last_ms) {
    const std::string head = "watch ";
    if (line.compare(0, head.size(), head) != 0) {
        return "not a watch line: " + line;
    }
    size_t end = line.find(' ', head.size());
    uint64_t ms = std::stoull(line.substr(head.size(), end - head.size()));
    EXPECT_GE(ms, last_ms);
    last_ms = ms;
    return line.substr(end + 1);
}

TEST_F(ControlServer, WatchGivesALinePerChange) {
    control_client watcher(socket_path());
    ASSERT_EQ(watcher.ask("watch"), "ok watching");
    uint64_t ms = 0;
    auto next = [&] { return without_time(watcher.line().value_or("(none)"), ms); };
    const std::string idle = "pad yes type 4 mode digital locked no pressure off buttons none "
                             "left 128 128 right 128 128 pressures none motors 0 0";
    EXPECT_EQ(next(), "port 0 " + idle);
    EXPECT_EQ(next(), "port 1 " + idle);

    const struct {
        std::function<void()> change;
        const char* line;
        bool starts_clock = false; // the first request on port 0: a start line comes first
    } steps[] = {
        {[] {
             int port = 0;
             pademu::run_command("press cross up", port);
         },
         "port 0 pad yes type 4 mode digital locked no pressure off buttons cross,up left 128 128 "
         "right 128 128 pressures cross=255,up=255 motors 0 0"},
        {[] {
             control_client other(socket_path()); // another client drives meanwhile
             other.ask("stick left 0 255");
         },
         "port 0 pad yes type 4 mode digital locked no pressure off buttons cross,up left 0 255 "
         "right 128 128 pressures cross=255,up=255 motors 0 0"},
        {[this] { set_mode(1, true); },
         "port 0 pad yes type 7 mode dualshock locked yes pressure off buttons cross,up left 0 255 "
         "right 128 128 pressures cross=255,up=255 motors 0 0",
         true},
        {[this] { set_motors(0, 200); },
         "port 0 pad yes type 7 mode dualshock locked yes pressure off buttons cross,up left 0 255 "
         "right 128 128 pressures cross=255,up=255 motors 0 200"},
        {[] { pademu::unplug(1); },
         "port 1 pad no type 0 mode digital locked no pressure off buttons none left 128 128 right "
         "128 128 pressures none motors 0 0"},
    };
    for (const auto& s : steps) {
        s.change();
        if (s.starts_clock) {
            EXPECT_EQ(next(), "start");
        }
        EXPECT_EQ(next(), s.line);
    }
    // A change that leaves the state as it was gives no line.
    pademu::press(0, pademu::button::cross);
    pademu::release(0, pademu::button::l1);
    pademu::set_stick(0, 2, 1, 2);
    EXPECT_EQ(next(), "port 0 pad yes type 7 mode dualshock locked yes pressure off buttons "
                      "cross,up left 0 255 right 1 2 pressures cross=255,up=255 motors 0 200");
}

// Waits at most 5 s for the port to hold `wanted`; what it holds then.
pademu::pad_view settled(int port, const std::function<bool(const pademu::pad_view&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!wanted(pademu::view(port)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pademu::view(port);
}

TEST_F(ControlServer, ALeasedConnectionLetsGoOfWhatItHoldsWhenItEnds) {
    const struct {
        const char* what;
        bool lease;
        bool killed; // its process is killed, rather than the connection closed
    } cases[] = {
        {"leased, closed", true, false},
        {"leased, its process killed", true, true},
        {"not leased: a one-shot client's press holds", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        control_client other(socket_path()); // not leased: its square stays
        ASSERT_EQ(other.ask("press square"), "ok");
        ASSERT_EQ(other.ask("pressure r1 90"), "ok");
        {
            control_client client(socket_path());
            if (c.lease) {
                ASSERT_EQ(client.ask("lease"), "ok");
            }
            for (const char* line : {"press cross l2", "stick left 0 255", "pressure l1 40",
                                     "release l2", "port 1", "press up", "stick right 255 3"}) {
                ASSERT_EQ(client.ask(line), "ok") << line;
            }
            ASSERT_EQ(pademu::view(0).pressed, pademu::button::square | pademu::button::cross);
            ASSERT_EQ(pademu::view(1).pressed, pademu::button::up);
            if (c.killed) {
                // The connection lives on in a child alone, which then dies.
                const pid_t holder = fork();
                if (holder == 0) {
                    pause();
                    _exit(0);
                }
                ASSERT_GT(holder, 0);
                client.hang_up();
                ASSERT_EQ(kill(holder, SIGKILL), 0);
                int status = 0;
                ASSERT_EQ(waitpid(holder, &status, 0), holder);
            }
        }
        const uint16_t port0 =
            c.lease ? pademu::button::square : pademu::button::square | pademu::button::cross;
        const uint16_t port1 = c.lease ? 0 : pademu::button::up;
        // The end undoes the buttons, then the sticks, then the pressures: settled once the
        // last of them, l1's pressure and up's, is as it should be.
        pademu::pad_view v0 = settled(0, [&](const pademu::pad_view& v) {
            return v.pressed == port0 && v.pressure[8] == (c.lease ? 0 : 40);
        });
        pademu::pad_view v1 = settled(1, [&](const pademu::pad_view& v) {
            return v.pressed == port1 && v.sticks[0] == (c.lease ? 128 : 255);
        });
        EXPECT_EQ(v0.pressed, port0);
        EXPECT_EQ(v1.pressed, port1);
        // Frame order: right x, right y, left x, left y.
        EXPECT_EQ(v0.sticks, (c.lease ? std::array<uint8_t, 4>{{128, 128, 128, 128}}
                                      : std::array<uint8_t, 4>{{128, 128, 0, 255}}));
        EXPECT_EQ(v1.sticks, (c.lease ? std::array<uint8_t, 4>{{128, 128, 128, 128}}
                                      : std::array<uint8_t, 4>{{255, 3, 128, 128}}));
        EXPECT_EQ(v0.pressure[7], 255); // the other client's square and r1
        EXPECT_EQ(v0.pressure[9], 90);
        EXPECT_EQ(v0.pressure[6], c.lease ? 0 : 255); // cross
        EXPECT_EQ(v0.pressure[8], c.lease ? 0 : 40);  // l1
        EXPECT_EQ(v1.pressure[2], c.lease ? 0 : 255); // up
    }
}

TEST_F(ControlServer, ScenarioOnlyCommandsOnTheChannelAndChannelOnlyOnesInAScenario) {
    control_client c(socket_path());
    for (const char* name : {"../escape", "--help"}) {
        EXPECT_EQ(c.ask(std::string("shot ") + name),
                  "error shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                  "with '.' or '-', not '" +
                      std::string(name) + "'");
    }
    EXPECT_EQ(c.ask("watch now"), "error watch: expected 'watch'");
    int port = 0;
    EXPECT_EQ(pademu::run_command("watch", port), "watch: only on the control socket");
    EXPECT_EQ(c.ask("lease now"), "error lease: expected 'lease'");
    EXPECT_EQ(pademu::run_command("lease", port), "lease: only on the control socket");
}

} // namespace
