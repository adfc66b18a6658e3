// pademu-input's pure pieces: the commands it sends for a change, the key table files, the
// rumble strengths, and the keyboard window's picture (the watch lines it reads are tested
// with their writer, in tests/emulator/control/).
#include "key_table.h"
#include "keyboard_view.h"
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

pad_state state(uint16_t pressed, std::array<uint8_t, 4> sticks = {{128, 128, 128, 128}},
                std::array<uint8_t, 2> triggers = {{0, 0}}) {
    pad_state s;
    s.pressed = pressed;
    s.sticks = sticks;
    s.trigger_pressure = triggers;
    return s;
}

struct change_case {
    const char* what;
    pad_state held;
    pad_state wanted;
    bool sticks;
    std::vector<std::string> lines;
};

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
        {"sticks held back, buttons go",
         state(0),
         state(JOYPAD_BUTTON_L3, {{0, 0, 128, 128}}),
         false,
         {"press l3"}},
    };
    for (const change_case& c : cases) {
        pad_state held = c.held;
        EXPECT_EQ(pademu_input::commands_between(held, c.wanted, c.sticks), c.lines) << c.what;
        pad_state expected = c.wanted;
        if (!c.sticks) {
            expected.sticks = c.held.sticks;
        }
        EXPECT_TRUE(held == expected) << c.what;
    }
}

TEST(InputCommands, MergedSourcesHoldEitherButtonsAndTheMovedStick) {
    const pad_state keys =
        state(JOYPAD_BUTTON_L2 | JOYPAD_BUTTON_CROSS, {{128, 128, 128, 128}}, {{255, 0}});
    const pad_state pad = state(JOYPAD_BUTTON_CIRCLE, {{128, 128, 3, 250}}, {{20, 70}});
    const pad_state both = pademu_input::merge(pad, keys);
    EXPECT_EQ(both.pressed, JOYPAD_BUTTON_L2 | JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_CIRCLE);
    EXPECT_EQ(both.sticks, (std::array<uint8_t, 4>{{128, 128, 3, 250}}));
    EXPECT_EQ(both.trigger_pressure, (std::array<uint8_t, 2>{{255, 70}}));
}

TEST(InputKeys, DefaultTableCoversEveryButton) {
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(
        pademu_input::parse_key_table(pademu_input::k_default_key_table, "default", table, error))
        << error;
    uint16_t bound = 0;
    for (const pademu_input::key_binding& b : table) {
        bound = static_cast<uint16_t>(bound | b.button);
    }
    EXPECT_EQ(bound, 0xffff);
}

TEST(InputKeys, FileLinesReadOrNamed) {
    struct file_case {
        const char* text;
        const char* error; // "" when it reads
    };
    const file_case cases[] = {
        {"# mine\n\nCross   Space   # thumb\nl1 Left Shift\nl1 keypad 8\n", ""},
        {"cross X\nnose Y\n", "f:2: unknown button 'nose' (up down left right cross circle "
                              "square triangle l1 r1 l2 r2 l3 r3 select start)"},
        {"cross Nokey\n", "f:1: unknown key 'Nokey' (SDL key names, such as X, 7, Space, Return, "
                          "Left Shift, Keypad 8)"},
        {"cross X\n\ncircle x\n", "f:3: key 'x' already presses cross"},
        {"start\n", "f:1: no key after 'start'"},
        {"# nothing\n", "f: no key presses any button"},
    };
    for (const file_case& c : cases) {
        pademu_input::key_table table;
        std::string error;
        EXPECT_EQ(pademu_input::parse_key_table(c.text, "f", table, error), *c.error == '\0')
            << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(pademu_input::parse_key_table(cases[0].text, "f", table, error));
    const std::set<SDL_Keycode> held = {SDLK_SPACE, SDLK_KP_8, SDLK_x};
    EXPECT_EQ(pademu_input::keys_state(table, held).pressed,
              JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_L1);
}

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

TEST(InputKeyboardView, LightsTheRowsOfHeldButtons) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(
        0, pademu_input::k_view_width, pademu_input::k_view_height, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(surface, nullptr);
    pademu_input::key_table table;
    std::string error;
    ASSERT_TRUE(
        pademu_input::parse_key_table(pademu_input::k_default_key_table, "default", table, error));
    const uint16_t held = JOYPAD_BUTTON_CROSS | JOYPAD_BUTTON_START;
    pademu_input::draw_keyboard_view(surface, table, held, "keys of port 0");
    for (int i = 0; i < 16; ++i) {
        const SDL_Rect row = pademu_input::view_row(i);
        // The row's last column holds no text: only its background shows there.
        const Uint32 pixel = static_cast<const Uint32*>(
            surface->pixels)[(row.y + row.h / 2) * surface->pitch / 4 + row.x + row.w - 1];
        const uint16_t bit = pademu_input::k_window_order[i];
        const bool lit = (held & bit) != 0;
        EXPECT_EQ(pixel & 0xffffff,
                  lit ? pademu_input::k_view_held : pademu_input::k_view_background)
            << pademu_input::button_name(bit);
    }
    SDL_FreeSurface(surface);
}

} // namespace
