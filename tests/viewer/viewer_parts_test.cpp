// The viewer's window-free pieces: depth choice, event rule, overlay selection and loading,
// and the checkerboard on hand-built surfaces.
#include "viewer_parts.h"

#include <gtest/gtest.h>

#include "SDL.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

// The table covers each pairing of five answers with four picture sizes. An answer of 16 or more
// is taken as the depth. With 0 or 8, a one-byte picture gets 8 and a deeper one gets 32, so a
// 3-byte picture is not squeezed into a palette.
TEST(VideoMode, DepthAndFlagsFollowModeCheckAndPictureSize) {
    struct row {
        int mode_ok;
        int bytes_per_pixel;
        int depth;
    };
    // Columns: what SDL_VideoModeOK said for 32 bits, the picture's bytes per pixel, depth.
    const row rows[] = {
        {0, 1, 8},   {0, 2, 32},  {0, 3, 32},  {0, 4, 32},  {8, 1, 8},   {8, 2, 32},  {8, 3, 32},
        {8, 4, 32},  {16, 1, 16}, {16, 2, 16}, {16, 3, 16}, {16, 4, 16}, {24, 1, 24}, {24, 2, 24},
        {24, 3, 24}, {24, 4, 24}, {32, 1, 32}, {32, 2, 32}, {32, 3, 32}, {32, 4, 32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("mode ok " + std::to_string(r.mode_ok) + ", bytes per pixel " +
                     std::to_string(r.bytes_per_pixel));
        const video_mode mode = choose_video_mode(r.mode_ok, r.bytes_per_pixel);
        EXPECT_EQ(mode.depth, r.depth);
        // The flag goes with the chosen depth, not with the picture: a one-byte picture shown at
        // depth 16 gets none.
        EXPECT_EQ(mode.flags, r.depth == 8 ? Uint32{0x20000000} : Uint32{0});
    }
}

// Either flag is enough by itself, and the last row shows that other surface flags do not bring
// the backdrop in.
TEST(Backdrop, DrawnOnlyUnderColourKeyOrSurfaceAlpha) {
    const struct {
        Uint32 flags;
        bool drawn;
    } rows[] = {
        {0, false},
        {SDL_SRCCOLORKEY, true},
        {SDL_SRCALPHA, true},
        {SDL_SRCCOLORKEY | SDL_SRCALPHA | SDL_PREALLOC, true},
        {SDL_HWSURFACE | SDL_RLEACCEL | SDL_PREALLOC | SDL_HWACCEL, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(needs_backdrop(r.flags), r.drawn) << std::hex << "flags 0x" << r.flags;
    }
}

// Builds a key event as SDL would deliver it, with the state matching the type. The union is
// cleared first, so a rule that looks at a field not set here reads zero and not leftover stack
// bytes.
SDL_Event key_event(Uint8 type, SDLKey sym) {
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    return event;
}

SDL_Event mouse_event(Uint8 type, Uint8 button) {
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = type;
    // Motion and button events are different members of the union, so the position goes into the
    // one that fits the type. The button argument is ignored for motion.
    if (type == SDL_MOUSEMOTION) {
        event.motion.type = type;
        event.motion.x = 40;
        event.motion.y = 30;
    } else {
        event.button.type = type;
        event.button.button = button;
        event.button.x = 40;
        event.button.y = 30;
    }
    return event;
}

// For events told apart by type alone; all else stays zero.
SDL_Event plain_event(Uint8 type) {
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = type;
    return event;
}

// Keys and mouse buttons follow opposite rules: a key ends the viewer when released, a button when
// pressed. Both directions are listed for each of them, so a rule that mixes them up fails. SDL
// 1.2 reports the wheel as a button press, so it ends the viewer too.
TEST(Events, ReleasesOfTabEscapeSpaceMousePressesAndQuitEndTheViewer) {
    const struct {
        const char* what;
        SDL_Event event;
        bool ends;
    } rows[] = {
        {"release Tab", key_event(SDL_KEYUP, SDLK_TAB), true},
        {"release Escape", key_event(SDL_KEYUP, SDLK_ESCAPE), true},
        {"release Space", key_event(SDL_KEYUP, SDLK_SPACE), true},
        {"press Tab", key_event(SDL_KEYDOWN, SDLK_TAB), false},
        {"press Escape", key_event(SDL_KEYDOWN, SDLK_ESCAPE), false},
        {"press Space", key_event(SDL_KEYDOWN, SDLK_SPACE), false},
        {"release Return", key_event(SDL_KEYUP, SDLK_RETURN), false},
        {"release q", key_event(SDL_KEYUP, SDLK_q), false},
        {"release Backspace", key_event(SDL_KEYUP, SDLK_BACKSPACE), false},
        {"press left button", mouse_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), true},
        {"press right button", mouse_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), true},
        {"wheel down", mouse_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN), true},
        {"release left button", mouse_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT), false},
        {"mouse motion", mouse_event(SDL_MOUSEMOTION, 0), false},
        {"quit request", plain_event(SDL_QUIT), true},
        {"exposure", plain_event(SDL_VIDEOEXPOSE), false},
        {"focus change", plain_event(SDL_ACTIVEEVENT), false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(event_ends_viewer(r.event), r.ends) << r.what;
    }
}

// Stand-ins for loaded pictures: overlays_to_draw only tells loaded from not loaded.
struct fake_overlays {
    // Never filled in: only their addresses are used, as non-null image pointers. The table points
    // into this same object, so a copy would still point at the surfaces of the first one.
    SDL_Surface surfaces[OVERLAY_COUNT];
    button_overlay table[OVERLAY_COUNT];

    explicit fake_overlays(const std::vector<int>& not_loaded) {
        for (int i = 0; i < OVERLAY_COUNT; ++i) {
            table[i] = button_overlay{{0, 0, 0, 0}, &surfaces[i]};
        }
        // The numbers are table indices and must lie below OVERLAY_COUNT, as nothing checks them.
        for (int i : not_loaded) {
            table[i].image = nullptr;
        }
    }
};

std::vector<int> drawn(const fake_overlays& overlays, button_word word) {
    int entries[OVERLAY_COUNT];
    const int count = overlays_to_draw(overlays.table, word, entries);
    // Only the first count entries were written; the rest of the array is uninitialised and must
    // not be read.
    return std::vector<int>(entries, entries + count);
}

// Just the low 16 bits of the word are buttons. 0x0900 has bits 8 and 11 set and gives entries 12
// and 13, with the high half clear or full. A failed load drops its own entry and leaves the order
// of the others alone.
TEST(Overlays, WordDrawsEntriesInTableOrder) {
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const struct {
        const char* what;
        button_word word;
        std::vector<int> not_loaded;
        std::vector<int> entries;
    } rows[] = {
        {"no button", 0x00000000, {}, {}},
        {"every button", 0x0000FFFF, {}, all},
        {"only the high half", 0xFFFF0000, {}, {}},
        {"select and start", 0x00000900, {}, {12, 13}},
        {"high half does not hide buttons", 0xFFFF0900, {}, {12, 13}},
        // Bits 0, 13 and 15: table order, not bit order.
        {"left trigger, right and left", 0x0000A001, {}, {0, 1, 10}},
        {"failed loads are skipped",
         0x0000FFFF,
         {5, 12},
         {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(drawn(fake_overlays(r.not_loaded), r.word), r.entries) << r.what;
    }
}

// One entry for each bit, and 16 different entries in the set, together prove that no two buttons
// share an overlay. The table test above would miss two swapped bits, and so would this one unless
// they collide.
TEST(Overlays, EachButtonBitLightsOneEntryOfItsOwn) {
    const fake_overlays overlays({});
    std::set<int> lit;
    for (int bit = 0; bit < 16; ++bit) {
        const std::vector<int> entries = drawn(overlays, button_word{1} << bit);
        // Must be an ASSERT, since the next line reads entries[0], which an empty result does not
        // have.
        ASSERT_EQ(entries.size(), 1u) << "bit " << bit;
        lit.insert(entries[0]);
    }
    EXPECT_EQ(lit.size(), 16u);
}

// Makes a fresh directory the working one for the test's lifetime, so that the viewer's
// relative file names resolve there.
class in_scratch_directory {
  public:
    // The old directory is saved in the initialiser list, before the body changes it.
    in_scratch_directory() : previous_(std::filesystem::current_path()) {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/morvane-test-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path_ = name;
        std::filesystem::current_path(path_);
    }
    ~in_scratch_directory() {
        // Steps back out before deleting, so that the process is never left in a directory that is
        // gone and later tests find their usual one.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Returns void because the ASSERT macros leave the function with a plain return. A failure here is
// recorded but does not stop the calling test.
void write_picture(const char* name, int w, int h) {
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    // IMG_Load goes by the content, so a BMP under a .png or .jpg name loads.
    ASSERT_EQ(SDL_SaveBMP(surface, name), 0) << SDL_GetError();
    SDL_FreeSurface(surface);
}

// Different sizes let the test tell from an entry's rectangle which file was loaded into it, and
// the two missing files show that a failed load does not stop the entries after it.
TEST(Overlays, LoadGivesEveryEntryItsOwnPictureAndEveryEntryItsPlace) {
    in_scratch_directory scratch;
    // Every file but LeftArrow.png and topButton.jpg (two entries), each its own size.
    const struct {
        const char* file;
        int w, h;
    } files[] = {
        {"RightArrow.png", 23, 17},   {"UpArrow.png", 17, 23},      {"DownArrow.png", 18, 24},
        {"actionButton.png", 34, 33}, {"DownArrowBig.png", 29, 37}, {"ControlButton.jpg", 33, 16},
        {"UpArrowBig.png", 29, 28},
    };
    for (const auto& f : files) {
        write_picture(f.file, f.w, f.h);
    }

    button_overlay overlays[OVERLAY_COUNT];
    testing::internal::CaptureStderr();
    load_overlays(overlays);
    const std::string errors = testing::internal::GetCapturedStderr();

    // One message for each failed entry, in table order. topButton.jpg comes twice because two
    // entries name it and each one tries its own load.
    const std::string failed[] = {"LeftArrow.png", "topButton.jpg", "topButton.jpg"};
    size_t at = 0;
    for (const std::string& file : failed) {
        // Only the start of the message is fixed; the reason after the colon comes from the
        // library and is not compared.
        const std::string head = "Couldn't load " + file + ": ";
        ASSERT_EQ(errors.compare(at, head.size(), head), 0) << errors;
        // Moves to the start of the next message. A missing line end stops the test before npos
        // can be used as a position.
        at = errors.find('\n', at);
        ASSERT_NE(at, std::string::npos);
        ++at;
    }
    // Nothing may follow the third message, so an error for a file that does exist is caught here.
    EXPECT_EQ(at, errors.size()) << errors;

    std::set<SDL_Surface*> surfaces;
    for (int i = 0; i < OVERLAY_COUNT; ++i) {
        SCOPED_TRACE(std::string("entry ") + std::to_string(i) + " " + overlay_files[i]);
        const button_overlay& o = overlays[i];
        // A width still 0 after the search marks an entry whose file was not written. The same
        // zeros are then the expected size of its rectangle.
        int w = 0;
        int h = 0;
        for (const auto& f : files) {
            if (strcmp(f.file, overlay_files[i]) == 0) {
                w = f.w;
                h = f.h;
            }
        }
        if (w == 0) {
            EXPECT_EQ(o.image, nullptr);
        } else {
            ASSERT_NE(o.image, nullptr);
            // insert gives false for a pointer seen before. Entries that name the same file must
            // still hold separate surfaces, or the loop at the end would free one twice.
            EXPECT_TRUE(surfaces.insert(o.image).second) << "surface shared with another entry";
        }
        EXPECT_EQ(o.rect.w, w);
        EXPECT_EQ(o.rect.h, h);
    }
    // Entries without a picture still get their place.
    EXPECT_EQ(overlays[1].rect.x, 64);
    EXPECT_EQ(overlays[1].rect.y, 342);
    EXPECT_EQ(overlays[9].rect.x, 292);
    EXPECT_EQ(overlays[9].rect.y, 257);

    for (button_overlay& o : overlays) {
        // Entries that failed to load hold null, which SDL_FreeSurface ignores.
        SDL_FreeSurface(o.image);
    }
}

// A surface built by hand, so that any pixel size, pitch and mapping can be had. The
// formats map the two greys to values whose bytes all differ, to expose byte order.
struct test_surface {
    // The surface points to the format, the format to the palette, the palette to the colours, and
    // the pixels to the vector, all inside this object. It must therefore stay where it was built,
    // never copied, and the vector must not grow.
    SDL_Color colours[8];
    SDL_Palette palette;
    SDL_PixelFormat format;
    SDL_Surface surface;
    std::vector<Uint8> bytes;

    test_surface(int pixel_size, int w, int h, int pitch) {
        memset(&format, 0, sizeof format);
        memset(&surface, 0, sizeof surface);
        if (pixel_size == 1) {
            // Greys near 102 and 153 at indices 3 and 6 among far-off blues.
            for (SDL_Color& c : colours) {
                c = SDL_Color{0, 0, 255, 0};
            }
            // Neither grey is in the palette exactly, so the nearest match decides: 102 is 2 away
            // from index 3 on each channel, and 153 is 3 away from index 6.
            colours[3] = SDL_Color{100, 100, 100, 0};
            colours[6] = SDL_Color{150, 150, 150, 0};
            palette = SDL_Palette{8, colours};
            format.palette = &palette;
            format.BitsPerPixel = 8;
            format.Rloss = format.Gloss = format.Bloss = format.Aloss = 8;
        } else if (pixel_size == 2) {
            // 5-6-5
            format.BitsPerPixel = 16;
            // A loss is 8 minus the channel's bits, so 5 bits lose 3 and 6 bits lose 2. Alpha has
            // no bits and loses all 8.
            format.Rloss = 3, format.Gloss = 2, format.Bloss = 3, format.Aloss = 8;
            format.Rshift = 11, format.Gshift = 5;
            format.Rmask = 0xF800, format.Gmask = 0x07E0, format.Bmask = 0x001F;
        } else {
            // Red 8 bits at 0, green 7 at 8, blue 6 at 16; alpha in byte 3 when there is one.
            format.BitsPerPixel = static_cast<Uint8>(pixel_size == 3 ? 24 : 32);
            // Uneven widths give each channel its own value for the same grey: 0x66 stays 0x66 in
            // red, becomes 0x33 in green and 0x19 in blue.
            format.Gloss = 1, format.Bloss = 2;
            format.Gshift = 8, format.Bshift = 16;
            format.Rmask = 0xFF, format.Gmask = 0x7F00, format.Bmask = 0x3F0000;
            if (pixel_size == 3) {
                format.Aloss = 8;
            } else {
                format.Ashift = 24;
                format.Amask = 0xFF000000;
            }
        }
        // Stores the size as asked, even 0 or 5, which took the branch above with 32 bits. That is
        // how the unsupported rows reach draw_background.
        format.BytesPerPixel = static_cast<Uint8>(pixel_size);
        // A surface of no height still gets one row, and 16 bytes follow the last row to show an
        // overrun. The 4-byte case with pitch 45 has 45 * 10 + 16 = 466 bytes.
        bytes.assign(static_cast<size_t>(pitch) * (h > 0 ? h : 1) + 16, 0xA5);
        surface.flags = SDL_SWSURFACE;
        surface.format = &format;
        surface.w = w;
        surface.h = h;
        surface.pitch = static_cast<Uint16>(pitch);
        surface.pixels = bytes.data();
    }
};

// The bytes of the dark and the light grey in each test format, lowest address first.
std::vector<Uint8> grey_bytes(int pixel_size, bool light) {
    switch (pixel_size) {
    case 1:
        return {static_cast<Uint8>(light ? 6 : 3)};
    case 2: {
        // Dark is 102: 12 in five bits and 25 in six, so 12 << 11 | 25 << 5 | 12 = 0x632C. Light
        // is 153, with 19 and 38, which gives 0x9CD3. Copying the value with memcpy leaves the
        // bytes in host order.
        const Uint16 v = light ? 0x9CD3 : 0x632C;
        std::vector<Uint8> b(2);
        memcpy(b.data(), &v, 2);
        return b;
    }
    case 3:
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
        // The 3-byte value for dark is 0x193366, so the low byte 0x66 comes first here and last in
        // the other branch.
        return light ? std::vector<Uint8>{0x99, 0x4C, 0x26} : std::vector<Uint8>{0x66, 0x33, 0x19};
#else
        return light ? std::vector<Uint8>{0x26, 0x4C, 0x99} : std::vector<Uint8>{0x19, 0x33, 0x66};
#endif
    default: {
        // The same three channels as with 3 bytes, with the alpha byte full.
        const Uint32 v = light ? 0xFF264C99 : 0xFF193366;
        std::vector<Uint8> b(4);
        memcpy(b.data(), &v, 4);
        return b;
    }
    }
}

// The same squares as the raw pixel loop must give, but reached through a surface, so the mapping
// of the two greys to its format is tested as well. Most padded pitches are odd, which puts some
// rows at unaligned addresses.
TEST(Backdrop, PaintsEightByEightSquaresAndNothingElse) {
    const struct {
        const char* what;
        int pixel_size, w, h, pitch;
        bool painted;
    } rows[] = {
        {"16x16, 4 bytes", 4, 16, 16, 64, true},
        {"10x10 cut, 1 byte, padded rows", 1, 10, 10, 10 + 5, true},
        {"10x10 cut, 2 bytes, padded rows", 2, 10, 10, 20 + 5, true},
        {"10x10 cut, 3 bytes, padded rows", 3, 10, 10, 30 + 5, true},
        {"10x10 cut, 4 bytes, padded rows", 4, 10, 10, 40 + 5, true},
        {"3 bytes, 24 wide, 3 high", 3, 24, 3, 72, true},
        {"pixel size 0", 0, 8, 8, 32, false},
        {"pixel size 5", 5, 8, 8, 40, false},
        {"0 wide", 4, 0, 8, 32, false},
        {"0 high", 4, 8, 0, 32, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        test_surface s(r.pixel_size, r.w, r.h, r.pitch);
        draw_background(&s.surface);

        // Starts as all filler and is painted only where pixels belong. For the rejected sizes it
        // stays that way, so a single changed byte fails.
        std::vector<Uint8> expected(s.bytes.size(), 0xA5);
        if (r.painted) {
            for (int y = 0; y < r.h; ++y) {
                for (int x = 0; x < r.w; ++x) {
                    // Dark where the square's column and row are both even or both odd.
                    const bool light = (x / 8 + y / 8) % 2 == 1;
                    const std::vector<Uint8> grey = grey_bytes(r.pixel_size, light);
                    memcpy(&expected[static_cast<size_t>(y * r.pitch + x * r.pixel_size)],
                           grey.data(), grey.size());
                }
            }
        }
        // Goes byte by byte over the whole buffer, since a comparison by pixel would skip the
        // padding and the spare bytes at the end.
        for (size_t i = 0; i < expected.size(); ++i) {
            const int row = static_cast<int>(i) / r.pitch;
            const int column = static_cast<int>(i) % r.pitch;
            ASSERT_EQ(int(s.bytes[i]), int(expected[i]))
                << "row " << row << ", byte " << column << " of the row";
        }
        // The surface's fields stay as they were.
        EXPECT_EQ(s.surface.pixels, s.bytes.data());
        EXPECT_EQ(s.surface.w, r.w);
        EXPECT_EQ(s.surface.pitch, r.pitch);
    }
}

} // namespace
