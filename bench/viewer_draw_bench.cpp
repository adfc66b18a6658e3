// The viewer's drawing against plain memory operations on the same bytes, on SDL software
// surfaces (no window: SDL's dummy video driver). Each comparison runs both sides in
// alternating batches, so the ratio comes from one run on the same machine state.
#include "viewer_parts.h"

#include "SDL.h"
#include "SDL_image.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

using bench_clock = std::chrono::steady_clock;

double ns_between(bench_clock::time_point a, bench_clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// The pad picture's size: the display's.
const int k_width = 420, k_height = 560;

// Set once in main: each SDL_SetVideoMode leaves a little of SDL behind.
SDL_Surface* g_screen = nullptr;

SDL_Surface* make_surface(int bits) {
    Uint32 r = 0, g = 0, b = 0;
    switch (bits) {
    case 32:
    case 24:
        r = 0xff0000;
        g = 0x00ff00;
        b = 0x0000ff;
        break;
    case 16:
        r = 0xf800;
        g = 0x07e0;
        b = 0x001f;
        break;
    default: // 8: palettised
        break;
    }
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, k_width, k_height, bits, r, g, b, 0);
    if (s == nullptr) {
        fprintf(stderr, "SDL_CreateRGBSurface %d: %s\n", bits, SDL_GetError());
        exit(1);
    }
    if (bits == 8) {
        SDL_Color greys[256];
        for (int i = 0; i < 256; ++i) {
            greys[i] =
                SDL_Color{static_cast<Uint8>(i), static_cast<Uint8>(i), static_cast<Uint8>(i), 0};
        }
        SDL_SetColors(s, greys, 0, 256);
    }
    return s;
}

// draw_background on the whole surface against memset of the same bytes.
void background_vs_memset(benchmark::State& state) {
    SDL_Surface* s = make_surface(static_cast<int>(state.range(0)));
    const size_t bytes = static_cast<size_t>(s->pitch) * static_cast<size_t>(s->h);
    double draw_ns = 0, memset_ns = 0;
    for (auto _ : state) {
        const auto t0 = bench_clock::now();
        draw_background(s);
        benchmark::ClobberMemory();
        const auto t1 = bench_clock::now();
        memset(s->pixels, 0x66, bytes);
        benchmark::ClobberMemory();
        const auto t2 = bench_clock::now();
        draw_ns += ns_between(t0, t1);
        memset_ns += ns_between(t1, t2);
    }
    const double pixels = static_cast<double>(state.iterations()) * k_width * k_height;
    state.counters["draw_ns_px"] = draw_ns / pixels;
    state.counters["memset_ns_px"] = memset_ns / pixels;
    state.counters["ratio"] = draw_ns / memset_ns;
    SDL_FreeSurface(s);
}
BENCHMARK(background_vs_memset)->Arg(32)->Arg(24)->Arg(16)->Arg(8)->ArgName("bpp");

// One full redraw as the viewer makes it with every button held: the pad picture, all
// sixteen overlays, SDL_UpdateRect, on a 32-bit display surface of the dummy driver, against
// a memcpy of the display's bytes. Even here SDL_UpdateRect hands the frame to SDL 2's
// renderer; viewer_bench times it on a real X window.
// display_format:1 converts the pictures to the display's format first (the viewer does
// not), to show what the conversion inside each blit costs.
void redraw_blits_vs_memcpy(benchmark::State& state) {
    const bool convert = state.range(0) != 0;
    SDL_Surface* picture = IMG_Load(PICTURE_FILE);
    SDL_Surface* screen = g_screen;
    if (picture == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    button_overlay overlays[OVERLAY_COUNT];
    load_overlays(overlays);
    auto to_display = [](SDL_Surface* from) {
        SDL_Surface* to = (from->flags & SDL_SRCALPHA) != 0 ? SDL_DisplayFormatAlpha(from)
                                                            : SDL_DisplayFormat(from);
        SDL_FreeSurface(from);
        return to;
    };
    if (convert) {
        picture = to_display(picture);
        for (button_overlay& o : overlays) {
            o.image = o.image != nullptr ? to_display(o.image) : nullptr;
        }
    }
    const size_t bytes = static_cast<size_t>(screen->pitch) * static_cast<size_t>(screen->h);
    std::vector<Uint8> copy(bytes);
    double blit_ns = 0, picture_ns = 0, overlays_ns = 0, memcpy_ns = 0;
    for (auto _ : state) {
        const auto t0 = bench_clock::now();
        SDL_UpperBlit(picture, nullptr, screen, nullptr);
        const auto tp = bench_clock::now();
        draw_overlays(screen, overlays, 0xffff);
        const auto to = bench_clock::now();
        SDL_UpdateRect(screen, 0, 0, 0, 0);
        benchmark::ClobberMemory();
        const auto t1 = bench_clock::now();
        memcpy(copy.data(), screen->pixels, bytes);
        benchmark::ClobberMemory();
        const auto t2 = bench_clock::now();
        blit_ns += ns_between(t0, t1);
        picture_ns += ns_between(t0, tp);
        overlays_ns += ns_between(tp, to);
        memcpy_ns += ns_between(t1, t2);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["redraw_us"] = blit_ns / n / 1000;
    state.counters["picture_us"] = picture_ns / n / 1000;
    state.counters["overlays_us"] = overlays_ns / n / 1000;
    state.counters["update_us"] = (blit_ns - picture_ns - overlays_ns) / n / 1000;
    state.counters["memcpy_us"] = memcpy_ns / n / 1000;
    state.counters["ratio"] = blit_ns / memcpy_ns;
    for (button_overlay& o : overlays) {
        SDL_FreeSurface(o.image);
    }
    SDL_FreeSurface(picture);
}
BENCHMARK(redraw_blits_vs_memcpy)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("display_format")
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The viewer loads its pictures from the working directory.
    if (chdir(PICTURES_DIR) != 0) {
        perror(PICTURES_DIR);
        return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    g_screen = SDL_SetVideoMode(k_width, k_height, 32, SDL_SWSURFACE);
    if (g_screen == nullptr) {
        fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
