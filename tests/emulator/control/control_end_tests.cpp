// The control channel at the program's end, with a real program under the launcher: what a
// watch sees last, and forked children that end while clients are served.
#include "control/watch.h"
#include "control_client.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tools::temp_folder;

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program restores the pad (quorin_shutdown) and exits at once: the watch's last state
// lines hold the restored pad, and the end line its status.
TEST(ControlEnd, WatchGetsTheLastChangesAndThenTheEnd) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_folder dir;
        const std::string sock = dir / "pad.sock";
        pid_t program =
            tools::start({PADEMU_LAUNCHER, "--control", sock, CHANNEL_PROGRAM, "restore", "7"});
        ASSERT_TRUE(tools::wait_for_path(sock));
        control_client watcher(sock);
        ASSERT_EQ(watcher.ask("watch"), "ok watching");
        std::optional<pademu::watched_pad> last[2];
        std::optional<pademu::watch_end_line> end;
        std::vector<std::string> unread;
        bool configured = false;
        auto take = [&](const std::string& text) {
            std::optional<pademu::watch_line> line = pademu::parse_watch_line(text);
            if (!line) {
                unread.push_back(text);
            } else if (const auto* s = std::get_if<pademu::watch_state_line>(&*line)) {
                EXPECT_FALSE(end) << "a line after the end: " << text;
                last[s->port] = s->pad;
                configured = configured ||
                             (s->port == 0 && s->pad.mode == "dualshock" && s->pad.pressure_mode);
            } else if (const auto* e = std::get_if<pademu::watch_end_line>(&*line)) {
                end = *e;
            }
        };
        while (!configured) {
            std::optional<std::string> text = watcher.line();
            ASSERT_TRUE(text) << "the program's configured pad never came";
            take(*text);
        }
        control_client driver(sock);
        EXPECT_EQ(driver.ask("press select"), "ok");
        while (std::optional<std::string> text = watcher.line()) {
            take(*text);
        }
        EXPECT_TRUE(watcher.ended());
        EXPECT_EQ(wait_status(program), 7);
        EXPECT_EQ(unread, std::vector<std::string>{});
        ASSERT_TRUE(end) << "no end line";
        EXPECT_EQ(end->status, 7);
        ASSERT_TRUE(last[0]);
        EXPECT_EQ(last[0]->mode, "digital");
        EXPECT_FALSE(last[0]->pressure_mode);
        EXPECT_FALSE(last[0]->locked);
        EXPECT_EQ(last[0]->motors, (std::array<uint8_t, 2>{{0, 0}}));
        EXPECT_EQ(last[0]->pressed, 0x0100) << "select, as it was held";
    }
}

// Children that end with exit() while clients connect, ask and leave all the while: none
// may wait in its exit for a lock a thread of its parent held at the fork.
TEST(ControlEnd, ForkedChildrenEndWhileClientsAreServed) {
    const struct {
        const char* name;
        bool control;
        std::vector<std::string> options; // "@" stands for the test's folder
    } cases[] = {
        {"no channel", false, {}},
        {"--control", true, {}},
        {"--control and --log", true, {"--log", "@/log"}},
        {"--control and --record", true, {"--record", "@/recording"}},
        {"--log", false, {"--log", "@/log"}},
        {"--record", false, {"--record", "@/recording"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string sock = dir / "pad.sock";
        std::vector<std::string> args = {PADEMU_LAUNCHER};
        for (const std::string& o : c.options) {
            args.push_back(o[0] == '@' ? dir.path() + o.substr(1) : o);
        }
        if (c.control) {
            args.insert(args.end(), {"--control", sock});
        }
        args.insert(args.end(), {CHANNEL_PROGRAM, "forks", "1500"});
        std::atomic<bool> done{false};
        std::vector<std::thread> clients;
        if (c.control) {
            for (int i = 0; i < 4; ++i) {
                clients.emplace_back([&] {
                    while (!done) {
                        control_client client(sock);
                        if (client.connected()) {
                            client.ask("status");
                        }
                    }
                });
            }
        }
        tools::run_result r = tools::run(args);
        done = true;
        for (std::thread& t : clients) {
            t.join();
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "hung 0\n");
    }
}

} // namespace
