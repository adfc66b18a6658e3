/*
 * Holds the pad picture's geometry in window pixels: where the buttons, stick wells, caps and
 * pressure bars lie. The tables are constant, and the functions derive positions from them and
 * from raw stick bytes, with 128 as the middle.
 */
#include "pad_layout.h"

#include "quorin.h"

namespace pademu_input {
namespace {

// The pad picture's y, less the cable above its shoulders.
constexpr int y_of(int picture_y) {
    // A picture y of 318 becomes 128 in the window; x values need no shift.
    return picture_y - 190;
}

} // namespace

// Each entry gives the bit, the shape, the box and then the centre of the key label.
const button_place k_button_places[16] = {
    {JOYPAD_BUTTON_UP, button_shape::arrow_up, {87, y_of(318), 17, 23}, 95, y_of(309)},
    {JOYPAD_BUTTON_DOWN, button_shape::arrow_down, {87, y_of(358), 17, 23}, 95, y_of(390)},
    {JOYPAD_BUTTON_LEFT, button_shape::arrow_left, {64, y_of(342), 23, 17}, 44, y_of(350)},
    {JOYPAD_BUTTON_RIGHT, button_shape::arrow_right, {104, y_of(341), 23, 17}, 146, y_of(350)},
    {JOYPAD_BUTTON_TRIANGLE, button_shape::triangle, {302, y_of(303), 34, 34}, 319, y_of(294)},
    {JOYPAD_BUTTON_CIRCLE, button_shape::circle, {332, y_of(332), 34, 34}, 380, y_of(349)},
    {JOYPAD_BUTTON_CROSS, button_shape::cross, {302, y_of(360), 34, 34}, 319, y_of(404)},
    {JOYPAD_BUTTON_SQUARE, button_shape::square, {271, y_of(332), 34, 34}, 263, y_of(349)},
    {JOYPAD_BUTTON_L1, button_shape::shoulder, {73, y_of(257), 54, 20}, 100, y_of(267)},
    {JOYPAD_BUTTON_R1, button_shape::shoulder, {292, y_of(257), 54, 20}, 319, y_of(267)},
    {JOYPAD_BUTTON_L2, button_shape::trigger, {85, y_of(220), 29, 37}, 99, y_of(238)},
    {JOYPAD_BUTTON_R2, button_shape::trigger, {305, y_of(220), 29, 37}, 319, y_of(238)},
    {JOYPAD_BUTTON_SELECT, button_shape::small, {160, y_of(339), 33, 16}, 176, y_of(366)},
    {JOYPAD_BUTTON_START, button_shape::small, {226, y_of(339), 33, 16}, 242, y_of(366)},
    // The clicks' labels ride on the caps; these are the wells.
    {JOYPAD_BUTTON_L3, button_shape::stick, {124, y_of(429), 60, 60}, 154, y_of(459)},
    {JOYPAD_BUTTON_R3, button_shape::stick, {234, y_of(429), 60, 60}, 264, y_of(459)},
};

// The same boxes as the L3 and R3 entries above; change both together, as the caps are placed from
// these.
const box k_stick_wells[2] = {{124, y_of(429), 60, 60}, {234, y_of(429), 60, 60}};

// Points into the static table, so the result stays valid; null for a bit that has no entry.
const button_place* place_of(uint16_t bit) {
    for (const button_place& p : k_button_places) {
        if (p.bit == bit) {
            return &p;
        }
    }
    return nullptr;
}

namespace {

int cap_offset(uint8_t v) {
    // Multiplies before dividing to keep the fraction. With a travel of 16, 0 gives -16, 192 gives
    // 8 and 255 gives 127 * 16 / 128 = 15, rounded toward zero.
    return (static_cast<int>(v) - 128) * k_stick_travel / 128;
}

} // namespace

int stick_cap_x(int stick, uint8_t x) {
    return k_stick_wells[stick].centre_x() + cap_offset(x);
}

int stick_cap_y(int stick, uint8_t y) {
    return k_stick_wells[stick].centre_y() + cap_offset(y);
}

// Picks one point inside the button's fill, off the middle where a symbol or label sits. For L3
// and R3 it moves with the cap; the stick bytes are ignored for other buttons.
point lit_spot(const button_place& b, uint8_t stick_x, uint8_t stick_y) {
    const box& w = b.where;
    switch (b.shape) {
    case button_shape::triangle:
    case button_shape::circle:
    case button_shape::cross:
    case button_shape::square:
        return {w.centre_x(), w.y + 3};
    case button_shape::stick: {
        const int stick = b.bit == JOYPAD_BUTTON_L3 ? 0 : 1;
        return {stick_cap_x(stick, stick_x) - 7, stick_cap_y(stick, stick_y) - 3};
    }
    default:
        return {w.x + 3, w.y + w.h / 2};
    }
}

box pressure_bar(int index) {
    // Bars are 24 wide and 33 apart, leaving gaps of 9. Index 11, the last pressure byte, runs
    // from x 377 up to 401.
    return {14 + index * 33, 372, 24, k_pressure_bar_height};
}

} // namespace pademu_input
