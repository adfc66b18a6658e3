// The pademu-input program as a user runs it: its command line, its keyboard window under a
// real X server with xdotool's keys, and its end when the emulator's program ends. The
// emulator's control server runs in this process, so the test reads what the pad holds.
#include "e2e_support.h"

#include "pademu.h"
#include "control/server.h"
#include "pad_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: its macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using e2e::run_tool;

// How one run ended and what it printed. `exited` stays false, and `status` -1, when the program
// could not be started, ran out of time or was ended by a signal.
struct program_result {
    bool exited = false;
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end, at most 20 s, with its output going to files in `dir`. The next run
// in the same directory uses the same two names, so the texts are read into the result before
// returning.
program_result run_program(const std::string& dir, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {PADEMU_INPUT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = e2e::spawn(argv, {env, dir + "/out", dir + "/err", {}});
    program_result r;
    int status;
    // `status` has no value until wait_exit succeeds, so it is read in this branch alone.
    if (pid > 0 && e2e::wait_exit(pid, 20000, status)) {
        r.exited = WIFEXITED(status);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        e2e::kill_and_reap(pid);
    }
    // Both files are read whichever branch was taken, so a program that hung still shows what it
    // had printed.
    r.out = e2e::read_file(dir + "/out");
    r.err = e2e::read_file(dir + "/err");
    return r;
}

void write_file(const std::string& path, const std::string& text) {
    // The stream is a temporary that is flushed and closed at the end of this statement, so a
    // program started next reads the whole text. An earlier file of the same name is replaced.
    std::ofstream(path) << text;
}

// Gives each test a directory of its own for the socket, the key files, the recordings and the
// program's output.
class InputProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The emulator lives in this process and its pads outlast a test, so what an earlier test
        // pressed or unplugged has to be undone here.
        pademu::reset();
        dir_ = e2e::make_temp_dir();
    }
    void TearDown() override { e2e::remove_tree(dir_); }
    std::string dir_;
};

// The cases pin the exit statuses: 0 when the program only prints what was asked, 2 when the
// command line or the key table is refused, and 1 when the arguments are good but there is no
// socket to connect to.
TEST_F(InputProgram, CommandLine) {
    // The misspelled button is on the third line, after a blank one, so the expected message also
    // proves that blank lines are counted.
    write_file(dir_ + "/bad-keys", "cross X\n\ncircel C\n");
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    struct case_ {
        std::vector<std::string> args;
        int status;
        std::string out;       // found in stdout
        std::string err;       // found in stderr
        std::string kept = ""; // a file that must still hold "kept\n" afterwards
    };
    const case_ cases[] = {
        {{"--help"}, 0, "Usage: pademu-input [OPTION]...", ""},
        {{"-h"}, 0, "--no-window", ""},
        {{"--version"}, 0, "pademu-input " PROJECT_VERSION "\n", ""},
        {{"--port", "2"}, 2, "", "pademu-input: bad port '2' (0 or 1)\n"},
        {{"--port"}, 2, "", "option '--port' needs a value"},
        {{"--speed", "2"}, 2, "", "unknown option '--speed'"},
        {{"more"}, 2, "", "unexpected argument 'more'"},
        {{"--no-window"}, 2, "", "no socket: give -s SOCKET or set PADEMU_CONTROL"},
        // The key table is read before anything starts, so the missing socket is not reached.
        {{"-k", dir_ + "/bad-keys", "-s", dir_ + "/none"},
         2,
         "",
         dir_ + "/bad-keys:3: unknown button 'circel'"},
        // Anything but a regular file is refused at once, with the reason: a FIFO without a
        // writer would otherwise hold the program before it says anything.
        {{"-k", dir_ + "/absent"},
         2,
         "",
         "pademu-input: " + dir_ +
             "/absent: cannot open the key table: No such file or directory\n"},
        {{"-k", dir_},
         2,
         "",
         "pademu-input: " + dir_ +
             ": cannot read the key table: a directory, not a regular file\n"},
        {{"-k", dir_ + "/fifo"},
         2,
         "",
         "pademu-input: " + dir_ +
             "/fifo: cannot read the key table: a FIFO, not a regular file\n"},
        {{"--no-window", "-s", dir_ + "/none"}, 1, "", "no socket at " + dir_ + "/none"},
        // A run that fails leaves an earlier recording as it was.
        {{"--no-window", "-s", dir_ + "/none", "--record", dir_ + "/kept"},
         1,
         "",
         "no socket at " + dir_ + "/none",
         dir_ + "/kept"},
    };
    for (const case_& c : cases) {
        // Several cases begin with the same option, so the messages below add the program's own
        // output to tell them apart.
        const std::string what = c.args.empty() ? "" : c.args[0];
        if (!c.kept.empty()) {
            // The file is written just before the run, so its content afterwards shows whether the
            // program opened it for writing before it had a connection.
            write_file(c.kept, "kept\n");
        }
        // The variable is set for every run, so a socket named in the environment of whoever runs
        // the tests does not reach the program. The case without -s depends on this.
        program_result r = run_program(dir_, c.args, {{"PADEMU_CONTROL", ""}});
        ASSERT_TRUE(r.exited) << what;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
        if (c.status == 2) {
            // The searches above find a text but cannot show that nothing else was printed. A
            // refused run must leave stdout empty, so that a script reading it gets no stray text.
            EXPECT_EQ(r.out, "") << what;
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(e2e::read_file(c.kept), "kept\n") << what;
        }
    }
}

// Waits at most 5 s for the port's pad to hold `pressed`; what it last held.
uint16_t settle(int port, uint16_t pressed) {
    // A key goes through the X server, the program and the control socket before the pad changes,
    // so the state is polled rather than read once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pademu::view(port).pressed != pressed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The pad is read once more after the loop, so on a timeout the caller's failure message shows
    // the buttons really held.
    return pademu::view(port).pressed;
}

// One key event and the whole mask expected after it, not just the button that changed. After
// "keydown Return" with x still down, the mask is cross and start together.
struct key_step {
    const char* action; // xdotool keydown or keyup
    const char* key;    // in X's key names
    uint16_t pressed;   // what the port then holds
};

struct keyboard_case {
    const char* what;
    const char* key_file; // nullptr: the default table
    int port;
    std::vector<key_step> steps; // the last leaves something held, which the end lets go
    bool killed = false;         // ended by SIGKILL rather than by closing its window
};

// One X server and one control server serve all the cases, and every case starts a pademu-input of
// its own. What a case leaves held must therefore be gone before the next begins, both on the pad
// and in the X server.
TEST_F(InputProgram, KeyboardWindowPressesTheMappedButtons) {
    e2e::x_session x;
    std::string error;
    ASSERT_TRUE(x.start(error)) << error;
    const std::string socket = dir_ + "/control";
    ASSERT_TRUE(pademu::detail::start_control_server(socket));

    // KP_Up is X's name for the keypad's 8 key while Num Lock is off, so it tests the "Keypad 8"
    // line.
    const keyboard_case cases[] = {
        {"default keys",
         nullptr,
         0,
         {{"keydown", "x", pademu::button::cross},
          {"keydown", "Return", pademu::button::cross | pademu::button::start},
          {"keyup", "x", pademu::button::start},
          {"keydown", "Up", pademu::button::start | pademu::button::up},
          {"keyup", "Return", pademu::button::up},
          {"keyup", "Up", 0},
          {"keydown", "q", pademu::button::l2},
          {"keyup", "q", 0},
          {"keydown", "BackSpace", pademu::button::select},
          {"keydown", "s", pademu::button::select | pademu::button::triangle}}},
        // x presses nothing here: had it pressed cross, the space key's cross would come
        // with it.
        {"a key table file",
         "# my keys\ncross Space\nl1 Left Shift\nl1 Keypad 8\n",
         0,
         {{"keydown", "x", 0},
          {"keydown", "space", pademu::button::cross},
          {"keydown", "Shift_L", pademu::button::cross | pademu::button::l1},
          {"keyup", "space", pademu::button::l1},
          {"keyup", "Shift_L", 0},
          {"keydown", "KP_Up", pademu::button::l1}}},
        {"--port 1", nullptr, 1, {{"keydown", "c", pademu::button::circle}}},
        // The emulator lets go of what a killed pademu-input held: its channel was leased.
        {"killed", nullptr, 0, {{"keydown", "z", pademu::button::square}}, true},
    };
    for (const keyboard_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {PADEMU_INPUT_BINARY, "-s", socket, "--port",
                                         std::to_string(c.port)};
        if (c.key_file != nullptr) {
            write_file(dir_ + "/keys", c.key_file);
            args.insert(args.end(), {"--keys", dir_ + "/keys"});
        }
        pid_t pid = e2e::spawn(args, {{}, dir_ + "/out", dir_ + "/err", {}});
        ASSERT_GT(pid, 0);
        std::string window;
        // This deadline covers both finding the window and activating it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The loop also stops when the program dies, so a failed start is reported at once with
        // its stderr instead of after 20 s.
        while (window.empty() && std::chrono::steady_clock::now() < deadline && e2e::running(pid)) {
            window = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid),
                               "--name", "^pademu-input"},
                              5000, true)
                         .out;
            // xdotool prints one window id per line, and the calls below take a single id.
            window = window.substr(0, window.find('\n'));
        }
        ASSERT_FALSE(window.empty()) << e2e::read_file(dir_ + "/err");
        // Found visible, it may not be managed yet: activation fails until it is.
        bool active = false;
        // xdotool sends its keys to the window that has the focus, so the steps must not begin
        // before this has succeeded.
        while (!active && std::chrono::steady_clock::now() < deadline) {
            active =
                run_tool({"xdotool", "windowactivate", "--sync", window}, 5000, true).status == 0;
        }
        ASSERT_TRUE(active) << "cannot activate the keyboard window";
        // When a step expects the mask already held, settle returns at once and a wrong press
        // could arrive just after it. The next step catches that, as its mask would then hold one
        // button too many.
        for (const key_step& s : c.steps) {
            ASSERT_EQ(run_tool({"xdotool", s.action, s.key}).status, 0);
            EXPECT_EQ(settle(c.port, s.pressed), s.pressed) << s.action << " " << s.key;
            // The ports are 0 and 1, so this is the other one, which must stay untouched.
            EXPECT_EQ(pademu::view(1 - c.port).pressed, 0) << s.action << " " << s.key;
            // Met by the step that presses q alone. A key without the light modifier must pull the
            // trigger all the way, and byte 10 is l2's.
            if (s.pressed == pademu::button::l2) {
                EXPECT_EQ(pademu::view(c.port).pressure[10], 255);
            }
        }
        // Closing the window ends the program, and what it held is let go.
        int status = -1;
        if (c.killed) {
            // SIGKILL leaves the program no chance to send its releases. They must come from the
            // emulator once it notices the lost connection, which can be after the process is
            // gone, so the pad is polled.
            ASSERT_EQ(kill(pid, SIGKILL), 0);
            ASSERT_TRUE(e2e::wait_exit(pid, 10000, status));
            EXPECT_EQ(settle(c.port, 0), 0);
        } else {
            // wmctrl asks the window manager to close the window as a user would, and -i makes it
            // read its argument as a window id rather than a title.
            ASSERT_EQ(run_tool({"wmctrl", "-i", "-c", window}).status, 0);
            ASSERT_TRUE(e2e::wait_exit(pid, 10000, status))
                << "still running after its window closed";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << e2e::read_file(dir_ + "/err");
            // Read without waiting, unlike the killed case: the program has to have its releases
            // carried out before it exits.
            EXPECT_EQ(pademu::view(c.port).pressed, 0);
        }
        // The X server outlives the program, and a key left down there would be held in the next
        // case too. The list names every key the cases use, so a key added to a case belongs here
        // as well. Results are ignored, since some of these keys are already up.
        for (const char* key :
             {"x", "Return", "Up", "q", "BackSpace", "s", "space", "Shift_L", "KP_Up", "c", "z"}) {
            run_tool({"xdotool", "keyup", key}, 5000, true);
        }
    }
    x.stop();
    unlink(socket.c_str());
}

// The window's picture as the X server holds it.
e2e::image grab(unsigned long window) {
    e2e::image out;
    // Opens the display named in DISPLAY, over a connection of its own that is closed again before
    // returning. On failure the image stays empty, and callers take an empty `px` as no picture.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return out;
    }
    // XGetImage raises an X error unless the window is viewable and the rectangle lies inside it,
    // so this is for a window already found visible.
    XImage* shot = XGetImage(display, window, 0, 0, pademu_input::k_view_width,
                             pademu_input::k_view_height, AllPlanes, ZPixmap);
    if (shot != nullptr) {
        out.w = shot->width;
        out.h = shot->height;
        for (int y = 0; y < out.h; ++y) {
            for (int x = 0; x < out.w; ++x) {
                // Pixels are appended row by row, so the one at x, y is number y * w + x. The mask
                // leaves the 24 colour bits.
                out.px.push_back(static_cast<uint32_t>(XGetPixel(shot, x, y)) & 0xffffff);
            }
        }
        // This frees the pixel data along with the XImage.
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return out;
}

// Grabs until `shows` holds (at most 5 s); the last picture.
template <typename Shows> e2e::image grab_when(unsigned long window, Shows shows) {
    // The program redraws in its own time, so a single grab could show the picture from before a
    // change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    e2e::image got = grab(window);
    // An empty grab is not passed to `shows`, so the predicates may read pixels without checking.
    // The picture returned after a timeout may not satisfy `shows`, and callers have to check it
    // again.
    while ((got.px.empty() || !shows(got)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = grab(window);
    }
    return got;
}

bool lit(const e2e::image& got, uint16_t bit, uint8_t x = 128, uint8_t y = 128) {
    // place_of's result is dereferenced unchecked, so `bit` must be a button that has a place in
    // the picture. `x` and `y` are stick bytes, 128 being the centre, and matter for a button
    // drawn on a moved stick.
    const pademu_input::point p = pademu_input::lit_spot(*pademu_input::place_of(bit), x, y);
    return got.at(p.x, p.y) == pademu_input::k_view_held;
}

bool has_colour(const e2e::image& got, const pademu_input::box& b, uint32_t colour) {
    // The search is for an exact colour anywhere in the box, so the test need not know where the
    // letters of a text fall.
    for (int y = b.y; y < b.y + b.h; ++y) {
        for (int x = b.x; x < b.x + b.w; ++x) {
            if (got.at(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

// The pixels that differ outside every one of `allowed`, as "x,y" of the first.
std::string changed_outside(const e2e::image& a, const e2e::image& b,
                            const std::vector<pademu_input::box>& allowed, long& count) {
    count = 0;
    std::string first;
    // The bounds come from `a`, so both pictures must have the same size.
    for (int y = 0; y < a.h; ++y) {
        for (int x = 0; x < a.w; ++x) {
            if (a.at(x, y) == b.at(x, y)) {
                continue;
            }
            bool inside = false;
            for (const pademu_input::box& r : allowed) {
                // The right and lower edges are exclusive: a box at x 10 with width 5 covers
                // columns 10 to 14.
                inside = inside || (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
            }
            // The order matters: a pixel inside an allowed box stops at the first test and is not
            // counted. The first one outside finds `count` at 0 and is recorded, and later ones
            // are counted only.
            if (!inside && count++ == 0) {
                first = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return first;
}

// The pad is changed from the window's keys and from this process alike, and the window must show
// both. Its picture thus has to come from what the emulator holds, not from the keys the program
// saw.
TEST_F(InputProgram, WindowDrawsThePadAsTheEmulatorHoldsIt) {
    e2e::x_session x;
    std::string error;
    ASSERT_TRUE(x.start(error)) << error;
    const std::string socket = dir_ + "/control";
    ASSERT_TRUE(pademu::detail::start_control_server(socket));
    // No --port is given, and the checks below read port 0, the default.
    pid_t pid =
        e2e::spawn({PADEMU_INPUT_BINARY, "-s", socket}, {{}, dir_ + "/out", dir_ + "/err", {}});
    ASSERT_GT(pid, 0);
    std::string found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (found.empty() && std::chrono::steady_clock::now() < deadline && e2e::running(pid)) {
        found = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid),
                          "--name", "^pademu-input"},
                         5000, true)
                    .out;
        found = found.substr(0, found.find('\n'));
    }
    ASSERT_FALSE(found.empty()) << e2e::read_file(dir_ + "/err");
    // xdotool takes the id as text, while the X calls in grab need it as a number.
    const unsigned long window = std::stoul(found);
    bool active = false;
    while (!active && std::chrono::steady_clock::now() < deadline) {
        active = run_tool({"xdotool", "windowactivate", "--sync", found}, 5000, true).status == 0;
    }
    ASSERT_TRUE(active);
    using pademu_input::box;
    // The right part of the status line, from 60 pixels past the middle to the window's edge. Both
    // pictures of the connection's state are searched here and not over the whole line.
    const box status_right{pademu_input::k_view_width / 2 + 60, 0,
                           pademu_input::k_view_width / 2 - 60, pademu_input::k_status_line.h};
    // This picture is the baseline for the comparisons below, so it is taken once the status line
    // shows the pad as connected. One grabbed earlier would differ from the later ones by that
    // text as well.
    const e2e::image rest = grab_when(window, [&](const e2e::image& got) {
        return has_colour(got, status_right, pademu_input::k_view_connected);
    });
    ASSERT_FALSE(rest.px.empty());
    for (const pademu_input::button_place& b : pademu_input::k_button_places) {
        EXPECT_EQ(rest.at(pademu_input::lit_spot(b).x, pademu_input::lit_spot(b).y),
                  pademu_input::k_view_button)
            << "unlit " << b.bit;
    }

    // Keys: cross and the left stick up, lightly; and l1 from elsewhere (as a scenario would).
    for (const char* key : {"Shift_L", "x", "t"}) {
        ASSERT_EQ(run_tool({"xdotool", "keydown", key}).status, 0);
    }
    // Pressed directly on the emulator, so pademu-input has no key down for it and can learn of it
    // only from the emulator.
    pademu::press(0, pademu::button::l1);
    // The three signs are awaited together, because the changes arrive one by one and an earlier
    // grab could miss some. With Shift held, t moves the stick's y byte from 128 to 64, so the cap
    // is looked for at that height, 8 pixels above its centre.
    const e2e::image held = grab_when(window, [](const e2e::image& got) {
        return lit(got, pademu::button::cross) && lit(got, pademu::button::l1) &&
               got.at(pademu_input::stick_cap_x(0, 128), pademu_input::stick_cap_y(0, 64) - 8) ==
                   pademu_input::k_view_button;
    });
    EXPECT_EQ(pademu::view(0).pressure[6], 64); // a light press
    EXPECT_TRUE(lit(held, pademu::button::cross));
    EXPECT_TRUE(lit(held, pademu::button::l1));
    EXPECT_FALSE(lit(held, pademu::button::circle));
    // Only the cross, l1, the left stick and their two pressure bars (with their figures)
    // changed.
    std::vector<box> allowed = {pademu_input::place_of(pademu::button::cross)->where,
                                pademu_input::place_of(pademu::button::l1)->where,
                                pademu_input::k_stick_wells[0]};
    // Bytes 6 and 8 are those of cross and l1. Each box is widened by 4 pixels on both sides and
    // 12 above to take in the figure by the bar, while its lower edge stays where the bar ends.
    for (int index : {6, 8}) {
        const box bar = pademu_input::pressure_bar(index);
        allowed.push_back({bar.x - 4, bar.y - 12, bar.w + 8, bar.h + 12});
    }
    long outside = 0;
    const std::string first = changed_outside(rest, held, allowed, outside);
    EXPECT_EQ(outside, 0) << "first at " << first;
    const e2e::difference d = e2e::compare(held, rest, 0);
    // Two equal pictures would pass the check above, so this makes sure that something did change.
    EXPECT_GT(d.count, 0);

    // Let go: the picture is the one at rest again, to the pixel.
    for (const char* key : {"t", "x", "Shift_L"}) {
        ASSERT_EQ(run_tool({"xdotool", "keyup", key}).status, 0);
    }
    // l1 was pressed from here, so the keyups above do not release it.
    pademu::release(0, pademu::button::l1);
    // Any trace left by the lit buttons, the moved stick or the figures keeps the count above 0
    // until the wait runs out, and the check after it then names the first such pixel.
    const e2e::image again = grab_when(
        window, [&](const e2e::image& got) { return e2e::compare(got, rest, 0).count == 0; });
    EXPECT_EQ(e2e::compare(again, rest, 0).count, 0) << e2e::compare(again, rest, 0).first;

    // No pad in the port: the status line says so.
    pademu::unplug(0);
    const e2e::image empty = grab_when(window, [&](const e2e::image& got) {
        return has_colour(got, status_right, pademu_input::k_view_gone);
    });
    EXPECT_TRUE(has_colour(empty, status_right, pademu_input::k_view_gone));
    // The old text must have been painted over, not drawn upon.
    EXPECT_FALSE(has_colour(empty, status_right, pademu_input::k_view_connected));

    kill(pid, SIGTERM); // ends as a closed window does
    int status = -1;
    ASSERT_TRUE(e2e::wait_exit(pid, 10000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << e2e::read_file(dir_ + "/err");
    x.stop();
    unlink(socket.c_str());
}

#ifdef PADEMU_LAUNCHER
TEST_F(InputProgram, SaysHowTheProgramUnderTheEmulatorEnded) {
    // The first program makes 20 reads 50 ms apart and ends by itself after about 1 s. The second
    // would take about 100 s, longer than any wait below, so the kill is what ends it. The two
    // endings must be told apart by both exit status and message.
    const struct {
        const char* what;
        const char* reads; // padinfo's reads, 50 ms apart
        bool killed;       // the program is killed once pademu-input runs
        int status;
        std::string message;
    } cases[] = {
        {"it ends", "20", false, 3, "pademu-input: the program under the emulator has ended with status 0\n"},
        {"it is killed", "2000", true, 4,
         "pademu-input: the program under the emulator was killed or crashed, or closed the "
         "emulator's channel (its socket " +
             dir_ + "/control was left behind)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string socket = dir_ + "/control";
        // A killed emulator leaves its socket behind. An old one would end the wait below before
        // the new emulator is listening.
        unlink(socket.c_str());
        pid_t emulated =
            e2e::spawn({PADEMU_LAUNCHER, "--control", socket, PADINFO_BINARY, c.reads, "50"},
                       {{}, dir_ + "/padinfo", "", {}});
        ASSERT_GT(emulated, 0);
        struct stat st;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // pademu-input gives up with status 1 when there is no socket, so it is started only after
        // the file has appeared.
        while (stat(socket.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Its recording is opened once both its connections are made.
        const std::string recording = dir_ + "/recording";
        // Removed beforehand, so that the file's appearance can mean only that this run has made
        // its connections.
        unlink(recording.c_str());
        pid_t input =
            e2e::spawn({PADEMU_INPUT_BINARY, "--no-window", "-s", socket, "--record", recording},
                       {{}, dir_ + "/out", dir_ + "/err", {}});
        ASSERT_GT(input, 0);
        if (c.killed) {
            // A kill before the connections are made would test a failed start instead of a lost
            // emulator. This wait shares the 10 s deadline set above.
            while (stat(recording.c_str(), &st) != 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(kill(emulated, SIGKILL), 0);
        }
        int status;
        EXPECT_TRUE(e2e::wait_exit(emulated, 10000, status));
        // The && binds tighter than the ?:, so the killed case asks for an end by signal and the
        // other for a normal exit with status 0.
        EXPECT_EQ(c.killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  true);
        ASSERT_TRUE(e2e::wait_exit(input, 10000, status))
            << "pademu-input did not end with the emulator's program";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << e2e::read_file(dir_ + "/err");
        // The whole of stderr is compared, so the program must say this once and nothing besides.
        EXPECT_EQ(e2e::read_file(dir_ + "/err"), c.message);
    }
}
#endif

} // namespace
