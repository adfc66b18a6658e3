// The scenario reader: numbers as documented, what a scenario file may be, a failing step, and
// bad input echoed with its control characters escaped.
#include "pademu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string scenario_file(const std::string& text) {
    char path[] = "/tmp/pademu-reader-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
}

TEST(ScenarioReader, Lines) {
    const struct {
        const char* line;
        const char* error; // "" when taken
    } cases[] = {
        // Decimal, or hexadecimal after 0x; a leading 0 is no octal.
        {"stick left 010 0x10", ""},
        {"stick right 08 0X0f", ""},
        {"pads -0x10", ""},
        {"stick left 0x 1", "stick: X and Y must be 0-255"},
        {"stick left +1 1", "stick: X and Y must be 0-255"},
        {"stick left 1e 1", "stick: X and Y must be 0-255"},
        {"wait 0x", "wait: MS must be 0-3600000"},
        // A line may end in \r\n; other control characters are echoed escaped.
        {"press cross\r", ""},
        {"press cr\x1bss", "unknown button 'cr\\x1bss'"},
        {"hold\x7f it", "unknown command 'hold\\x7f'"},
        {"plug pad\r\r", "unknown pad 'pad\\r' (dualshock2, analog, digital)"},
        {"stall 'on'", "stall: on or off, not '\\'on\\''"},
        // Shot names: letters, digits, '-', '_' and '.', not starting with '.'.
        {"shot 00-bare_2.png", ""},
        {"shot x.", ""},
        {"shot .hidden", "shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                         "with '.' or '-', not '.hidden'"},
        {"shot ../up", "shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                       "with '.' or '-', not '../up'"},
        {"shot a$b", "shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                     "with '.' or '-', not 'a$b'"},
        {"shot -rf", "shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                     "with '.' or '-', not '-rf'"},
        {"watch", "watch: only on the control socket"},
        {"expect mode fast", "expect: mode digital, analog or dualshock, not 'fast'"},
        {"expect motors 1", "expect: expected 'expect motors A B [within MS]'"},
        {"expect motors 1 256", "expect: motors A B, each 0-255"},
        {"expect locked yes within 1.5", "expect: within MS must be 0-3600000"},
        {"expect colour red", "expect: mode, pressure, locked or motors, not 'colour'"},
        {"tap cross", ""},
        {"tap cross circle 0x20", ""},
        {"tap 100", "tap: expected 'tap NAME... [MS]'"},
        {"tap nose 10", "unknown button 'nose'"},
    };
    // A NUL byte inside a word, after the first 4096 bytes (before them, the file is no text).
    {
        std::string path =
            scenario_file(std::string(4100, '#') + "\n" + std::string("press cross\0circle\n", 19));
        EXPECT_EQ(pademu::check_scenario(path), path + ":2: a NUL byte in 'cross\\x00circle'");
        unlink(path.c_str());
    }
    // A byte order mark is no part of the first line; every bad line is found in one pass.
    {
        std::string path = scenario_file("\xef\xbb\xbfpress cross\nbogus\nwait x\n");
        EXPECT_EQ(pademu::check_scenario(path),
                  path + ":2: unknown command 'bogus'\n" + path + ":3: wait: MS must be 0-3600000");
        unlink(path.c_str());
    }
    for (const auto& c : cases) {
        // Checked from a file, with its line number.
        std::string path = scenario_file(std::string("# first\n") + c.line + "\n");
        std::string error = pademu::check_scenario(path);
        unlink(path.c_str());
        EXPECT_EQ(error, *c.error != '\0' ? path + ":2: " + c.error : "") << c.line;
    }
    pademu::reset();
    int port = 0;
    ASSERT_EQ(pademu::run_command("stick left 010 0x10", port), "");
    ASSERT_EQ(pademu::run_command("stick right 08 0X0f", port), "");
    ASSERT_EQ(pademu::run_command("pads -0x10", port), "");
    EXPECT_EQ(pademu::view(0).sticks, (std::array<uint8_t, 4>{8, 15, 10, 16}));
}

TEST(ScenarioReader, OnlyARegularFileIsAScenario) {
    char folder[] = "/tmp/pademu-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(pademu::check_scenario(folder),
              std::string(folder) + ": is a folder, not a scenario file");
    EXPECT_EQ(pademu::play_scenario(fifo), fifo + ": is not a regular file");
    unlink(fifo.c_str());
    rmdir(folder);
}

TEST(ScenarioReader, AFailedSyncEndsThePlayWithItsLine) {
    pademu::reset();
    // Nothing polls the nodes here, so the sync sees no request.
    std::string path = scenario_file("press cross\n\nsync\npress l1\n");
    EXPECT_EQ(pademu::play_scenario(path),
              path + ":3: no requests from the program on port 0 for 2 s");
    unlink(path.c_str());
    EXPECT_EQ(pademu::view(0).pressed, pademu::button::cross); // l1 never came
}

// Each tap is a press and a release that a polling program reads one by one, where a press,
// a sync and a quick release and press again would reach it as one hold.
TEST(ScenarioReader, TapsReachAPollingProgramOneByOne) {
    struct tap_case {
        const char* text;
        int presses_seen;
    };
    const tap_case cases[] = {
        {"tap circle\ntap circle\ntap circle\n", 3},
        {"tap circle 40\ntap cross circle\n", 2},
    };
    for (const tap_case& c : cases) {
        SCOPED_TRACE(c.text);
        pademu::reset();
        std::atomic<bool> done{false};
        std::atomic<int> presses{0};
        std::thread program([&] {
            const int pad = open("/dev/ps2pad00", O_RDONLY);
            bool held = false;
            while (!done.load()) {
                uint8_t frame[32] = {0};
                if (read(pad, frame, sizeof frame) == 32) {
                    const uint16_t pressed = static_cast<uint16_t>(~(frame[2] << 8 | frame[3]));
                    const bool now = (pressed & pademu::button::circle) != 0;
                    presses += now && !held ? 1 : 0;
                    held = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            close(pad);
        });
        const std::string path = scenario_file(c.text);
        EXPECT_EQ(pademu::play_scenario(path), "");
        done = true;
        program.join();
        unlink(path.c_str());
        EXPECT_EQ(presses.load(), c.presses_seen);
        EXPECT_EQ(pademu::view(0).pressed, 0); // every tap let go
    }
}

} // namespace
