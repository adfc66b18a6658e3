#include "viewer_parts.h"

#include "checkerboard.h"
#include "quorin.h"

#include "SDL_image.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

const char* const overlay_files[OVERLAY_COUNT] = {
    "RightArrow.png",    "LeftArrow.png",     "UpArrow.png",      "DownArrow.png",
    "actionButton.png",  "actionButton.png",  "actionButton.png", "actionButton.png",
    "topButton.jpg",     "topButton.jpg",     "DownArrowBig.png", "DownArrowBig.png",
    "ControlButton.jpg", "ControlButton.jpg", "UpArrowBig.png",   "UpArrowBig.png",
};

// sdl12-compat shows the screen through an SDL 2 renderer, which on a plain X server is
// OpenGL on Mesa's llvmpipe: each full update costs about twice what the software renderer
// on X11's shared-memory framebuffer costs, for the same pixels, and may wait for a vertical
// blank. The software renderer alone is not enough: SDL 2 then draws its surface through an
// accelerated renderer again, unless framebuffer acceleration is off too.
const sdl_setting render_defaults[RENDER_DEFAULT_COUNT] = {
    {"SDL_RENDER_DRIVER", "software"},
    {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
};

const char* const NO_DISPLAY_MESSAGE =
    "No display: the window is shown nowhere. Set DISPLAY to a running X server, or start one "
    "(scripts/demo in the source tree starts a virtual one).";

namespace {

// SDL's video drivers that draw into memory only.
const char* const k_screenless_drivers[] = {"offscreen", "dummy"};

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

void set_render_defaults() {
    for (const sdl_setting& setting : render_defaults) {
        // 0: a value the user has set wins.
        setenv(setting.name, setting.value, 0);
    }
}

bool shows_nowhere_unasked(const char* driver, const char* requested) {
    if (requested != nullptr && *requested != '\0') {
        return false;
    }
    for (const char* screenless : k_screenless_drivers) {
        if (strcmp(driver, screenless) == 0) {
            return true;
        }
    }
    return false;
}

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

SDL_Surface* load_picture(const char* file) {
    // Opening a FIFO waits for a writer, for ever; a missing file is left to IMG_Load, which
    // says so in its own words.
    struct stat status;
    const bool regular_or_missing = stat(file, &status) != 0 || S_ISREG(status.st_mode);
    SDL_Surface* picture = regular_or_missing ? IMG_Load(file) : nullptr;
    if (picture == nullptr) {
        fprintf(stderr, "Couldn't load %s: %s\n", file,
                regular_or_missing ? SDL_GetError() : "not a regular file");
    }
    return picture;
}

void load_overlays(button_overlay overlays[OVERLAY_COUNT]) {
    for (int i = 0; i < OVERLAY_COUNT; ++i) {
        overlays[i] = button_overlay{{0, 0, 0, 0}, load_picture(overlay_files[i])};
        if (overlays[i].image == nullptr) {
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
