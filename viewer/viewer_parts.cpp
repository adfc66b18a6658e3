#include "viewer_parts.h"

#include "checkerboard.h"
#include "quorin.h"

#include "SDL_image.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

const char* const overlay_files[OVERLAY_COUNT] = {
    "RightArrow.png",    "LeftArrow.png",     "UpArrow.png",      "DownArrow.png",
    "actionButton.png",  "actionButton.png",  "actionButton.png", "actionButton.png",
    "topButton.jpg",     "topButton.jpg",     "DownArrowBig.png", "DownArrowBig.png",
    "ControlButton.jpg", "ControlButton.jpg", "UpArrowBig.png",   "UpArrowBig.png",
};

namespace {

struct overlay_place {
    Sint16 x;
    Sint16 y;
    button_word bit;
};

// Same order as overlay_files: d-pad, the four action buttons, shoulders, triggers,
// select/start, the two stick clicks.
const overlay_place k_places[OVERLAY_COUNT] = {
    {104, 341, 0x2000}, {64, 342, 0x8000},  {87, 318, 0x1000},  {87, 358, 0x4000},
    {302, 303, 0x0010}, {332, 332, 0x0020}, {302, 360, 0x0040}, {271, 332, 0x0080},
    {73, 257, 0x0004},  {292, 257, 0x0008}, {85, 220, 0x0001},  {305, 220, 0x0002},
    {160, 339, 0x0100}, {226, 339, 0x0800}, {140, 445, 0x0200}, {250, 445, 0x0400},
};

const char* state_name(int32_t state) {
    switch (state) {
    case JOYPAD_STATUS_NOT_CONNECTED:
        return "Not connected";
    case JOYPAD_STATUS_READY:
        return "Ready";
    case JOYPAD_STATUS_BUSY:
        return "Busy";
    case JOYPAD_STATUS_ERROR:
        return "Error";
    default:
        return nullptr;
    }
}

const char* type_name(int32_t type) {
    switch (type) {
    case JOYPAD_TYPE_NEJICON:
        return "Nejicon";
    case JOYPAD_TYPE_DIGITAL:
        return "Digital";
    case JOYPAD_TYPE_ANALOG:
        return "Analog";
    case JOYPAD_TYPE_DUALSHOCK:
        return "Dual shock";
    default:
        return nullptr;
    }
}

const char* pressure_name(int supported) {
    switch (supported) {
    case 0:
        return "Doesn't support pressure sensitivity";
    case 1:
        return "Supports pressure sensitivity";
    default:
        return nullptr;
    }
}

void print_port_line(int32_t port, const char* text) {
    if (text != nullptr) {
        printf("Joystick %d: %s\n", static_cast<int>(port), text);
    }
}

} // namespace

video_mode choose_video_mode(int mode_ok_depth, int bytes_per_pixel) {
    int depth = mode_ok_depth;
    if (depth == 0) {
        // No mode of that size at any depth: ask for one that fits the picture anyway.
        depth = bytes_per_pixel < 2 ? 8 : 32;
    } else if (bytes_per_pixel >= 2 && depth == 8) {
        // A true-colour picture would lose its colours on a palette display.
        depth = 32;
    }
    return video_mode{depth, depth == 8 ? Uint32{SDL_HWPALETTE} : Uint32{SDL_SWSURFACE}};
}

bool needs_backdrop(Uint32 picture_flags) {
    return (picture_flags & (SDL_SRCCOLORKEY | SDL_SRCALPHA)) != 0;
}

bool event_ends_viewer(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYUP:
        return event.key.keysym.sym == SDLK_TAB || event.key.keysym.sym == SDLK_ESCAPE ||
               event.key.keysym.sym == SDLK_SPACE;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_QUIT:
        return true;
    default:
        return false;
    }
}

void load_overlays(button_overlay overlays[OVERLAY_COUNT]) {
    for (int i = 0; i < OVERLAY_COUNT; ++i) {
        overlays[i] = button_overlay{{0, 0, 0, 0}, IMG_Load(overlay_files[i])};
        if (overlays[i].image == nullptr) {
            fprintf(stderr, "Couldn't load %s: %s\n", overlay_files[i], SDL_GetError());
            continue;
        }
        overlays[i].rect.w = static_cast<Uint16>(overlays[i].image->w);
        overlays[i].rect.h = static_cast<Uint16>(overlays[i].image->h);
    }
    for (int i = 0; i < OVERLAY_COUNT; ++i) {
        overlays[i].rect.x = k_places[i].x;
        overlays[i].rect.y = k_places[i].y;
    }
}

int overlays_to_draw(const button_overlay overlays[OVERLAY_COUNT], button_word word,
                     int entries[OVERLAY_COUNT]) {
    int count = 0;
    for (int i = 0; i < OVERLAY_COUNT; ++i) {
        if ((word & k_places[i].bit) != 0 && overlays[i].image != nullptr) {
            entries[count++] = i;
        }
    }
    return count;
}

void draw_overlays(SDL_Surface* screen, const button_overlay overlays[OVERLAY_COUNT],
                   button_word word) {
    int entries[OVERLAY_COUNT];
    const int count = overlays_to_draw(overlays, word, entries);
    for (int k = 0; k < count; ++k) {
        const button_overlay& overlay = overlays[entries[k]];
        // The blit writes its clipped rectangle back; keep the table's own intact.
        SDL_Rect where = overlay.rect;
        SDL_UpperBlit(overlay.image, nullptr, screen, &where);
    }
}

void draw_background(SDL_Surface* screen) {
    const Uint32 colours[2] = {SDL_MapRGB(screen->format, 102, 102, 102),
                               SDL_MapRGB(screen->format, 153, 153, 153)};
    fill_checkerboard(static_cast<Uint8*>(screen->pixels), screen->w, screen->h, screen->pitch,
                      screen->format->BytesPerPixel, colours);
}

void print_stats() {
    const int32_t count = quorin_num_supported_joypads();
    // The library serves only its own ports, whatever the driver counts.
    const int32_t ports = count < JOYPAD_MAX_PORTS ? count : JOYPAD_MAX_PORTS;

    printf("Total joypads: %d\n", static_cast<int>(count));
    for (int32_t port = 0; port < ports; ++port) {
        print_port_line(port, state_name(quorin_get_joypad_status(port)));
    }
    printf("\n");
    for (int32_t port = 0; port < ports; ++port) {
        print_port_line(port, type_name(quorin_get_joypad_type(port)));
    }
    printf("\n");
    for (int32_t port = 0; port < ports; ++port) {
        print_port_line(port, pressure_name(quorin_joypad_supports_pressure(port)));
    }
    printf("\n");
    for (int32_t port = 0; port < ports; ++port) {
        printf("Joystick %d num actuators: %d\n", static_cast<int>(port),
               quorin_get_joypad_num_actuators(port));
    }
    printf("\n");
}
