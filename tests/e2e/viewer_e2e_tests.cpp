// The real morvane binary under the preloaded emulator, on an X server of its own: real key,
// mouse and window-manager input, and screenshots compared pixel by pixel with pictures
// composed here from the same files.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace e2e;

const int k_tolerance = 3;         // per channel, between a screenshot and its composition
const int k_screen_wait_ms = 2000; // how long a screenshot may take to show a change
const int k_exit_wait_ms = 5000;   // how long the viewer may take to end once told to
// How long the viewer may take to show its first frame; a loaded machine may take a while,
// and the wait ends as soon as the frame shows.
const int k_start_wait_ms = 20000;
const int k_min_lit_share = 4; // an overlay must change at least 1/4 of its rectangle

// The viewer's overlay table, in drawing order, with the emulator's button names.
struct overlay_entry {
    const char* file;
    int x;
    int y;
    uint32_t bit;
    const char* button;
};
const overlay_entry k_overlays[] = {
    {"RightArrow.png", 104, 341, 0x2000, "right"},
    {"LeftArrow.png", 64, 342, 0x8000, "left"},
    {"UpArrow.png", 87, 318, 0x1000, "up"},
    {"DownArrow.png", 87, 358, 0x4000, "down"},
    {"actionButton.png", 302, 303, 0x0010, "triangle"},
    {"actionButton.png", 332, 332, 0x0020, "circle"},
    {"actionButton.png", 302, 360, 0x0040, "cross"},
    {"actionButton.png", 271, 332, 0x0080, "square"},
    {"topButton.jpg", 73, 257, 0x0004, "l1"},
    {"topButton.jpg", 292, 257, 0x0008, "r1"},
    {"DownArrowBig.png", 85, 220, 0x0001, "l2"},
    {"DownArrowBig.png", 305, 220, 0x0002, "r2"},
    {"ControlButton.jpg", 160, 339, 0x0100, "select"},
    {"ControlButton.jpg", 226, 339, 0x0800, "start"},
    {"UpArrowBig.png", 140, 445, 0x0200, "l3"},
    {"UpArrowBig.png", 250, 445, 0x0400, "r3"},
};
const char* const k_picture = "clear-black.jpg";

// The emulator's default: two dual-shock pads.
const char* const k_report = "Total joypads: 2\nJoystick 0: Ready\nJoystick 1: Ready\n\n"
                             "Joystick 0: Dual shock\nJoystick 1: Dual shock\n\n"
                             "Joystick 0: Supports pressure sensitivity\n"
                             "Joystick 1: Supports pressure sensitivity\n\n"
                             "Joystick 0 num actuators: 2\nJoystick 1 num actuators: 2\n\n";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

uint32_t bits_of(const std::string& buttons) {
    uint32_t bits = 0;
    for (const std::string& name : words(buttons)) {
        bool known = false;
        for (const overlay_entry& o : k_overlays) {
            if (name == o.button) {
                bits |= o.bit;
                known = true;
            }
        }
        EXPECT_TRUE(known) << "no button " << name;
    }
    return bits;
}

std::string names_of(uint32_t bits) {
    std::string names;
    for (const overlay_entry& o : k_overlays) {
        if ((bits & o.bit) != 0) {
            names += names.empty() ? o.button : std::string("+") + o.button;
        }
    }
    return names.empty() ? "nothing" : names;
}

// The pad picture with the overlays of `bits` laid on it, in table order; entries whose file
// is `missing` light nothing, as in the viewer.
image expected(uint32_t bits, const std::string& missing = "") {
    std::vector<placed_overlay> lit;
    for (const overlay_entry& o : k_overlays) {
        if ((bits & o.bit) != 0 && missing != o.file) {
            lit.push_back({o.file, o.x, o.y});
        }
    }
    image out;
    std::string error;
    EXPECT_TRUE(compose(PICTURES_DIR, k_picture, lit, out, error)) << error;
    return out;
}

std::string hex_id(unsigned long window) {
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

class x_environment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session_.start(error)) << error;
    }
    void TearDown() override { session_.stop(); }

  private:
    x_session session_;
};

::testing::Environment* const x_server = ::testing::AddGlobalTestEnvironment(new x_environment);

// What a viewer run's environment changes: variables set, and variables taken out.
struct environment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};
const environment k_on_x = {{{"SDL_VIDEODRIVER", "x11"}}, {}};

// One viewer process with its own temporary folder and control socket, killed at the end.
class ViewerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        kill_and_reap(pid_);
        // Inputs held in the X server would reach the next test's window.
        for (const std::vector<std::string>& release : releases_) {
            run_tool(release);
        }
        if (!dir_.empty()) {
            remove_tree(dir_);
        }
    }

    const std::string& dir() {
        if (dir_.empty()) {
            dir_ = make_temp_dir();
            EXPECT_FALSE(dir_.empty()) << "no temporary folder";
        }
        return dir_;
    }

    // A copy of the viewer's pictures without `file`.
    std::string pictures_without(const std::string& file) {
        const std::string copy = dir() + "/pictures";
        std::filesystem::create_directory(copy);
        for (const auto& entry : std::filesystem::directory_iterator(PICTURES_DIR)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name != file) {
                std::filesystem::copy_file(entry.path(), copy + "/" + name);
            }
        }
        return copy;
    }

    // Each run of the viewer gets a socket of its own: the emulator binds a fresh path.
    void start_process(const std::string& pictures, const environment& env) {
        control_path_ = dir() + "/control" + std::to_string(++runs_);
        spawn_options options{env.set, dir() + "/stdout", dir() + "/stderr", env.unset};
        pid_ =
            spawn({PADEMU_LAUNCHER, "--control", control_path_, "--cd", pictures, MORVANE_BINARY},
                  options);
        ASSERT_GT(pid_, 0) << "cannot start " << PADEMU_LAUNCHER;
    }

    // The viewer's visible window, 0 if it has none. Quiet: windows going away meanwhile make
    // xdotool complain.
    unsigned long find_window() {
        tool_result found = run_tool({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                      std::to_string(pid_), "--name", "^Morvane$"},
                                     5000, true);
        return std::strtoul(found.out.c_str(), nullptr, 10);
    }

    // Starts the viewer and waits until its window shows the bare picture.
    void launch(const std::string& pictures = PICTURES_DIR, const std::string& missing = "",
                const environment& env = k_on_x) {
        ASSERT_NO_FATAL_FAILURE(start_process(pictures, env));
        ASSERT_NO_FATAL_FAILURE(connect());
        window_ = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(k_start_wait_ms);
        while (window_ == 0 && std::chrono::steady_clock::now() < deadline && running(pid_)) {
            window_ = find_window();
            if (window_ == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_NE(window_, 0u) << "no Morvane window; stderr: " << read_file(dir() + "/stderr");
        ASSERT_TRUE(shows(0, missing, k_start_wait_ms));
    }

    void connect() {
        control_ = std::make_unique<control_client>();
        std::string error;
        ASSERT_TRUE(control_->connect(control_path_, k_start_wait_ms, error)) << error;
    }

    std::string pad(const std::string& line) { return control_->command(line); }

    // Sets what is held, waits for the viewer to have seen it, and checks the screen.
    ::testing::AssertionResult hold_shows(const std::string& buttons, uint32_t bits,
                                          const std::string& missing = "") {
        for (const std::string& line : {"buttons " + buttons, std::string("sync")}) {
            const std::string reply = pad(line);
            if (reply != "ok") {
                return ::testing::AssertionFailure() << line << ": " << reply;
            }
        }
        return shows(bits, missing);
    }

    // The window as it is on screen now; "" or what went wrong.
    std::string screenshot(image& got) {
        const std::string shot = dir() + "/shot.png";
        tool_result taken = run_tool({"import", "-window", hex_id(window_), "png:" + shot}, 3000);
        std::string error;
        if (!taken.finished || taken.status != 0) {
            // SDL may replace the window it first made while setting up its renderer.
            const unsigned long now = find_window();
            window_ = now != 0 ? now : window_;
            return "import failed";
        }
        return load_image(shot, got, error) ? "" : error;
    }

    // Retakes the screenshot until it matches `bits` lit, or the wait is over.
    ::testing::AssertionResult shows(uint32_t bits, const std::string& missing = "",
                                     int wait_ms = k_screen_wait_ms) {
        const image want = expected(bits, missing);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        std::string last;
        do {
            image got;
            last = screenshot(got);
            if (last.empty()) {
                difference d = compare(got, want, k_tolerance);
                if (d.count == 0) {
                    return ::testing::AssertionSuccess();
                }
                last = std::to_string(d.count) + " pixels differ, first " + d.first;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure()
               << "the window does not show the pad with " << names_of(bits) << " lit: " << last;
    }

    ::testing::AssertionResult ends_with(int code, int wait_ms = k_exit_wait_ms) {
        int status = 0;
        if (!wait_exit(pid_, wait_ms, status)) {
            return ::testing::AssertionFailure() << "still running after " << wait_ms << " ms";
        }
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != code) {
            return ::testing::AssertionFailure()
                   << "wait status " << status << ", want exit status " << code
                   << "; stderr: " << read_file(dir() + "/stderr");
        }
        return ::testing::AssertionSuccess();
    }

    // Runs an X tool; "{w}" in its words stands for the viewer's window.
    void x_tool(std::vector<std::string> args) {
        for (std::string& a : args) {
            if (a == "{w}") {
                a = hex_id(window_);
            }
        }
        if (args.size() == 3 && args[0] == "xdotool" && args[1] == "keydown") {
            releases_.push_back({"xdotool", "keyup", args[2]});
        } else if (args.size() == 3 && args[0] == "xdotool" && args[1] == "mousedown") {
            releases_.push_back({"xdotool", "mouseup", args[2]});
        }
        tool_result r = run_tool(args);
        EXPECT_TRUE(r.finished && r.status == 0) << args[0] << " " << args[1] << " failed";
    }

    std::string dir_;
    pid_t pid_ = -1;
    unsigned long window_ = 0;
    int runs_ = 0;
    std::string control_path_;
    std::unique_ptr<control_client> control_;
    std::vector<std::vector<std::string>> releases_;
};

TEST_F(ViewerTest, OpensWindowNamedMorvaneOfThePictureSize) {
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_EQ(run_tool({"xdotool", "getwindowname", hex_id(window_)}).out, "Morvane\n");
    const std::string info = run_tool({"xwininfo", "-id", hex_id(window_)}).out;
    EXPECT_NE(info.find("Width: 420\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 560\n"), std::string::npos) << info;
}

struct lit_case {
    const char* name;
    std::string buttons;
};
void PrintTo(const lit_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<lit_case> lit_cases() {
    std::vector<lit_case> cases;
    for (const overlay_entry& o : k_overlays) {
        cases.push_back({o.button, o.button});
    }
    // All sixteen at once would end the viewer: leave out one of the pair that does.
    std::string all_but_start, all_but_select;
    for (const overlay_entry& o : k_overlays) {
        all_but_start += o.bit == 0x0800 ? "" : std::string(" ") + o.button;
        all_but_select += o.bit == 0x0100 ? "" : std::string(" ") + o.button;
    }
    cases.push_back({"dpad_and_two_faces", "up left cross square"});
    cases.push_back({"shoulders_and_triggers", "l1 r1 l2 r2"});
    cases.push_back({"sticks_and_more", "l3 r3 triangle circle right down"});
    cases.push_back({"all_but_start", all_but_start});
    cases.push_back({"all_but_select", all_but_select});
    return cases;
}

class ViewerButtons : public ViewerTest, public ::testing::WithParamInterface<lit_case> {};

TEST_P(ViewerButtons, LightTheirOverlaysUntilReleased) {
    const std::string& buttons = GetParam().buttons;
    const uint32_t bits = bits_of(buttons);
    // Each overlay must visibly change its place, or a missing blit would pass unseen.
    const image bare = expected(0);
    for (const overlay_entry& o : k_overlays) {
        image lit;
        std::string error;
        if ((bits & o.bit) == 0) {
            continue;
        }
        ASSERT_TRUE(load_image(std::string(PICTURES_DIR) + "/" + o.file, lit, error)) << error;
        EXPECT_GE(
            compare(expected(o.bit), bare, k_tolerance, o.x, o.y, o.x + lit.w, o.y + lit.h).count,
            lit.w * lit.h / k_min_lit_share)
            << o.button << " lights too little of the picture to be seen";
    }
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(pad("press " + buttons), "ok");
    ASSERT_EQ(pad("sync"), "ok");
    EXPECT_TRUE(shows(bits));
    ASSERT_EQ(pad("release " + buttons), "ok");
    ASSERT_EQ(pad("sync"), "ok");
    EXPECT_TRUE(shows(0));
}

INSTANTIATE_TEST_SUITE_P(Alone, ViewerButtons, ::testing::ValuesIn(lit_cases()),
                         [](const ::testing::TestParamInfo<lit_case>& info) {
                             return std::string(info.param.name);
                         });

int luma(uint32_t rgb) {
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return (299 * r + 587 * g + 114 * b) / 1000;
}

// The four action buttons light one shared overlay, so a lit button shows which one it is only
// if its own symbol stays visible through the light. Any two of them, lit, must then differ
// inside the light where their symbols do; a plain lit disc makes them all the same. The
// pictures are composed as SDL blits them, which ViewerButtons finds on screen.
TEST(LitActionButtons, DifferPairwiseWhereTheirSymbolsDiffer) {
    const int light_radius = 10;    // px around the button's centre, inside the lit ring
    const int symbol_contrast = 40; // luminance, between a symbol's stroke and the light
    // Each symbol's strokes cover 50 to 70 px; circle and square overlap most.
    const int min_pixels = 24;
    std::vector<const overlay_entry*> faces;
    for (const overlay_entry& o : k_overlays) {
        if (std::string(o.file) == "actionButton.png") {
            faces.push_back(&o);
        }
    }
    ASSERT_EQ(faces.size(), 4u);
    image overlay;
    std::string error;
    ASSERT_TRUE(load_image(std::string(PICTURES_DIR) + "/actionButton.png", overlay, error))
        << error;
    const int cx = overlay.w / 2, cy = overlay.h / 2;
    for (size_t i = 0; i < faces.size(); ++i) {
        const image lit_i = expected(faces[i]->bit);
        for (size_t j = i + 1; j < faces.size(); ++j) {
            const image lit_j = expected(faces[j]->bit);
            int differing = 0;
            for (int dy = -light_radius; dy <= light_radius; ++dy) {
                for (int dx = -light_radius; dx <= light_radius; ++dx) {
                    if (dx * dx + dy * dy > light_radius * light_radius) {
                        continue;
                    }
                    const int a = luma(lit_i.at(faces[i]->x + cx + dx, faces[i]->y + cy + dy));
                    const int b = luma(lit_j.at(faces[j]->x + cx + dx, faces[j]->y + cy + dy));
                    differing += std::abs(a - b) > symbol_contrast;
                }
            }
            EXPECT_GE(differing, min_pixels) << "lit " << faces[i]->button << " and lit "
                                             << faces[j]->button << " look alike inside the light";
        }
    }
}

// A change of bits 16-31 alone (the frame header) is a change of the word: the viewer
// redraws, which repairs what another client painted over it, and lights no more than before.
class ViewerHighBits : public ViewerTest, public ::testing::WithParamInterface<lit_case> {};

TEST_P(ViewerHighBits, RedrawWhatIsHeld) {
    const std::string& buttons = GetParam().buttons;
    const uint32_t bits = bits_of(buttons);
    ASSERT_NO_FATAL_FAILURE(launch());
    if (!buttons.empty()) {
        ASSERT_TRUE(hold_shows(buttons, bits));
    }
    std::string error;
    ASSERT_TRUE(scribble_on(window_, error)) << error;
    image scribbled;
    ASSERT_EQ(screenshot(scribbled), "");
    // It covers the whole window.
    ASSERT_GT(compare(scribbled, expected(bits), k_tolerance).count, scribbled.w * scribbled.h / 2)
        << "the scribble did not reach the window";
    ASSERT_EQ(pad("header 0 0x73"), "ok");
    ASSERT_EQ(pad("sync"), "ok");
    EXPECT_TRUE(shows(bits));
    EXPECT_TRUE(running(pid_));
}

INSTANTIATE_TEST_SUITE_P(Header, ViewerHighBits,
                         ::testing::Values(lit_case{"nothing_held", ""},
                                           lit_case{"cross_and_l1_held", "cross l1"}),
                         [](const ::testing::TestParamInfo<lit_case>& info) {
                             return std::string(info.param.name);
                         });

// Input the viewer gets: the steps of `before` must leave it running and drawing; those of
// `ending` (when there are any) must end it with status 0 and its report on stdout. A step
// is an X tool's command line ("{w}": the window), or "pad" and a control command.
struct input_case {
    const char* name;
    std::vector<std::vector<std::string>> before;
    std::vector<std::vector<std::string>> ending;
};
void PrintTo(const input_case& c, std::ostream* os) {
    *os << c.name;
}

// No --sync: it waits for the pointer to move, for ever when it is already there.
const std::vector<std::string> k_into_window = {"xdotool", "mousemove", "--window",
                                                "{w}",     "200",       "150"};
const std::vector<std::string> k_across_window = {"xdotool", "mousemove", "--window",
                                                  "{w}",     "30",        "500"};

const input_case k_input_cases[] = {
    {"escape_release", {{"xdotool", "keydown", "Escape"}}, {{"xdotool", "keyup", "Escape"}}},
    {"tab_release", {{"xdotool", "keydown", "Tab"}}, {{"xdotool", "keyup", "Tab"}}},
    {"space_release", {{"xdotool", "keydown", "space"}}, {{"xdotool", "keyup", "space"}}},
    {"other_keys",
     {{"xdotool", "keydown", "a"},
      {"xdotool", "keyup", "a"},
      {"xdotool", "keydown", "Return"},
      {"xdotool", "keyup", "Return"}},
     {}},
    {"left_button_press", {k_into_window}, {{"xdotool", "mousedown", "1"}}},
    {"right_button_press", {k_into_window}, {{"xdotool", "mousedown", "3"}}},
    {"mouse_motion", {k_into_window, k_across_window, k_into_window}, {}},
    {"lone_button_release", {k_into_window, {"xdotool", "mouseup", "1"}}, {}},
    {"window_manager_close", {}, {{"wmctrl", "-i", "-c", "{w}"}}},
    {"select_then_start", {{"pad", "press", "select"}}, {{"pad", "press", "start"}}},
};

class ViewerInput : public ViewerTest, public ::testing::WithParamInterface<input_case> {
  protected:
    void step(const std::vector<std::string>& args) {
        if (args[0] != "pad") {
            x_tool(args);
            return;
        }
        std::string line;
        for (size_t i = 1; i < args.size(); ++i) {
            line += (i > 1 ? " " : "") + args[i];
        }
        EXPECT_EQ(pad(line), "ok") << line;
        if (args[1] == "press") {
            held_ += " " + line.substr(6);
        }
    }
    std::string held_;
};

TEST_P(ViewerInput, EndsOnlyWhenItShould) {
    const input_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch());
    x_tool({"xdotool", "windowactivate", "--sync", "{w}"});
    for (const std::vector<std::string>& s : c.before) {
        step(s);
    }
    ASSERT_EQ(pad("sync"), "ok");
    EXPECT_TRUE(running(pid_)) << "ended before its ending step";
    // The viewer reads the pad only once its queued events are drained: a lit cross proves
    // it has handled the input above and kept going.
    ASSERT_TRUE(hold_shows(held_ + " cross", bits_of(held_ + " cross")));
    ASSERT_TRUE(running(pid_));
    ASSERT_EQ(pad("buttons" + (held_.empty() ? " none" : held_)), "ok");
    if (c.ending.empty()) {
        ASSERT_EQ(pad("sync"), "ok");
        EXPECT_TRUE(running(pid_));
        return;
    }
    for (const std::vector<std::string>& s : c.ending) {
        step(s);
    }
    ASSERT_TRUE(ends_with(0));
    EXPECT_EQ(read_file(dir() + "/stdout"), k_report);
}

INSTANTIATE_TEST_SUITE_P(Events, ViewerInput, ::testing::ValuesIn(k_input_cases),
                         [](const ::testing::TestParamInfo<input_case>& info) {
                             return std::string(info.param.name);
                         });

// Its last frame, with both buttons lit, is drawn before it shuts down: held there by the
// stall, it stays on screen.
TEST_F(ViewerTest, LastFrameShowsSelectAndStartWhileShutDownIsHeld) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(hold_shows("select", 0x0100));
    ASSERT_EQ(pad("stall on"), "ok");
    ASSERT_EQ(pad("press start"), "ok");
    ASSERT_EQ(pad("sync"), "ok");
    EXPECT_TRUE(shows(0x0900));
    EXPECT_TRUE(running(pid_)) << "did not wait for its stalled shut-down";
    ASSERT_EQ(pad("stall off"), "ok");
    ASSERT_TRUE(ends_with(0));
    EXPECT_EQ(read_file(dir() + "/stdout"), k_report);
}

// An unplugged port delivers nothing, which the library reads as an idle pad: the bare
// picture, even with select and start held, until a pad is back in the port.
TEST_F(ViewerTest, UnpluggedPadShowsTheBarePictureUntilPluggedAgain) {
    const std::string held = "cross l1 up";
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(hold_shows(held, bits_of(held)));
    ASSERT_EQ(pad("unplug"), "ok");
    ASSERT_EQ(pad("sync"), "ok");
    EXPECT_TRUE(shows(0));
    ASSERT_TRUE(hold_shows("select start", 0));
    EXPECT_TRUE(running(pid_)) << "ended on buttons of an unplugged pad";
    // A pad plugged in comes with nothing held; then its buttons light again.
    ASSERT_EQ(pad("plug"), "ok");
    EXPECT_TRUE(hold_shows(held, bits_of(held)));
    EXPECT_TRUE(running(pid_));
}

int lines_starting(const std::string& text, const std::string& prefix) {
    int count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        count += line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size();
    }
    return count;
}

TEST_F(ViewerTest, MissingOverlayFileIsToldPerEntryAndThoseButtonsLightNothing) {
    const std::string missing = "actionButton.png";
    ASSERT_NO_FATAL_FAILURE(launch(pictures_without(missing), missing));
    const std::string errors = read_file(dir() + "/stderr");
    EXPECT_EQ(lines_starting(errors, "Couldn't load " + missing + ": "), 4) << errors;
    EXPECT_EQ(lines_starting(errors, "Couldn't load "), 4) << errors;
    // Each step replaces what is held, so a lit button must also go out again.
    const char* const steps[] = {"triangle", "up",        "cross",       "start",
                                 "circle",   "square l1", "triangle r3", "none"};
    for (const char* held : steps) {
        const uint32_t bits = std::string(held) == "none" ? 0 : bits_of(held);
        EXPECT_TRUE(hold_shows(held, bits, missing)) << "holding " << held;
    }
    EXPECT_TRUE(running(pid_));
}

struct start_failure {
    const char* name;
    environment env;
    const char* removed_file; // from a copy of the pictures, "" for none
    const char* message;      // the start of its line on stderr
};
void PrintTo(const start_failure& c, std::ostream* os) {
    *os << c.name;
}

const start_failure k_start_failures[] = {
    {"missing_pad_picture", k_on_x, "clear-black.jpg", "Couldn't load clear-black.jpg: "},
    {"unknown_video_driver",
     {{{"SDL_VIDEODRIVER", "nosuchdriver"}}, {}},
     "",
     "Couldn't initialize SDL: "},
};

class ViewerStartFailure : public ViewerTest,
                           public ::testing::WithParamInterface<start_failure> {};

TEST_P(ViewerStartFailure, TellsWhyAndExits255) {
    const start_failure& c = GetParam();
    const std::string pictures =
        *c.removed_file != '\0' ? pictures_without(c.removed_file) : std::string(PICTURES_DIR);
    ASSERT_NO_FATAL_FAILURE(start_process(pictures, c.env));
    ASSERT_TRUE(ends_with(255));
    const std::string errors = read_file(dir() + "/stderr");
    EXPECT_EQ(lines_starting(errors, c.message), 1) << errors;
    EXPECT_EQ(read_file(dir() + "/stdout"), "") << "reported pads it will not show";
}

INSTANTIATE_TEST_SUITE_P(Start, ViewerStartFailure, ::testing::ValuesIn(k_start_failures),
                         [](const ::testing::TestParamInfo<start_failure>& info) {
                             return std::string(info.param.name);
                         });

// SDL chooses a driver that draws into memory only when there is no display: the viewer
// then says so, unless that driver is what the user asked for.
struct display_case {
    const char* name;
    environment env;
    bool told;
};
void PrintTo(const display_case& c, std::ostream* os) {
    *os << c.name;
}

const display_case k_display_cases[] = {
    {"no_display_nothing_asked", {{}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}}, true},
    {"no_display_offscreen_asked",
     {{{"SDL_VIDEODRIVER", "offscreen"}}, {"DISPLAY", "WAYLAND_DISPLAY"}},
     false},
    {"dummy_asked", {{{"SDL_VIDEODRIVER", "dummy"}}, {}}, false},
    {"display_nothing_asked", {{}, {"SDL_VIDEODRIVER"}}, false},
};

const char* const k_no_display_line =
    "No display: the window is shown nowhere. Set DISPLAY to a running X server, or start one "
    "(scripts/demo in the source tree starts a virtual one).";

class ViewerDisplay : public ViewerTest, public ::testing::WithParamInterface<display_case> {};

TEST_P(ViewerDisplay, SaysWhatToDoWhenTheWindowShowsNowhere) {
    const display_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_process(PICTURES_DIR, c.env));
    ASSERT_NO_FATAL_FAILURE(connect());
    // Ends the viewer in its first pass that reads the pad.
    ASSERT_EQ(pad("buttons select start"), "ok");
    ASSERT_TRUE(ends_with(0, k_start_wait_ms));
    const std::string errors = read_file(dir() + "/stderr");
    int told = 0;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        told += line == k_no_display_line;
    }
    EXPECT_EQ(told, c.told ? 1 : 0) << errors;
    EXPECT_EQ(read_file(dir() + "/stdout"), k_report);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ViewerDisplay, ::testing::ValuesIn(k_display_cases),
                         [](const ::testing::TestParamInfo<display_case>& info) {
                             return std::string(info.param.name);
                         });

// True when the process has Mesa's OpenGL driver loaded: SDL's OpenGL renderer does, its
// software renderer on X11's framebuffer does not.
bool loads_opengl_driver(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find("_dri.so") != std::string::npos;
}

// The viewer's default renderer and the OpenGL one a user can ask for show the same
// picture, pixel for pixel, with every overlay lit: the last frame, kept on screen by a
// stalled shut-down.
TEST_F(ViewerTest, DefaultRendererAndOpenGLShowTheSamePixels) {
    struct render_case {
        const char* name;
        environment env;
        bool opengl;
    };
    const render_case cases[] = {
        {"defaults",
         {{{"SDL_VIDEODRIVER", "x11"}}, {"SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"}},
         false},
        {"SDL_RENDER_DRIVER=opengl",
         {{{"SDL_VIDEODRIVER", "x11"}, {"SDL_RENDER_DRIVER", "opengl"}},
          {"SDL_FRAMEBUFFER_ACCELERATION"}},
         true},
    };
    std::string all_but_start;
    for (const overlay_entry& o : k_overlays) {
        all_but_start += o.bit == 0x0800 ? "" : std::string(" ") + o.button;
    }
    image shots[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_NO_FATAL_FAILURE(launch(PICTURES_DIR, "", cases[i].env));
        EXPECT_EQ(loads_opengl_driver(pid_), cases[i].opengl) << "not the renderer asked for";
        ASSERT_TRUE(hold_shows(all_but_start, bits_of(all_but_start)));
        ASSERT_EQ(pad("stall on"), "ok");
        ASSERT_EQ(pad("press start"), "ok");
        ASSERT_EQ(pad("sync"), "ok");
        ASSERT_TRUE(shows(0xffff));
        ASSERT_EQ(screenshot(shots[i]), "");
        ASSERT_EQ(pad("stall off"), "ok");
        ASSERT_TRUE(ends_with(0));
    }
    const difference d = compare(shots[0], shots[1], 0);
    EXPECT_EQ(d.count, 0) << "first: " << d.first;
}

} // namespace
