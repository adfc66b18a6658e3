// Game controllers through pademu-input's session, end to end: SDL virtual controllers in,
// the emulator's control server (linked in, as a program's would run) out, and what the
// emulated driver then holds.
#include "control_channel.h"
#include "controller_map.h"
#include "input_session.h"
#include "key_table.h"

#include "pademu.h"
#include "control/server.h"
#include "quorin.h"
#include "watch_channel.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char k_pad_name[] = "pademu test pad";

// The rumble SDL asks of the virtual controllers: low and high strengths, in order.
std::vector<std::pair<Uint16, Uint16>> g_rumbles;

// SDL calls this with the strengths it wants. Returning 0 reports success, so SDL takes the rumble
// as accepted.
int record_rumble(void*, Uint16 low, Uint16 high) {
    g_rumbles.emplace_back(low, high);
    return 0;
}

// SDL reads a virtual controller's trigger from the whole axis (-32768 .. 32767 onto
// 0 .. 32767); the raw value that reads as `travel`.
int16_t trigger_raw(int travel) {
    // Division rounded up, so that SDL's truncating conversion lands back on `travel`. For 3855
    // the quotient is 7711 and the raw value -25057; SDL then computes 7711 * 32767 / 65535 =
    // 3855.4 and reads 3855. The ends map to -32768 and 32767, and the largest product still fits
    // a 32-bit int.
    return static_cast<int16_t>((travel * 65535 + 32766) / 32767 - 32768);
}

// The emulator's view of sticks: right x, right y, left x, left y.
std::array<uint8_t, 4> view_sticks(uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    // Callers give the left stick first, and the result puts the right one first: view_sticks(0,
    // 128, 128, 255) is {128, 255, 0, 128}.
    return {{rx, ry, lx, ly}};
}

// Holds one emulator server for the whole suite, and for each test a fresh SDL, a session and its
// virtual controllers. The session runs on the test's own thread and advances when step() is
// called, so a change made to a virtual controller reaches the emulated pad only while a test
// keeps stepping, usually through settle().
class Controllers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run side by side on separate sockets.
        socket_path_ = "/tmp/pademu-input-test-" + std::to_string(getpid());
        // A socket file left by an earlier process with the same id would make binding to the path
        // fail.
        unlink(socket_path_.c_str());
        ASSERT_TRUE(pademu::detail::start_control_server(socket_path_));
        // No real device may join in.
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        // The HIDAPI drivers are a separate way for SDL to find real controllers, so they are
        // turned off too. Both settings have to be in place before SetUp() calls SDL_Init, which
        // is when the joystick drivers start.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    }
    static void TearDownTestSuite() { unlink(socket_path_.c_str()); }

    static const SDL_VirtualJoystickDesc& description() {
        // Static, so the description and the name and callback it points to outlive every
        // controller attached with it.
        static SDL_VirtualJoystickDesc d = [] {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            // With the full set of axes and buttons, the tests can pass SDL_CONTROLLER_* values
            // directly as the joystick's own axis and button numbers.
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.name = k_pad_name;
            desc.Rumble = record_rumble;
            return desc;
        }();
        return d;
    }

    void SetUp() override {
        pademu::reset();
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // The session's notes go to an unnamed temporary file, which disappears when TearDown()
        // closes it.
        notes_ = tmpfile();
    }
    void TearDown() override {
        // The session was given the channel by reference and the watch channel and notes file as
        // plain pointers, so it goes before all three. The joystick handles are closed while SDL
        // is still up, since SDL_Quit ends the subsystem they belong to.
        session_.reset();
        channel_.reset();
        watch_.reset();
        for (SDL_Joystick* j : pads_) {
            SDL_JoystickClose(j);
        }
        SDL_Quit();
        fclose(notes_);
    }

    // Connects to the server and starts a session with the default key table and no window. A
    // failed ASSERT in here returns from this helper alone; the calling test carries on.
    void start(int first_port = 0, bool one_port = false, bool watch = false) {
        channel_ = std::make_unique<pademu_input::control_channel>();
        std::string error;
        // The server serves one connection at a time: the last test's may still be closing.
        for (int tries = 0; !channel_->connect(socket_path_, error) && tries < 200; ++tries) {
            // 200 tries, 10 ms apart, give the old connection about two seconds to go away.
            usleep(10000);
        }
        ASSERT_TRUE(channel_->open()) << error;
        pademu_input::session_options options;
        options.first_port = first_port;
        options.one_port = one_port;
        options.window = false;
        options.notes = notes_;
        if (watch) {
            // A second connection to the same server, made for the test that follows the motors;
            // without it options.watch keeps its default.
            watch_ = std::make_unique<pademu_input::watch_channel>();
            ASSERT_TRUE(watch_->connect(socket_path_, error)) << error;
            options.watch = watch_.get();
        }
        // The keys are parsed into the options before the session is built, because the
        // constructor is where it receives them.
        ASSERT_TRUE(pademu_input::parse_key_table(pademu_input::k_default_key_table, "default",
                                                  options.keys, error));
        session_ = std::make_unique<pademu_input::input_session>(*channel_, options);
        ASSERT_TRUE(session_->start(error)) << error;
    }

    // A new virtual controller; returns its index in pads_.
    size_t plug() {
        const int index = SDL_JoystickAttachVirtualEx(&description());
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        pads_.push_back(j);
        // Entries are never taken out of pads_ during a test, so this index stays good after other
        // controllers leave. SDL's device index does not: it shifts when a device goes.
        return pads_.size() - 1;
    }
    void unplug(size_t pad) {
        // Detaching needs the current device index, so the controller is looked up by its instance
        // id, which stays the same while the handle is open. A controller that is already detached
        // matches nothing, which makes a second call harmless. The handle itself stays in pads_
        // until TearDown() closes it.
        const SDL_JoystickID id = SDL_JoystickInstanceID(pads_[pad]);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
            }
        }
    }

    // Steps the session until the port's pad holds what `holds` wants (at most 5 s); the
    // view last seen.
    template <typename Want> pademu::pad_view settle(int port, Want holds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        pademu::pad_view v = pademu::view(port);
        // The view is tested before the first step, so a state that already holds returns at once
        // without stepping. Running out of time is not reported here: the caller has to check the
        // returned view.
        while (!holds(v) && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(session_->step(), pademu_input::step_result::running);
            v = pademu::view(port);
        }
        return v;
    }
    pademu::pad_view settle_buttons(int port, uint16_t pressed) {
        // Compares the whole button word, so a button held in addition to the wanted ones keeps it
        // waiting until the time runs out.
        return settle(port, [pressed](const pademu::pad_view& v) { return v.pressed == pressed; });
    }

    static std::string socket_path_;
    std::unique_ptr<pademu_input::control_channel> channel_;
    std::unique_ptr<pademu_input::input_session> session_;
    std::unique_ptr<pademu_input::watch_channel> watch_;
    // Open handles, including those of controllers already unplugged.
    std::vector<SDL_Joystick*> pads_;
    FILE* notes_ = nullptr;
};

std::string Controllers::socket_path_;

// One step of the mapping test. `buttons` is the complete set held, while `axes` lists just the
// axes that change; the others keep what earlier cases gave them. Pressure bytes that are not
// listed are not checked.
struct input_case {
    const char* what;
    std::vector<SDL_GameControllerButton> buttons;
    std::vector<std::pair<SDL_GameControllerAxis, int16_t>> axes;
    uint16_t pressed;
    std::array<uint8_t, 4> sticks;                  // as the emulator holds them
    std::vector<std::pair<int, uint8_t>> pressures; // pressure byte index, value
};

TEST_F(Controllers, MapOntoThePad) {
    // The order matters, because the axes carry over from case to case. The right trigger set to
    // 1000 still reads 7 (1000 * 255 / 32767 = 7.8, cut off) in the case after it, and the left
    // stick has to be put back to 0 explicitly. Stick values come out rounded: -16384 is 63.75 of
    // 255 and gives 64, 16384 is 191.25 and gives 191. A zero pressure, such as byte 6 under
    // "east", checks that the button of an earlier case was let go.
    const input_case cases[] = {
        {"south",
         {SDL_CONTROLLER_BUTTON_A},
         {},
         pademu::button::cross,
         view_sticks(128, 128, 128, 128),
         {{6, 255}}},
        {"east",
         {SDL_CONTROLLER_BUTTON_B},
         {},
         pademu::button::circle,
         view_sticks(128, 128, 128, 128),
         {{5, 255}, {6, 0}}},
        {"west",
         {SDL_CONTROLLER_BUTTON_X},
         {},
         pademu::button::square,
         view_sticks(128, 128, 128, 128),
         {{7, 255}}},
        {"north",
         {SDL_CONTROLLER_BUTTON_Y},
         {},
         pademu::button::triangle,
         view_sticks(128, 128, 128, 128),
         {{4, 255}}},
        {"shoulders",
         {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
         {},
         pademu::button::l1 | pademu::button::r1,
         view_sticks(128, 128, 128, 128),
         {{8, 255}, {9, 255}}},
        {"back and start",
         {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START},
         {},
         pademu::button::select | pademu::button::start,
         view_sticks(128, 128, 128, 128),
         {}},
        {"stick clicks",
         {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
         {},
         pademu::button::l3 | pademu::button::r3,
         view_sticks(128, 128, 128, 128),
         {}},
        {"d-pad up and left",
         {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
         {},
         pademu::button::up | pademu::button::left,
         view_sticks(128, 128, 128, 128),
         {{2, 255}, {1, 255}}},
        {"d-pad down and right",
         {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
         {},
         pademu::button::down | pademu::button::right,
         view_sticks(128, 128, 128, 128),
         {{3, 255}, {0, 255}, {2, 0}}},
        {"left stick left and up",
         {},
         {{SDL_CONTROLLER_AXIS_LEFTX, -32768}, {SDL_CONTROLLER_AXIS_LEFTY, -32768}},
         0,
         view_sticks(0, 0, 128, 128),
         {}},
        {"left stick right and down",
         {},
         {{SDL_CONTROLLER_AXIS_LEFTX, 32767}, {SDL_CONTROLLER_AXIS_LEFTY, 32767}},
         0,
         view_sticks(255, 255, 128, 128),
         {}},
        {"right stick left and down, left stick back",
         {},
         {{SDL_CONTROLLER_AXIS_LEFTX, 0},
          {SDL_CONTROLLER_AXIS_LEFTY, 0},
          {SDL_CONTROLLER_AXIS_RIGHTX, -32768},
          {SDL_CONTROLLER_AXIS_RIGHTY, 32767}},
         0,
         view_sticks(128, 128, 0, 255),
         {}},
        {"right stick right and up",
         {},
         {{SDL_CONTROLLER_AXIS_RIGHTX, 32767}, {SDL_CONTROLLER_AXIS_RIGHTY, -32768}},
         0,
         view_sticks(128, 128, 255, 0),
         {}},
        {"sticks halfway",
         {},
         {{SDL_CONTROLLER_AXIS_LEFTX, -16384},
          {SDL_CONTROLLER_AXIS_LEFTY, 16384},
          {SDL_CONTROLLER_AXIS_RIGHTX, 0},
          {SDL_CONTROLLER_AXIS_RIGHTY, 0}},
         0,
         view_sticks(64, 191, 128, 128),
         {}},
        // 30 of 255 is the threshold: SDL's 3855 is the first value that reaches it.
        {"triggers just under the threshold",
         {},
         {{SDL_CONTROLLER_AXIS_LEFTX, 0},
          {SDL_CONTROLLER_AXIS_LEFTY, 0},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(3854)},
          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, trigger_raw(1000)}},
         0,
         view_sticks(128, 128, 128, 128),
         {{10, 29}, {11, 7}}},
        {"left trigger at the threshold",
         {},
         {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(3855)}},
         pademu::button::l2,
         view_sticks(128, 128, 128, 128),
         {{10, 30}, {11, 7}}},
        {"both triggers in",
         {},
         {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(32767)},
          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, trigger_raw(16384)}},
         pademu::button::l2 | pademu::button::r2,
         view_sticks(128, 128, 128, 128),
         {{10, 255}, {11, 127}}},
        {"triggers out",
         {},
         {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(0)},
          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, trigger_raw(0)}},
         0,
         view_sticks(128, 128, 128, 128),
         {{10, 0}, {11, 0}}},
    };
    start();
    const size_t pad = plug();
    for (const input_case& c : cases) {
        // All buttons are released first, so that those of the last case do not add to this one's.
        // No step runs in between, so a button held in both cases is not seen as released.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            SDL_JoystickSetVirtualButton(pads_[pad], b, 0);
        }
        for (SDL_GameControllerButton b : c.buttons) {
            SDL_JoystickSetVirtualButton(pads_[pad], b, 1);
        }
        for (const auto& a : c.axes) {
            SDL_JoystickSetVirtualAxis(pads_[pad], a.first, a.second);
        }
        // Buttons, sticks and pressures are awaited together, since they can arrive in different
        // steps; stopping at the right buttons could catch a pressure still on its way.
        pademu::pad_view v = settle(0, [&](const pademu::pad_view& v) {
            bool pressures = true;
            for (const auto& p : c.pressures) {
                pressures = pressures && v.pressure[p.first] == p.second;
            }
            return v.pressed == c.pressed && v.sticks == c.sticks && pressures;
        });
        // After a timeout these show which part was wrong and in which case. EXPECT lets the
        // remaining cases run.
        EXPECT_EQ(v.pressed, c.pressed) << c.what;
        EXPECT_EQ(v.sticks, c.sticks) << c.what;
        for (const auto& p : c.pressures) {
            EXPECT_EQ(v.pressure[p.first], p.second) << c.what << ", pressure byte " << p.first;
        }
        EXPECT_EQ(pademu::view(1).pressed, 0) << c.what; // the other port stays alone
    }
}

TEST_F(Controllers, UnpluggingReleasesEverythingTheControllerHeld) {
    start();
    const size_t pad = plug(); // plugged while the session runs
    SDL_JoystickSetVirtualButton(pads_[pad], SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(pads_[pad], SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    SDL_JoystickSetVirtualAxis(pads_[pad], SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(pads_[pad], SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    // Well past the trigger threshold, so r2 is pressed as well; 20000 * 255 / 32767 = 155.6,
    // which is cut off to the 155 awaited below.
    SDL_JoystickSetVirtualAxis(pads_[pad], SDL_CONTROLLER_AXIS_TRIGGERRIGHT, trigger_raw(20000));
    pademu::pad_view v = settle(0, [](const pademu::pad_view& v) {
        // The trigger's travel follows its press, as a line of its own.
        return v.pressed == (pademu::button::cross | pademu::button::down | pademu::button::r2) &&
               v.sticks == view_sticks(0, 128, 128, 255) && v.pressure[11] == 155;
    });
    // ASSERT, because the release checked below would prove nothing if the controller had never
    // held these.
    ASSERT_EQ(v.pressed, pademu::button::cross | pademu::button::down | pademu::button::r2);
    ASSERT_EQ(v.sticks, view_sticks(0, 128, 128, 255));
    EXPECT_EQ(v.pressure[11], 155);

    unplug(pad);
    // The test releases nothing itself, so the centred sticks and the empty button word have to
    // come from the session noticing that the device is gone.
    v = settle(0, [](const pademu::pad_view& v) {
        return v.pressed == 0 && v.sticks == view_sticks(128, 128, 128, 128);
    });
    EXPECT_EQ(v.pressed, 0);
    EXPECT_EQ(v.sticks, view_sticks(128, 128, 128, 128));
    // The pressures are not part of the wait above, so they must be back to zero by the time the
    // buttons and sticks are.
    EXPECT_EQ(v.pressure, (std::array<uint8_t, 12>{}));

    // Plugged in again, it plays again.
    const size_t again = plug();
    // This is a new device with its own instance id and a new entry in pads_; the old handle stays
    // detached.
    SDL_JoystickSetVirtualButton(pads_[again], SDL_CONTROLLER_BUTTON_Y, 1);
    EXPECT_EQ(settle_buttons(0, pademu::button::triangle).pressed, pademu::button::triangle);
}

// The small motor is on or off and becomes the high strength, 65535 or 0. The large motor's 0 to
// 255 becomes the low strength times 257, which spans the full range because 255 * 257 = 65535;
// 200 gives 51400.
struct motor_case {
    uint8_t small; // as the program sets them through the library
    uint8_t large;
    Uint16 low; // the rumble the controller then gets
    Uint16 high;
};

TEST_F(Controllers, TheProgramsMotorsRumbleTheController) {
    start(0, false, true);
    plug();
    // The list is global, so requests from before this point, including those of earlier tests,
    // must not satisfy the waits below.
    g_rumbles.clear();
    quorin_initialize(); // dual-shock mode, both actuators aligned, as a game starts
    // Each case differs from the one before it, so the last recorded rumble cannot match before
    // the new levels have arrived.
    const motor_case cases[] = {
        {1, 200, 200 * 257, 65535},
        {0, 128, 128 * 257, 0},
        {1, 0, 0, 65535},
        {0, 0, 0, 0},
    };
    for (const motor_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.small) + " " + std::to_string(c.large));
        quorin_set_joypad_actuators(0, c.small, c.large);
        quorin_wait_for_finish(0);
        const std::pair<Uint16, Uint16> wanted{c.low, c.high};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Only the latest request is compared, so intermediate ones on the way to the wanted pair
        // are allowed.
        while ((g_rumbles.empty() || g_rumbles.back() != wanted) &&
               std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(session_->step(), pademu_input::step_result::running);
        }
        // back() on an empty vector is undefined, so the test stops here if no rumble came at all.
        ASSERT_FALSE(g_rumbles.empty());
        EXPECT_EQ(g_rumbles.back(), wanted);
    }
    // A level held longer than one rumble request lasts keeps rumbling: SDL never stops it.
    quorin_set_joypad_actuators(0, 0, 90);
    quorin_wait_for_finish(0);
    // 90 * 257 = 23130 on the low motor, with the high one off.
    const std::pair<Uint16, Uint16> held{90 * 257, 0};
    while (g_rumbles.back() != held) {
        ASSERT_EQ(session_->step(), pademu_input::step_result::running);
    }
    // The count catches what the last value cannot: a stop followed by a restart at the same
    // strengths would leave back() unchanged but add entries. SDL does not call the driver again
    // for a request with unchanged strengths, it just extends the time, so renewals leave the
    // count alone.
    const size_t asked = g_rumbles.size();
    // One and a half times the length of a request, so one that was not renewed would run out
    // inside this window and SDL would record a stop.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(pademu_input::k_rumble_duration_ms * 3 / 2);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(session_->step(), pademu_input::step_result::running);
    }
    EXPECT_EQ(g_rumbles.size(), asked) << "the rumble stopped or changed while the level held";
    // Port 1's motors are no business of port 0's controller.
    quorin_set_joypad_actuators(1, 1, 255);
    quorin_wait_for_finish(1);
    // A wrong rumble would show up only through stepping, so the session gets 200 steps in which
    // to pass port 1's levels on by mistake.
    for (int i = 0; i < 200; ++i) {
        session_->step();
    }
    EXPECT_EQ(g_rumbles.back(), held);
    quorin_shutdown(); // stops the motors
    while (g_rumbles.back() != std::pair<Uint16, Uint16>{0, 0}) {
        ASSERT_EQ(session_->step(), pademu_input::step_result::running);
    }
}

// One set of session options and where three controllers, plugged in one after another, should end
// up. With first_port 1 the first gets port 1 and the second port 0; with one_port the second has
// to wait as well.
struct ports_case {
    const char* what;
    int first_port;
    bool one_port;
    int ports[3]; // of the first, second and third controller plugged; -1: waits
};

TEST_F(Controllers, TwoControllersPlayTwoPorts) {
    const ports_case cases[] = {
        {"default", 0, false, {0, 1, -1}},
        {"--port 1", 1, false, {1, 0, -1}},
        {"--one-port", 0, true, {0, -1, -1}},
    };
    // Each controller holds a different button throughout, so the bits on a port tell which
    // controller is playing it.
    const SDL_GameControllerButton buttons[3] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
                                                 SDL_CONTROLLER_BUTTON_X};
    const uint16_t bits[3] = {pademu::button::cross, pademu::button::circle,
                              pademu::button::square};
    for (const ports_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens its own session inside one test, so the emulator is reset here as
        // SetUp() does between tests.
        pademu::reset();
        start(c.first_port, c.one_port);
        std::vector<size_t> pads;
        for (int i = 0; i < 3; ++i) {
            // pads_ keeps growing over the cases, so the second case gets entries 3 to 5; `pads`
            // translates 0 to 2 into them.
            pads.push_back(plug());
            SDL_JoystickSetVirtualButton(pads_[pads[i]], buttons[i], 1);
        }
        for (int port = 0; port < 2; ++port) {
            uint16_t want = 0;
            for (int i = 0; i < 3; ++i) {
                // Collects the bits of the controllers meant for this port. For "--port 1" that is
                // circle on port 0 and cross on port 1; for "--one-port" port 1 wants 0, so a
                // waiting controller that got through would show.
                want = static_cast<uint16_t>(want | (c.ports[i] == port ? bits[i] : 0));
            }
            EXPECT_EQ(settle_buttons(port, want).pressed, want) << "port " << port;
        }
        // The first one leaves: its port lets go, and a waiting one takes the port over.
        const int freed = c.ports[0];
        // The next in line is the first controller that had no port: the second one under
        // "--one-port", otherwise the third.
        const int taken_by = c.ports[1] == -1 ? 1 : 2;
        unplug(pads[0]);
        // Waiting for the exact bits covers both halves of the handover: the button of the one
        // that left is gone and that of its successor, held down since it was plugged in, is
        // there.
        EXPECT_EQ(settle_buttons(freed, bits[taken_by]).pressed, bits[taken_by]);
        if (c.ports[1] >= 0) {
            // The second controller must keep the port it had and not move to the freed one.
            EXPECT_EQ(pademu::view(c.ports[1]).pressed, bits[1]);
        }
        // The session goes before the channel it uses. The controllers are then detached so that
        // the next case's session does not find them; the first one is gone already, and unplug()
        // does nothing for it.
        session_.reset();
        channel_.reset();
        for (size_t p : pads) {
            unplug(p);
        }
    }
}

} // namespace
