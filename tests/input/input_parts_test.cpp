// pademu-input's pure pieces: the commands it sends for a change, the key table files, the
// rumble strengths, and the keyboard window's picture (the watch lines it reads are tested
// with their writer, in tests/emulator/control/).
#include "key_table.h"
#include "scenario/button_names.h"
#include "keyboard_view.h"
#include "pad_layout.h"
#include "pad_buttons.h"
#include "pad_state.h"
#include "rumble.h"

#include "quorin.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

namespace {

using pademu_input::pad_state;

// Pressed buttons at full pressure, but for the triggers' bytes (l2, r2) as given.
pad_state state(uint16_t pressed, std::array<uint8_t, 4> sticks = {{128, 128, 128, 128}},
                std::array<uint8_t, 2> triggers = {{0, 0}}) {
    pad_state s;
    s.pressed = pressed;
    s.sticks = sticks;
    // Buttons without an analogue byte carry a negative pressure index, so they are skipped here
    // rather than used to index the array.
    for (const pademu::pad_button_name& b : pademu::k_pad_button_names) {
        if (b.pressure >= 0 && (pressed & b.bit) != 0) {
            s.pressure[b.pressure] = 255;
        }
    }
    // These two lines come after the loop on purpose: they overwrite the 255 it gives a pressed
    // trigger. A state with l2 pressed and `triggers` left out therefore holds pressure 0 for l2,
    // which is why the trigger cases pass {{255, 0}} for a full pull.
    s.pressure[pademu_input::k_pressure_l2] = triggers[0];
    s.pressure[pademu_input::k_pressure_r2] = triggers[1];
    return s;
}

// With some pressure bytes set apart.
pad_state with_pressures(pad_state s, const std::vector<std::pair<int, uint8_t>>& bytes) {
    // Each pair is an index into the twelve pressure bytes and the value to store. The index is
    // not checked, so it must lie in 0 to 11. `s` is the callee's own copy, which lets a case
    // build a variant of a state in place.
    for (const auto& b : bytes) {
        s.pressure[b.first] = b.second;
    }
    return s;
}

// One step from what the emulator holds to what is wanted. `sticks` says whether stick commands
// may be sent, and `lines` are the expected commands in their exact order.
struct change_case {
    const char* what;
    pad_state held;
    pad_state wanted;
    bool sticks;
    std::vector<std::string> lines;
};

// The cases fix the order of commands, with releases before presses and a pressure line after the
// press or release it corrects. A pressure line appears when the byte wanted differs from what the
// button command leaves. Pressing r2 at 40 needs "pressure r2 40" because the press alone would
// leave 255, while l2 going from 90 to 91 stays pressed and needs the pressure line alone.
TEST(InputCommands, SendOnlyWhatTheEmulatorDoesNotAlreadyDo) {
    const uint16_t l2 = JOYPAD_BUTTON_L2, r2 = JOYPAD_BUTTON_R2;
    const change_case cases[] = {
        {"nothing changed", state(JOYPAD_BUTTON_CROSS), state(JOYPAD_BUTTON_CROSS), true, {}},
        {"press and release at once",
         state(JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_UP),
         state(JOYPAD_BUTTON_UP | JOYPAD_BUTTON_START | JOYPAD_BUTTON_SQUARE),
         true,
         {"release cross", "press square start"}},
        // The press gives 255 and the release 0 by themselves.
        {"trigger all the way in",
         state(0),
         state(l2, {{128, 128, 128, 128}}, {{255, 0}}),
         true,
         {"press l2"}},
        {"trigger let go",
         state(l2, {{128, 128, 128, 128}}, {{255, 0}}),
         state(0),
         true,
         {"release l2"}},
        {"trigger past the threshold",
         state(0),
         state(r2, {{128, 128, 128, 128}}, {{0, 40}}),
         true,
         {"press r2", "pressure r2 40"}},
        {"trigger back under it",
         state(r2, {{128, 128, 128, 128}}, {{0, 40}}),
         state(0, {{128, 128, 128, 128}}, {{0, 12}}),
         true,
         {"release r2", "pressure r2 12"}},
        {"trigger moving while held",
         state(l2, {{128, 128, 128, 128}}, {{90, 0}}),
         state(l2, {{128, 128, 128, 128}}, {{91, 0}}),
         true,
         {"pressure l2 91"}},
        {"both sticks",
         state(0),
         state(0, {{0, 255, 255, 0}}),
         true,
         {"stick left 0 255", "stick right 255 0"}},
        {"one stick",
         state(0, {{0, 0, 9, 9}}),
         state(0, {{0, 0, 128, 128}}),
         true,
         {"stick right 128 128"}},
        {"a light press, then full",
         state(0),
         with_pressures(state(JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_SELECT), {{6, 64}}),
         true,
         {"press cross select", "pressure cross 64"}},
        {"a light press let go",
         with_pressures(state(JOYPAD_BUTTON_CROSS), {{6, 64}}),
         state(0),
         true,
         {"release cross"}},
        {"pressure of a held button",
         with_pressures(state(JOYPAD_BUTTON_UP | JOYPAD_BUTTON_L1), {{2, 64}, {8, 64}}),
         state(JOYPAD_BUTTON_UP | JOYPAD_BUTTON_L1),
         true,
         {"pressure up 255", "pressure l1 255"}},
        {"sticks held back, buttons go",
         state(0),
         state(JOYPAD_BUTTON_L3, {{0, 0, 128, 128}}),
         false,
         {"press l3"}},
    };
    for (const change_case& c : cases) {
        // commands_between brings its first argument up to date with what it sent, so it gets a
        // copy and the case keeps the starting state for the comparison below.
        pad_state held = c.held;
        EXPECT_EQ(pademu_input::commands_between(held, c.wanted, c.sticks), c.lines) << c.what;
        pad_state expected = c.wanted;
        // With sticks held back, the state must go on holding the old stick bytes. Were it to take
        // the wanted ones, a later call would find no difference and the stick's move would be
        // lost.
        if (!c.sticks) {
            expected.sticks = c.held.sticks;
        }
        EXPECT_TRUE(held == expected) << c.what;
    }
}

TEST(InputCommands, MergedSourcesHoldEitherButtonsAndTheMovedStick) {
    // The two sources overlap as little as possible: the keys pull l2 fully and leave both sticks
    // centred, while the pad pulls l2 slightly, moves the right stick and leaves the left one
    // alone.
    const pad_state keys =
        state(JOYPAD_BUTTON_L2 | JOYPAD_BUTTON_CROSS, {{128, 128, 128, 128}}, {{255, 0}});
    const pad_state pad = state(JOYPAD_BUTTON_CIRCLE, {{128, 128, 3, 250}}, {{20, 70}});
    const pad_state both = pademu_input::merge(pad, keys);
    EXPECT_EQ(both.pressed, JOYPAD_BUTTON_L2 | JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_CIRCLE);
    EXPECT_EQ(both.sticks, (std::array<uint8_t, 4>{{128, 128, 3, 250}}));
    // Both sources give l2 a byte, 255 and 20, and the larger comes out. r2 gets the pad's 70
    // although neither source has its button pressed, so the pressure bytes are merged apart from
    // the button bits.
    EXPECT_EQ(both.pressure[pademu_input::k_pressure_l2], 255);
    EXPECT_EQ(both.pressure[pademu_input::k_pressure_r2], 70);
    EXPECT_EQ(both.pressure[6], 255); // cross, from the keys
    EXPECT_EQ(both.pressure[5], 255); // circle, from the pad
    EXPECT_EQ(both.pressure[7], 0);   // square, from neither
}

TEST(InputKeys, DefaultTableCoversEveryButton) {
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(
        pademu_input::parse_key_table(pademu_input::k_default_key_table, "default", table, error))
        << error;
    // The bits of the table's bindings are gathered by OR, so two keys on one button do no harm
    // and a button without a key leaves a gap in the mask.
    uint16_t bound = 0;
    for (const pademu_input::key_binding& b : table) {
        bound = static_cast<uint16_t>(bound | b.button);
    }
    // The mask has sixteen bits, one for each button. One missing binding clears its bit and fails
    // this.
    EXPECT_EQ(bound, 0xffff);
}

TEST(InputKeys, DefaultTablePlaysBothSticksAndLightPresses) {
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(
        pademu_input::parse_key_table(pademu_input::k_default_key_table, "default", table, error))
        << error;
    // Keys held together and the whole pad state they must give. `pressures` lists the nonzero
    // bytes by index.
    struct keys_case {
        std::set<SDL_Keycode> held;
        uint16_t pressed;
        std::array<uint8_t, 4> sticks; // left x, left y, right x, right y
        std::vector<std::pair<int, uint8_t>> pressures;
    };
    // A direction key drives its axis from 128 to 0 or 255, and the light modifier goes half as
    // far, to 64 or 192. With Right Shift, KP_3 puts the left stick at 192, 192 and u puts the
    // right one at 64, 64. The same modifier lowers a button's pressure from 255 to 64, and held
    // alone it does nothing.
    const keys_case cases[] = {
        {{}, 0, {{128, 128, 128, 128}}, {}},
        {{SDLK_t}, 0, {{128, 0, 128, 128}}, {}},
        {{SDLK_t, SDLK_h}, 0, {{255, 0, 128, 128}}, {}},                 // two keys: a diagonal
        {{SDLK_KP_1}, 0, {{0, 255, 128, 128}}, {}},                      // one key: a diagonal
        {{SDLK_f, SDLK_h, SDLK_g}, 0, {{128, 255, 128, 128}}, {}},       // opposites cancel
        {{SDLK_l, SDLK_PERIOD}, 0, {{128, 128, 255, 255}}, {}},          // the same way twice
        {{SDLK_j, SDLK_LSHIFT}, 0, {{128, 128, 64, 128}}, {}},           // part of the way
        {{SDLK_RSHIFT, SDLK_u, SDLK_KP_3}, 0, {{192, 192, 64, 64}}, {}}, // both sticks
        {{SDLK_x, SDLK_e, SDLK_BACKSPACE},
         JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_R2 | JOYPAD_BUTTON_SELECT,
         {{128, 128, 128, 128}},
         {{6, 255}, {11, 255}}},
        {{SDLK_x, SDLK_UP, SDLK_LSHIFT},
         JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_UP,
         {{128, 128, 128, 128}},
         {{6, 64}, {2, 64}}},
        {{SDLK_LSHIFT}, 0, {{128, 128, 128, 128}}, {}},
    };
    for (const keys_case& c : cases) {
        std::string keys;
        for (SDL_Keycode k : c.held) {
            // The name is copied into a string at once, because SDL promises its pointer only
            // until the next SDL_GetKeyName call.
            keys += std::string(SDL_GetKeyName(k)) + " ";
        }
        const pad_state s = pademu_input::keys_state(table, c.held);
        EXPECT_EQ(s.pressed, c.pressed) << keys;
        EXPECT_EQ(s.sticks, c.sticks) << keys;
        // The braces zero the array, so the comparison covers all twelve bytes and a pressure on a
        // button the case does not list fails too.
        std::array<uint8_t, 12> pressure{};
        for (const auto& p : c.pressures) {
            pressure[p.first] = p.second;
        }
        EXPECT_EQ(s.pressure, pressure) << keys;
    }
}

// A line is a button name, then a key name that runs to the end or to a comment and may hold
// spaces. Case does not matter in either. Two keys may share a button, as l1 shows, but one key
// may not play two things, even when spelled "X" and "x".
TEST(InputKeys, FileLinesReadOrNamed) {
    struct file_case {
        const char* text;
        const char* error; // "" when it reads
    };
    // Blank lines count towards the line number, so the second key of "cross X", an empty line and
    // "circle x" is reported at f:3. A file that binds nothing has no line to blame and gets "f:"
    // alone.
    const file_case cases[] = {
        {"# mine\n\nCross   Space   # thumb\nl1 Left Shift\nl1 keypad 8\n", ""},
        {"cross X\nnose Y\n",
         "f:2: unknown button 'nose' (up down left right cross circle square triangle l1 r1 l2 "
         "r2 l3 r3 select start; or lstick-DIRECTION, rstick-DIRECTION, DIRECTION one of up "
         "down left right up-left up-right down-left down-right; or light)"},
        {"lstick-up T\nrstick-sideways Y\n", "f:2: unknown button 'rstick-sideways' (up down "
                                             "left right cross circle square triangle l1 r1 l2 "
                                             "r2 l3 r3 select start; or lstick-DIRECTION, "
                                             "rstick-DIRECTION, DIRECTION one of up down left "
                                             "right up-left up-right down-left down-right; or "
                                             "light)"},
        {"light Left Shift\nrstick-up-left left shift\n",
         "f:2: key 'left shift' already plays light"},
        {"cross Nokey\n", "f:1: unknown key 'Nokey' (SDL key names, such as X, 7, Space, Return, "
                          "Left Shift, Keypad 8)"},
        {"cross X\n\ncircle x\n", "f:3: key 'x' already plays cross"},
        {"start\n", "f:1: no key after 'start'"},
        {"# nothing\n", "f: no key plays anything"},
    };
    for (const file_case& c : cases) {
        pademu_input::key_table table;
        std::string error;
        EXPECT_EQ(pademu_input::parse_key_table(c.text, "f", table, error), *c.error == '\0')
            << c.text;
        // The whole message is compared, so a change to the list of names or to the wording has to
        // be made here as well.
        EXPECT_EQ(error, c.error) << c.text;
    }
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(pademu_input::parse_key_table(cases[0].text, "f", table, error));
    // Keypad 8 reaches l1 through its second binding. x is held too but has no line in this file,
    // so it must add nothing: a file's table stands alone, without the default keys beneath it.
    const std::set<SDL_Keycode> held = {SDLK_SPACE, SDLK_KP_8, SDLK_x};
    EXPECT_EQ(pademu_input::keys_state(table, held).pressed,
              JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_L1);
    // A file binds sticks and the modifier as the default table does.
    ASSERT_TRUE(pademu_input::parse_key_table("RSTICK-Down-Left Keypad 5\nlight Tab\ncircle C\n",
                                              "f", table, error))
        << error;
    // Tab takes the modifier's part here, so the right stick goes half way down and left, to 64
    // and 192, and circle is pressed lightly.
    const pad_state s = pademu_input::keys_state(table, {SDLK_KP_5, SDLK_TAB, SDLK_c});
    EXPECT_EQ(s.pressed, JOYPAD_BUTTON_CIRCLE);
    EXPECT_EQ(s.sticks, (std::array<uint8_t, 4>{{128, 128, 64, 192}}));
    EXPECT_EQ(s.pressure[5], pademu_input::k_light_pressure);
}

// The large motor's byte is scaled by 257 into the low strength, so 255 * 257 = 65535 fills the 16
// bits exactly. The small motor is on or off: 1 and 255 both give the full high strength. Negative
// values count as 0 for both.
TEST(InputRumble, MotorsOntoStrengths) {
    const struct {
        int small_motor;
        int large_motor;
        uint16_t low;
        uint16_t high;
    } cases[] = {
        {1, 255, 65535, 65535}, {0, 0, 0, 0},        {0, 128, 128 * 257, 0},
        {255, 1, 257, 65535},   {-1, -1, 0, 0},
    };
    for (const auto& c : cases) {
        pademu_input::rumble_strengths s = pademu_input::rumble_for(c.small_motor, c.large_motor);
        EXPECT_EQ(s.low, c.low) << c.small_motor << " " << c.large_motor;
        EXPECT_EQ(s.high, c.high) << c.small_motor << " " << c.large_motor;
    }
}

TEST(InputKeyboardView, DrawsThePadAsItIsHeld) {
    // The picture is drawn into a surface in memory, so no window is needed. The format keeps each
    // pixel in 32 bits, which `at` below relies on.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(
        0, pademu_input::k_view_width, pademu_input::k_view_height, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(surface, nullptr);
    auto at = [surface](int x, int y) {
        // The pitch is in bytes and the pixels are read as 4-byte words, hence the division. The
        // mask drops the byte this format leaves unused, so the result compares directly with the
        // view's 0xRRGGBB colours.
        return static_cast<const Uint32*>(surface->pixels)[y * surface->pitch / 4 + x] & 0xffffff;
    };
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(
        pademu_input::parse_key_table(pademu_input::k_default_key_table, "default", table, error));
    struct picture_case {
        const char* what;
        pademu_input::pad_picture_state state;
    };
    pademu_input::pad_picture_state rest;
    pademu_input::pad_picture_state held = rest;
    // Start and r3 are held without a pressure byte of their own, so the buttons and the bars are
    // checked apart. The right stick is moved as well, which makes r3's spot move with it.
    held.pressed = JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_START | JOYPAD_BUTTON_L2 |
                   JOYPAD_BUTTON_LEFT | JOYPAD_BUTTON_R3;
    held.pressure[6] = 255; // cross
    held.pressure[10] = 64; // l2, lightly
    held.pressure[1] = 255; // left
    held.sticks = {{0, 255, 192, 128}};
    pademu_input::pad_picture_state every = rest;
    every.pressed = 0xffff;
    every.pressure.fill(255);
    every.sticks = {{255, 0, 0, 0}};
    const picture_case cases[] = {{"at rest", rest}, {"some held", held}, {"all held", every}};
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.what);
        pademu_input::draw_pad_picture(surface, table, c.state);
        for (const pademu_input::button_place& b : pademu_input::k_button_places) {
            // l3 is looked up with the left stick's bytes and every other button with the right's.
            // For r3 in "some held" that is bytes 2 and 3, 192 and 128, so the pixel is taken
            // where the moved stick is drawn.
            const int stick = b.bit == JOYPAD_BUTTON_L3 ? 0 : 1;
            const pademu_input::point p =
                pademu_input::lit_spot(b, c.state.sticks[stick * 2], c.state.sticks[stick * 2 + 1]);
            const bool lit = (c.state.pressed & b.bit) != 0;
            EXPECT_EQ(at(p.x, p.y), lit ? pademu_input::k_view_held : pademu_input::k_view_button)
                << pademu_input::button_name(b.bit);
        }
        for (int i = 0; i < 12; ++i) {
            const pademu_input::box bar = pademu_input::pressure_bar(i);
            const uint8_t v = c.state.pressure[i];
            // Filled from the bottom, as far as the byte goes.
            EXPECT_EQ(at(bar.x + 1, bar.y + bar.h - 1) == pademu_input::k_view_held, v >= 10)
                << "pressure byte " << i;
            EXPECT_EQ(at(bar.x + 1, bar.y + bar.h / 2 + 1) == pademu_input::k_view_held, v >= 128)
                << "pressure byte " << i;
            EXPECT_EQ(at(bar.x + 1, bar.y) == pademu_input::k_view_held, v == 255)
                << "pressure byte " << i;
        }
    }
    // `at` reads this surface's memory, so it must not be called after this.
    SDL_FreeSurface(surface);
}

} // namespace
