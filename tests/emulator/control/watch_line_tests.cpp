// The watch lines and the control channel's line rules, as the server writes them and every
// client (pademu-ctl, pademu-input and its recorder) reads them: one writer, one reader.
#include "control/lines.h"
#include "control/watch.h"

#include "quorin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pademu::watch_line;

// Checks the text lines of the control channel against fixed strings. The first table pairs a
// watch line's text with the value it stands for: the value is formatted, the text is parsed, and
// the two ways have to meet in the same string. Further tables hold lines the parser must refuse,
// command lines that do or do not ask for a watch, and replies with their text. The function here
// builds the pad values for the first table, taking its arguments in the order in which their
// words stand in a line.
pademu::watched_pad pad(bool connected, int type, const char* mode, bool locked, bool pressure_mode,
                        uint16_t pressed, std::array<uint8_t, 4> sticks,
                        std::vector<std::pair<int, uint8_t>> pressures,
                        std::array<uint8_t, 2> motors) {
    pademu::watched_pad p;
    p.connected = connected;
    p.type = type;
    p.mode = mode;
    p.locked = locked;
    p.pressure_mode = pressure_mode;
    p.pressed = pressed;
    p.sticks = sticks;
    // Pressures come as pairs of index and value: {6, 255} and {10, 30} are cross at 255 and L2 at
    // 30. Entries not named keep what a new watched_pad holds.
    for (const auto& v : pressures) {
        p.pressure[v.first] = v.second;
    }
    p.motors = motors;
    return p;
}

// Each line as the server writes it, and what it says; read back, it is the same line.
TEST(WatchLine, WrittenAndReadBackTheSame) {
    // The four stick bytes are left X, left Y, right X, right Y, so {0, 255, 12, 128} is written
    // left 0 255 right 12 128. Pressures are written in the order of the button names, which puts
    // l2 before cross although its index is the higher one.
    const struct {
        const char* text;
        watch_line line;
    } cases[] = {
        {"watch 1500 port 1 pad yes type 7 mode dualshock locked yes pressure on buttons "
         "l2,cross left 0 255 right 12 128 pressures l2=30,cross=255 motors 1 200",
         pademu::watch_state_line{1500, 1,
                                  pad(true, 7, "dualshock", true, true,
                                      JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_L2, {{0, 255, 12, 128}},
                                      {{6, 255}, {10, 30}}, {{1, 200}})}},
        {"watch 0 port 0 pad no type 0 mode digital locked no pressure off buttons none left "
         "128 128 right 128 128 pressures none motors 0 0",
         pademu::watch_state_line{
             0, 0,
             pad(false, 0, "digital", false, false, 0, {{128, 128, 128, 128}}, {}, {{0, 0}})}},
        {"watch 18446744073709551615 port 0 pad yes type 15 mode analog locked no pressure off "
         "buttons l2,r2,l1,r1,triangle,circle,cross,square,select,l3,r3,start,up,right,down,left "
         "left 255 0 right 0 255 pressures none motors 255 255",
         pademu::watch_state_line{
             UINT64_MAX, 0,
             pad(true, 15, "analog", false, false, 0xffff, {{255, 0, 0, 255}}, {}, {{255, 255}})}},
        {"watch 250 start", pademu::watch_start_line{250}},
        {"watch 4000 end status 0", pademu::watch_end_line{4000, 0}},
        {"watch 4000 end status 255", pademu::watch_end_line{4000, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pademu::format_watch_line(c.line), c.text);
        std::optional<watch_line> read = pademu::parse_watch_line(c.text);
        ASSERT_TRUE(read.has_value());
        // Formatting what was read shows a field that the parser dropped or changed, also for the
        // start and end lines, whose fields are not compared one by one.
        EXPECT_EQ(pademu::format_watch_line(*read), c.text);
        if (const auto* state = std::get_if<pademu::watch_state_line>(&c.line)) {
            const auto* got = std::get_if<pademu::watch_state_line>(&*read);
            // Has to stop the test, as the next lines dereference the pointer.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->ms, state->ms);
            EXPECT_EQ(got->port, state->port);
            EXPECT_TRUE(got->pad == state->pad);
        }
    }
}

TEST(WatchLine, AnythingElseIsNoWatchLine) {
    const std::string good = "watch 1 port 0 pad yes type 7 mode dualshock locked yes pressure "
                             "off buttons none left 1 1 right 1 1 pressures none motors 0 0";
    ASSERT_TRUE(pademu::parse_watch_line(good));
    // Replaces the first match in a copy of the good line. The text to replace must occur there:
    // otherwise find gives npos and replace throws.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // Numbers are tried one step past their end: 18446744073709551616 is one more than 64 bits
    // hold, a status stops at 255, a port at 1, a type at 15. A leading zero, a repeated button, a
    // zero pressure and blanks at either end are refused as well.
    const std::string refused[] = {
        "ok watching",
        "",
        "watch",
        "watch 1",
        "watch x start",
        "watch -1 start",
        "watch 01 start",
        "watch 18446744073709551616 start",
        "watch 1 start now",
        "watch 1 end",
        "watch 1 end status 256",
        "watch 1 end signal 9",
        good + " ",
        good + "\r",
        " " + good,
        with("port 0", "port 2"),
        with("pad yes", "pad maybe"),
        with("type 7", "type 16"),
        with("locked yes", "locked on"),
        with("pressure off", "pressure no"),
        with("buttons none", "buttons circel"),
        with("buttons none", "buttons cross,cross"),
        with("buttons none", "buttons cross,"),
        with("left 1 1", "left 1 256"),
        with("left 1 1 ", ""),
        with("pressures none", "pressures start=3"),
        with("pressures none", "pressures cross=0"),
        with("pressures none", "pressures cross"),
        with("motors 0 0", "motors -1 -1"),
        with("motors 0 0", "motors 0"),
        with("mode dualshock ", "mode  "),
        with(" motors 0 0", ""),
    };
    for (const std::string& line : refused) {
        EXPECT_FALSE(pademu::parse_watch_line(line).has_value()) << "'" << line << "'";
    }
}

// The client and the server decide alike which line turns a connection into a watch.
TEST(WatchLine, WhichCommandLinesAskToWatch) {
    // Blanks, a carriage return and a comment around the word are allowed; a second word or a
    // longer word is not.
    const struct {
        const char* line;
        bool watch;
    } cases[] = {
        {"watch", true},       {"watch\r", true},      {"  watch\t", true},
        {"watch # all", true}, {"watch now", false},   {"watching", false},
        {"# watch", false},    {"press cross", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pademu::is_watch_command(c.line), c.watch) << "'" << c.line << "'";
    }
}

TEST(ChannelLines, RepliesAndFaults) {
    const struct {
        const char* line;
        std::optional<pademu::reply> reply;
    } cases[] = {
        {"ok", pademu::reply{true, ""}},
        {"ok watching", pademu::reply{true, "watching"}},
        {"error unknown command 'x'", pademu::reply{false, "unknown command 'x'"}},
        {"okay", std::nullopt},
        {"watch 1 start", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<pademu::reply> r = pademu::read_reply(c.line);
        // Stops the test on a mismatch, so c.reply is read below only when it holds a value.
        ASSERT_EQ(r.has_value(), c.reply.has_value()) << c.line;
        if (r) {
            EXPECT_EQ(r->ok, c.reply->ok) << c.line;
            EXPECT_EQ(r->text, c.reply->text) << c.line;
            EXPECT_EQ(pademu::reply_line(*r), c.line);
        }
    }
    EXPECT_EQ(pademu::line_fault("press cross"), "");
    // The length is given because the literal holds a NUL: 11 characters, the NUL and 6 more make
    // 18. Without it the string would end at the NUL and equal the good line above.
    EXPECT_EQ(pademu::line_fault(std::string("press cross\0circle", 18)), "a NUL byte in the line");
}

} // namespace
