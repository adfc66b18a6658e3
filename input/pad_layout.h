// Where the keyboard window draws each part of the pad: the layout of the viewer's pad
// picture (viewer/pictures/README.md), its cable cut off and a status line on top. Plain
// data, so that a test can look at a screenshot where a button is.
#ifndef PADEMU_INPUT_PAD_LAYOUT_H
#define PADEMU_INPUT_PAD_LAYOUT_H

#include <cstdint>

namespace pademu_input {

const int k_view_width = 420;
const int k_view_height = 420;

// Its colours, 0xRRGGBB.
const uint32_t k_view_background = 0xe4e5e8;
const uint32_t k_view_body = 0x2a2c30;
const uint32_t k_view_button = 0x45484f;
const uint32_t k_view_held = 0x2e8b57;
const uint32_t k_view_symbol = 0xd0d0d0;
const uint32_t k_view_label = 0xf2d45c;
const uint32_t k_view_text = 0x202226;
const uint32_t k_view_connected = 0x1f7a3f;
const uint32_t k_view_gone = 0xb02a2a;

struct box {
    int x, y, w, h;
    int centre_x() const { return x + w / 2; }
    int centre_y() const { return y + h / 2; }
};

enum class button_shape {
    arrow_up,
    arrow_down,
    arrow_left,
    arrow_right,
    triangle,
    circle,
    cross,
    square,
    shoulder,
    trigger,
    small,
    stick
};

struct button_place {
    uint16_t bit; // the library's button bit
    button_shape shape;
    box where;   // a face button: the disc's box; a stick click: the well's
    int label_x; // the centre of the key's label
    int label_y;
};
extern const button_place k_button_places[16];
const button_place* place_of(uint16_t bit);

// A point of the button where only its fill shows, lit or not (no symbol, no label). A
// stick's click shows on its cap, so give its stick bytes.
struct point {
    int x, y;
};
point lit_spot(const button_place& b, uint8_t stick_x = 128, uint8_t stick_y = 128);

// The sticks' wells (left, right) and how far the cap travels from the centre.
extern const box k_stick_wells[2];
const int k_stick_cap_radius = 10;
const int k_stick_travel = 18;
// The cap's centre for the stick bytes (0 left/up .. 255 right/down).
int stick_cap_x(int stick, uint8_t x);
int stick_cap_y(int stick, uint8_t y);

// The status line, and the pressure bars: one per pressure byte, in their order.
const box k_status_line{0, 0, k_view_width, 22};
box pressure_bar(int index);
const int k_pressure_bar_height = 28;

} // namespace pademu_input

#endif
