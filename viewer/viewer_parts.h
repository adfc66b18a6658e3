// The pieces of the morvane viewer that need no window: main in morvane.cpp calls them in
// the order of its start-up and loop, and the tests call them on their own.
#ifndef MORVANE_VIEWER_PARTS_H
#define MORVANE_VIEWER_PARTS_H

#include "SDL.h"
#include "quorin.h"

// Button word of port 0, as quorin_get_joypad_buttons returns it.
typedef Uint32 button_word;

const int OVERLAY_COUNT = 16;

// Select and Start held together end the viewer.
const button_word QUIT_BUTTONS = JOYPAD_BUTTON_SELECT | JOYPAD_BUTTON_START;

const char* const PICTURE_FILE = "clear-black.jpg";

// One button's picture and where it goes on the display. image is null when its file did
// not load; w and h are then left at 0.
struct button_overlay {
    SDL_Rect rect;
    SDL_Surface* image;
};

// File of each overlay, in table order (the order of loading and of drawing). Entries that
// share a file each load it for themselves.
extern const char* const overlay_files[OVERLAY_COUNT];

// An SDL 2 setting, given through the environment (sdl12-compat runs the viewer on SDL 2).
struct sdl_setting {
    const char* name;
    const char* value;
};

const int RENDER_DEFAULT_COUNT = 2;

// The renderer the viewer starts SDL with unless the environment says otherwise.
extern const sdl_setting render_defaults[RENDER_DEFAULT_COUNT];

// Puts each of render_defaults into the environment where it is not set already. Must run
// before SDL_Init.
void set_render_defaults();

// Written to stderr when SDL's video driver shows the window nowhere and the user did not
// ask for that driver.
extern const char* const NO_DISPLAY_MESSAGE;

// True when the video driver named `driver` (SDL_VideoDriverName) shows nothing on a screen
// and `requested` (SDL_VIDEODRIVER, null when unset) did not ask for a driver.
bool shows_nowhere_unasked(const char* driver, const char* requested);

// The depth and flags to ask SDL_SetVideoMode for.
struct video_mode {
    int depth;
    Uint32 flags;
};

// mode_ok_depth: what SDL_VideoModeOK answered for 32 bits and flags 0;
// bytes_per_pixel: the pad picture's. An 8-bit display gets a hardware palette.
video_mode choose_video_mode(int mode_ok_depth, int bytes_per_pixel);

// True when the picture has transparent parts, so the checkerboard must lie beneath it.
bool needs_backdrop(Uint32 picture_flags);

// True for the events that end the viewer: release of Tab, Escape or Space, any mouse-button
// press, a quit request.
bool event_ends_viewer(const SDL_Event& event);

// IMG_Load of `file`, or null after "Couldn't load FILE: WHY" on stderr. A file that is not
// a regular file (a FIFO, a device, a folder) does not load.
SDL_Surface* load_picture(const char* file);

// Loads every overlay's file in table order with load_picture, then sets every entry's
// position.
void load_overlays(button_overlay overlays[OVERLAY_COUNT]);

// The entries that `word` draws, in drawing order, into `entries`; returns their number.
// Entries without a picture are left out.
int overlays_to_draw(const button_overlay overlays[OVERLAY_COUNT], button_word word,
                     int entries[OVERLAY_COUNT]);

// Blits the overlays that `word` draws onto `screen`; does not update the screen.
void draw_overlays(SDL_Surface* screen, const button_overlay overlays[OVERLAY_COUNT],
                   button_word word);

// Paints the whole surface with an 8x8 checkerboard of two greys. Writes the pixels
// directly (no lock); a pixel size outside 1 to 4 leaves the surface as it was.
void draw_background(SDL_Surface* screen);

// Writes the pad report to stdout. Needs quorin_initialize to have run.
void print_stats();

#endif
