// morvane: shows which buttons of the pad on port 0 are held, over a picture of the pad.
#include "viewer_parts.h"

#include "quorin.h"

#include "SDL.h"
#include "SDL_image.h"

#include <stdio.h>
#include <stdlib.h>

int main(int, char**) {
    set_render_defaults();
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
        return 255;
    }
    // Without a display SDL quietly takes a driver that draws into memory only.
    char driver[32];
    if (SDL_VideoDriverName(driver, sizeof driver) != nullptr &&
        shows_nowhere_unasked(driver, getenv("SDL_VIDEODRIVER"))) {
        fprintf(stderr, "%s\n", NO_DISPLAY_MESSAGE);
    }

    SDL_Surface* picture = load_picture(PICTURE_FILE);
    if (picture == nullptr) {
        // Without the picture there is no window size and nothing to draw on.
        SDL_Quit();
        return 255;
    }

    // Loaded once and kept to the very end. Static storage keeps them reachable after main
    // returns, so a leak check at exit tells them from pictures really lost.
    static button_overlay overlays[OVERLAY_COUNT];
    load_overlays(overlays);

    SDL_WM_SetCaption("Morvane", "showimage");

    const video_mode mode = choose_video_mode(
        SDL_VideoModeOK(picture->w, picture->h, 32, SDL_SWSURFACE), picture->format->BytesPerPixel);
    SDL_Surface* screen = SDL_SetVideoMode(picture->w, picture->h, mode.depth, mode.flags);
    if (screen == nullptr) {
        fprintf(stderr, "Couldn't set %dx%dx%d video mode: %s\n", picture->w, picture->h,
                mode.depth, SDL_GetError());
    } else {
        SDL_Palette* palette = picture->format->palette;
        if (palette != nullptr) {
            SDL_SetColors(screen, palette->colors, 0, palette->ncolors);
        }
        if (needs_backdrop(picture->flags)) {
            draw_background(screen);
        }
        SDL_UpperBlit(picture, nullptr, screen, nullptr);
        SDL_UpdateRect(screen, 0, 0, 0, 0);
    }

    quorin_initialize();
    print_stats();

    bool done = false;
    button_word last_buttons = 0; // the bare picture on screen
    Uint8 pressure_bytes[12];
    SDL_Event event;
    while (!done) {
        quorin_update();
        // One event per pass, and no pad query in it: a burst of events drains at full speed.
        if (SDL_PollEvent(&event) != 0) {
            if (event_ends_viewer(event)) {
                done = true;
            }
            continue;
        }
        const button_word word =
            quorin_get_joypad_buttons(0, pressure_bytes, JOYPAD_PRESSURE_BYTES);
        if (word == last_buttons) {
            SDL_Delay(10);
            continue;
        }
        if (screen != nullptr) {
            SDL_UpperBlit(picture, nullptr, screen, nullptr);
        }
        last_buttons = word;
        // The frame is still finished, so the last one shows both buttons lit.
        if ((word & QUIT_BUTTONS) == QUIT_BUTTONS) {
            done = true;
        }
        if (screen != nullptr) {
            draw_overlays(screen, overlays, word);
            SDL_UpdateRect(screen, 0, 0, 0, 0);
        }
    }

    SDL_FreeSurface(picture);
    quorin_shutdown();
    SDL_Quit();
    return 0;
}
