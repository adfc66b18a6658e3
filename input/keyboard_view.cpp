/*
 * Paints the pad picture with filled rectangles and shows it in an SDL window.
 * keyboard_window::show compares the new state with the one last shown and, when they differ or a
 * redraw is forced, hands the window's surface to draw_pad_picture. That paints from back to
 * front: background, status line, body, buttons, sticks, pressure bars. The drawing functions
 * share one painter, and key_for gives them their key labels from the key table. open must have
 * succeeded before show has anything to draw on.
 */
#include "keyboard_view.h"

#include "glyphs.h"
#include "scenario/button_names.h"
#include "pad_buttons.h"
#include "quorin.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace pademu_input {
namespace {

// Indexed by stick, left then right, like k_stick_wells and the pairs in `sticks`.
const uint16_t k_stick_clicks[2] = {JOYPAD_BUTTON_L3, JOYPAD_BUTTON_R3};

// Plain shapes onto the window's surface, by SDL_FillRect alone.
class painter {
  public:
    // Borrows the surface and never frees it, so a painter must not outlive it.
    explicit painter(SDL_Surface* s) : s_(s) {}

    // Takes 0xRRGGBB. The casts keep the low eight bits after each shift: 0x33363b splits into
    // 0x33, 0x36 and 0x3b, which SDL maps to the surface's own format.
    Uint32 pixel(Uint32 rgb) const {
        return SDL_MapRGB(s_->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                          static_cast<Uint8>(rgb));
    }
    // SDL clips the fill to the surface, so a shape may reach over the edge.
    void rect(const box& b, Uint32 rgb) {
        SDL_Rect r{b.x, b.y, b.w, b.h};
        SDL_FillRect(s_, &r, pixel(rgb));
    }
    // Everything within `r` of the centre; with `inner`, a ring outside it.
    void disc(int cx, int cy, int r, Uint32 rgb, int inner = -1) {
        std::vector<SDL_Rect> spans;
        for (int dy = -r; dy <= r; ++dy) {
            // One span a row, gathered so that SDL fills them all in one call.
            const int half = half_width(r, dy);
            // Rows that cross the hole get a span on either side. With r 8 and inner 6, the middle
            // row has half 8 and hole 6: two pixels from cx - 8 and two from cx + 7. Rows above
            // and below the hole are filled whole.
            if (inner >= 0 && std::abs(dy) <= inner) {
                const int hole = half_width(inner, dy);
                spans.push_back({cx - half, cy + dy, half - hole, 1});
                spans.push_back({cx + hole + 1, cy + dy, half - hole, 1});
            } else {
                spans.push_back({cx - half, cy + dy, 2 * half + 1, 1});
            }
        }
        SDL_FillRects(s_, spans.data(), static_cast<int>(spans.size()), pixel(rgb));
    }
    // Two crossing bars leave the corners open and four discs fill them. The -1 puts the right and
    // bottom discs' edges on the box's last pixel: for x 30, w 360 and r 48 the right centre is
    // 341, and 341 + 48 = 389, the last column.
    void rounded(const box& b, int r, Uint32 rgb) {
        rect({b.x + r, b.y, b.w - 2 * r, b.h}, rgb);
        rect({b.x, b.y + r, b.w, b.h - 2 * r}, rgb);
        for (int cx : {b.x + r, b.x + b.w - 1 - r}) {
            for (int cy : {b.y + r, b.y + b.h - 1 - r}) {
                disc(cx, cy, r, rgb);
            }
        }
    }
    // A line `thick` pixels wide.
    void line(int x0, int y0, int x1, int y1, int thick, Uint32 rgb) {
        // Stepping along the longer axis moves at most one pixel at a time on both axes, so the
        // squares leave no gaps. Equal end points give 0 steps and one square, and the tests below
        // avoid dividing by it.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        std::vector<SDL_Rect> dots;
        for (int i = 0; i <= steps; ++i) {
            const int x = x0 + (steps == 0 ? 0 : (x1 - x0) * i / steps);
            const int y = y0 + (steps == 0 ? 0 : (y1 - y0) * i / steps);
            dots.push_back({x - thick / 2, y - thick / 2, thick, thick});
        }
        SDL_FillRects(s_, dots.data(), static_cast<int>(dots.size()), pixel(rgb));
    }
    // A triangle with a flat side, pointing at (tip_x, tip_y) from the base's middle.
    void arrow(int tip_x, int tip_y, int base_x, int base_y, int half, Uint32 rgb) {
        // Made for arrows along one axis; the other difference is 0. The width shrinks from the
        // base to a single pixel at the tip: with half 4 and length 7 the first row is 9 pixels
        // wide and the next 7. max(1, length) guards the division when tip and base coincide.
        const int length = std::max(std::abs(tip_x - base_x), std::abs(tip_y - base_y));
        for (int i = 0; i <= length; ++i) {
            const int w = half * (length - i) / std::max(1, length);
            const int x = base_x + (tip_x - base_x) * i / std::max(1, length);
            const int y = base_y + (tip_y - base_y) * i / std::max(1, length);
            if (tip_x == base_x) {
                rect({x - w, y, 2 * w + 1, 1}, rgb);
            } else {
                rect({x, y - w, 1, 2 * w + 1}, rgb);
            }
        }
    }
    static int text_width(const std::string& text, int scale) {
        // Each character takes its glyph and a one-dot gap; the gap after the last one is taken
        // off so that centred text is not pushed left.
        return static_cast<int>(text.size()) * (k_glyph_width + 1) * scale - scale;
    }
    // Text centred on (cx, cy).
    void text(const std::string& text, int cx, int cy, int scale, Uint32 rgb) {
        text_at(text, cx - text_width(text, scale) / 2, cy - k_glyph_height * scale / 2, scale,
                rgb);
    }
    void text_at(const std::string& text, int x, int y, int scale, Uint32 rgb) {
        std::vector<SDL_Rect> dots;
        for (char c : text) {
            // A row's highest used bit is its leftmost dot, hence the shift by k_glyph_width - 1 -
            // col.
            const auto rows = glyph(c);
            for (int r = 0; r < k_glyph_height; ++r) {
                for (int col = 0; col < k_glyph_width; ++col) {
                    if ((rows[r] >> (k_glyph_width - 1 - col) & 1) != 0) {
                        dots.push_back({x + col * scale, y + r * scale, scale, scale});
                    }
                }
            }
            x += (k_glyph_width + 1) * scale;
        }
        // Empty text yields no dots and paints nothing, so callers can pass key_for's "" for a
        // thing without a key.
        SDL_FillRects(s_, dots.data(), static_cast<int>(dots.size()), pixel(rgb));
    }

  private:
    static int half_width(int r, int dy) {
        int half = 0;
        // Finds the largest half with half² + dy² <= r² in whole numbers. For r 8 and dy 6 it is
        // 5: 25 + 36 = 61 fits in 64, while 36 + 36 = 72 does not.
        while ((half + 1) * (half + 1) + dy * dy <= r * r) {
            ++half;
        }
        return half;
    }
    SDL_Surface* s_;
};

// The first key that plays what `plays` picks out; "" when none does.
template <typename Picks> std::string key_for(const key_table& keys, Picks plays) {
    // Table order decides which key is shown. The result is a std::string because SDL's own name
    // buffer may be reused by its next call.
    for (const key_binding& k : keys) {
        if (plays(k)) {
            return SDL_GetKeyName(k.key);
        }
    }
    return "";
}

// The shell and the two rounds under the sticks overlap in one colour and read as one shape. This
// has to come before the buttons, which it would otherwise cover.
void draw_body(painter& p) {
    p.rounded({30, 90, 360, 175}, 48, k_view_body);
    p.disc(104, 288, 62, k_view_body);
    p.disc(316, 288, 62, k_view_body);
    p.rect({104, 230, 212, 70}, k_view_body);
    // The d-pad's and the face buttons' rounds.
    p.disc(95, 159, 44, 0x33363b);
    p.disc(319, 159, 50, 0x33363b);
}

// The fill alone shows whether a button is held; the symbol goes on top in the same colour either
// way. Key labels are left to draw_pad_picture.
void draw_button(painter& p, const button_place& b, bool lit) {
    const Uint32 fill = lit ? k_view_held : k_view_button;
    const box& w = b.where;
    const int cx = w.centre_x(), cy = w.centre_y();
    switch (b.shape) {
    case button_shape::arrow_up:
        p.rect(w, fill);
        p.arrow(cx, w.y + 5, cx, w.y + 12, 4, k_view_symbol);
        break;
    case button_shape::arrow_down:
        p.rect(w, fill);
        p.arrow(cx, w.y + w.h - 6, cx, w.y + w.h - 13, 4, k_view_symbol);
        break;
    case button_shape::arrow_left:
        p.rect(w, fill);
        p.arrow(w.x + 5, cy, w.x + 12, cy, 4, k_view_symbol);
        break;
    case button_shape::arrow_right:
        p.rect(w, fill);
        p.arrow(w.x + w.w - 6, cy, w.x + w.w - 13, cy, 4, k_view_symbol);
        break;
    case button_shape::triangle:
        // A disc spans 2r + 1 pixels, so a 34-pixel box takes radius 16, or 33 pixels, and stays
        // inside its box.
        p.disc(cx, cy, (w.w - 1) / 2, fill);
        p.line(cx, cy - 8, cx - 8, cy + 6, 2, k_view_symbol);
        p.line(cx, cy - 8, cx + 8, cy + 6, 2, k_view_symbol);
        p.line(cx - 8, cy + 6, cx + 8, cy + 6, 2, k_view_symbol);
        break;
    case button_shape::circle:
        p.disc(cx, cy, (w.w - 1) / 2, fill);
        p.disc(cx, cy, 8, k_view_symbol, 6);
        break;
    case button_shape::cross:
        p.disc(cx, cy, (w.w - 1) / 2, fill);
        p.line(cx - 7, cy - 7, cx + 7, cy + 7, 2, k_view_symbol);
        p.line(cx - 7, cy + 7, cx + 7, cy - 7, 2, k_view_symbol);
        break;
    case button_shape::square:
        p.disc(cx, cy, (w.w - 1) / 2, fill);
        p.line(cx - 7, cy - 7, cx + 7, cy - 7, 2, k_view_symbol);
        p.line(cx - 7, cy + 7, cx + 7, cy + 7, 2, k_view_symbol);
        p.line(cx - 7, cy - 7, cx - 7, cy + 7, 2, k_view_symbol);
        p.line(cx + 7, cy - 7, cx + 7, cy + 7, 2, k_view_symbol);
        break;
    case button_shape::shoulder:
    case button_shape::trigger:
        p.rounded(w, 5, fill);
        break;
    case button_shape::small:
        p.rounded(w, 7, fill);
        break;
    case button_shape::stick:
        break; // drawn with its stick
    }
}

// Paints the well, then the one-pixel ring, then the cap, so the cap hides what lies under it. `x`
// and `y` are raw stick bytes, which stick_cap_x and stick_cap_y turn into pixels.
void draw_stick(painter& p, const key_table& keys, int stick, uint8_t x, uint8_t y, bool clicked) {
    const box& w = k_stick_wells[stick];
    const int cx = w.centre_x(), cy = w.centre_y();
    p.disc(cx, cy, (w.w - 1) / 2, 0x1b1c1f);
    p.disc(cx, cy, k_stick_travel, 0x303236, k_stick_travel - 1); // where the cap centre may go
    const int capx = stick_cap_x(stick, x), capy = stick_cap_y(stick, y);
    p.disc(capx, capy, k_stick_cap_radius, clicked ? k_view_held : k_view_button);
    // The click's key on the cap; the direction keys around the well.
    const std::string click_key = key_for(keys, [&](const key_binding& k) {
        return k.action == key_action::button && k.button == k_stick_clicks[stick];
    });
    p.text(click_key, capx, capy, 1, k_view_label);
    // Seven pixels outside the well: half of 60 plus 7 puts the labels 37 from its centre.
    const int r = w.w / 2 + 7;
    const struct { int dx, dy; } ways[4] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (const auto& d : ways) {
        const std::string key = key_for(keys, [&](const key_binding& k) {
            // Both parts must match, so a key bound to a diagonal labels none of the four sides.
            return k.action == key_action::stick && k.stick == stick && k.dx == d.dx &&
                   k.dy == d.dy;
        });
        p.text(key, cx + d.dx * r, cy + d.dy * r, 1, k_view_label);
    }
}

void draw_status(painter& p, const key_table& keys, const pad_picture_state& s) {
    p.rect(k_status_line, 0xd2d4d9);
    const int y = k_status_line.y + 4;
    p.text_at("PORT " + std::to_string(s.port), 8, y, 2, k_view_text);
    // A closed channel outranks a missing pad: with both false, the line says PROGRAM GONE.
    const std::string state = !s.connected ? "PROGRAM GONE" : !s.pad_in ? "NO PAD" : "CONNECTED";
    const Uint32 colour = s.connected && s.pad_in ? k_view_connected : k_view_gone;
    // Placed by its own width, so the text ends 8 pixels from the right edge whatever its length.
    p.text_at(state, k_view_width - 8 - painter::text_width(state, 2), y, 2, colour);
    const std::string light =
        key_for(keys, [](const key_binding& k) { return k.action == key_action::light; });
    if (!light.empty()) {
        p.text("LIGHT: " + light, k_view_width / 2 - 10, k_status_line.centre_y(), 1, k_view_text);
    }
}

void draw_pressures(painter& p, const pad_picture_state& s) {
    for (const pademu::pad_button_name& b : pademu::k_pad_button_names) {
        if (b.pressure < 0) {
            continue;
        }
        const box bar = pressure_bar(b.pressure);
        const uint8_t v = s.pressure[b.pressure];
        p.rect(bar, 0xc4c6cc);
        // Rounded down, from 0 at no pressure to the full height at 255. A bar 40 high would show
        // a pressure of 64 as 64 * 40 / 255 = 10 pixels.
        const int h = v * bar.h / 255;
        // Starts lower by the part left empty, so the bar grows from the bottom up.
        p.rect({bar.x, bar.y + bar.h - h, bar.w, h}, k_view_held);
        if (v != 0) {
            p.text(std::to_string(v), bar.centre_x(), bar.y - 7, 1, k_view_text);
        }
        p.text(std::string(b.name).substr(0, 3), bar.centre_x(), bar.y + bar.h + 7, 1, k_view_text);
    }
}

} // namespace

// Decides in show whether a redraw is due. A field added to the state must be compared here too,
// or a change in it alone would not reach the window.
bool operator==(const pad_picture_state& a, const pad_picture_state& b) {
    return a.port == b.port && a.connected == b.connected && a.pad_in == b.pad_in &&
           a.pressed == b.pressed && a.sticks == b.sticks && a.pressure == b.pressure;
}

void draw_pad_picture(SDL_Surface* surface, const key_table& keys, const pad_picture_state& s) {
    painter p(surface);
    p.rect({0, 0, k_view_width, k_view_height}, k_view_background);
    draw_status(p, keys, s);
    draw_body(p);
    for (const button_place& b : k_button_places) {
        draw_button(p, b, (s.pressed & b.bit) != 0);
        // L3 and R3 are painted by draw_stick, with their labels, since their caps move with the
        // stick.
        if (b.shape == button_shape::stick) {
            continue;
        }
        const std::string key = key_for(keys, [&](const key_binding& k) {
            return k.action == key_action::button && k.button == b.bit;
        });
        p.text(key, b.label_x, b.label_y, 1, k_view_label);
    }
    // Sticks come after the body and buttons so that their wells and caps lie on top.
    for (int stick = 0; stick < 2; ++stick) {
        draw_stick(p, keys, stick, s.sticks[stick * 2], s.sticks[stick * 2 + 1],
                   (s.pressed & k_stick_clicks[stick]) != 0);
    }
    draw_pressures(p, s);
}

keyboard_window::~keyboard_window() {
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
    }
}

bool keyboard_window::open(const std::string& title, std::string& error) {
    // No flags, so the window cannot be resized and the picture's fixed coordinates keep fitting.
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               k_view_width, k_view_height, 0);
    if (window_ == nullptr) {
        error = std::string("cannot open the keyboard window: ") + SDL_GetError();
        return false;
    }
    SDL_SysWMinfo info;
    // SDL reads this version to know the layout of `info`, so it must be filled in before the
    // query.
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    // A failed query or another video driver leaves connection_ empty, and open still succeeds.
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        connection_ = ConnectionNumber(info.info.x11.display);
    }
#endif
    return true;
}

// SDL numbers its windows from 1, so the 0 given before open matches no window.
Uint32 keyboard_window::id() const {
    return window_ != nullptr ? SDL_GetWindowID(window_) : 0;
}

void keyboard_window::show(const key_table& keys, const pad_picture_state& s, bool force) {
    // shown_ is empty until the first picture, so the first call draws. The key table is not
    // compared: after a change of keys alone, `force` is needed.
    if (window_ == nullptr || (shown_ && *shown_ == s && !force)) {
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    // Returns without setting shown_, so the next call with this state tries again.
    if (surface == nullptr) {
        return;
    }
    draw_pad_picture(surface, keys, s);
    SDL_UpdateWindowSurface(window_);
    shown_ = s;
}

} // namespace pademu_input
