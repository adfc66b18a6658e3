#include "keyboard_view.h"

#include "glyphs.h"
#include "pad_buttons.h"

#include <vector>

namespace pademu_input {
namespace {

const int k_scale = 2;
const int k_advance = (k_glyph_width + 1) * k_scale;
const int k_margin = 8;
const int k_row_height = 21;
const int k_first_row = k_margin + k_row_height + 6;
const int k_key_column = k_margin + 10 * k_advance;

Uint32 colour(SDL_Surface* surface, Uint32 rgb) {
    return SDL_MapRGB(surface->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                      static_cast<Uint8>(rgb));
}

// Text from (x, y), cut where it would pass `right`.
void draw_text(SDL_Surface* surface, const std::string& text, int x, int y, int right,
               Uint32 pixel) {
    std::vector<SDL_Rect> dots;
    for (char c : text) {
        if (x + k_glyph_width * k_scale > right) {
            break;
        }
        const auto rows = glyph(c);
        for (int r = 0; r < k_glyph_height; ++r) {
            for (int col = 0; col < k_glyph_width; ++col) {
                if ((rows[r] >> (k_glyph_width - 1 - col) & 1) != 0) {
                    dots.push_back({x + col * k_scale, y + r * k_scale, k_scale, k_scale});
                }
            }
        }
        x += k_advance;
    }
    SDL_FillRects(surface, dots.data(), static_cast<int>(dots.size()), pixel);
}

} // namespace

SDL_Rect view_row(int index) {
    return {k_margin / 2, k_first_row + index * k_row_height, k_view_width - k_margin,
            k_row_height - 2};
}

void draw_keyboard_view(SDL_Surface* surface, const key_table& keys, uint16_t held,
                        const std::string& heading) {
    SDL_FillRect(surface, nullptr, colour(surface, k_view_background));
    const Uint32 text = colour(surface, k_view_text);
    const int text_drop = (k_row_height - 2 - k_glyph_height * k_scale) / 2;
    draw_text(surface, heading, k_margin, k_margin + text_drop, k_view_width - k_margin, text);
    for (int i = 0; i < 16; ++i) {
        const uint16_t bit = k_window_order[i];
        SDL_Rect row = view_row(i);
        if ((held & bit) != 0) {
            SDL_FillRect(surface, &row, colour(surface, k_view_held));
        }
        std::string names;
        for (const key_binding& k : keys) {
            if (k.button == bit) {
                names += names.empty() ? "" : ", ";
                names += SDL_GetKeyName(k.key);
            }
        }
        draw_text(surface, button_name(bit), k_margin, row.y + text_drop, k_key_column, text);
        draw_text(surface, names, k_key_column, row.y + text_drop, k_view_width - k_margin, text);
    }
}

keyboard_window::~keyboard_window() {
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
    }
}

bool keyboard_window::open(const std::string& title, std::string& error) {
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               k_view_width, k_view_height, 0);
    if (window_ == nullptr) {
        error = std::string("cannot open the keyboard window: ") + SDL_GetError();
        return false;
    }
    return true;
}

Uint32 keyboard_window::id() const {
    return window_ != nullptr ? SDL_GetWindowID(window_) : 0;
}

void keyboard_window::show(const key_table& keys, uint16_t held, const std::string& heading,
                           bool force) {
    if (window_ == nullptr || (shown_ && held == shown_held_ && !force)) {
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        return;
    }
    draw_keyboard_view(surface, keys, held, heading);
    SDL_UpdateWindowSurface(window_);
    shown_ = true;
    shown_held_ = held;
}

} // namespace pademu_input
