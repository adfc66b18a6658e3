// The real morvane under Xvfb with the preloaded emulator: how long a pad change takes to
// reach the screen, what the viewer costs while nothing changes, and what one full redraw
// costs, timed here with SDL on a window of the same X server. Run by hand:
//   viewer_bench [CHANGES]      (default 200)
#include "SDL.h"
#include "SDL_image.h"
#include "SDL_syswm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using bench_clock = std::chrono::steady_clock;

double ms_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
}

void sleep_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

[[noreturn]] void fail(const std::string& why) {
    fprintf(stderr, "viewer_bench: %s\n", why.c_str());
    exit(1);
}

struct summary {
    double min;
    double median;
    double p99;
    double max;
};

summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    return {v.front(), at(0.5), at(0.99), v.back()};
}

// stdin and stdout from /dev/null, stderr too when `quiet`.
pid_t spawn(std::vector<std::string> args, bool quiet, int extra_fd = -1, int extra_as = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (extra_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extra_fd, extra_as);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
}

// Xvfb on a free display, which becomes this process's DISPLAY.
pid_t start_x_server() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    // Clear of 3, which a dup2 onto itself would leave close-on-exec.
    const int high = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    pid_t pid = spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
        true, high, 3);
    close(high);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (pid < 0 || number.empty()) {
        fail("Xvfb did not start");
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

class control_client {
  public:
    explicit control_client(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const auto t0 = bench_clock::now();
        while (ms_since(t0) < 5000) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return;
            }
            close(fd_);
            sleep_ms(10);
        }
        fail("cannot connect to " + path);
    }
    ~control_client() { close(fd_); }
    void send_line(const std::string& line) {
        const std::string text = line + "\n";
        if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            fail("control socket: " + std::string(strerror(errno)));
        }
    }
    std::string reply() {
        size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            char chunk[256];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                fail("control socket closed");
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }
    std::string command(const std::string& line) {
        send_line(line);
        std::string answer = reply();
        if (answer.compare(0, 2, "ok") != 0) {
            fail(line + ": " + answer);
        }
        return answer;
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

// The viewable window named Morvane that `pid` owns, 0 if there is none yet.
Window find_viewer_window(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Window> todo{DefaultRootWindow(display)};
    while (!todo.empty()) {
        Window w = todo.back();
        todo.pop_back();
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count) != 0) {
            todo.insert(todo.end(), children, children + count);
            XFree(children);
        }
        char* name = nullptr;
        const bool named =
            XFetchName(display, w, &name) != 0 && name != nullptr && strcmp(name, "Morvane") == 0;
        XFree(name);
        Atom type;
        int format;
        unsigned long items, left;
        unsigned char* data = nullptr;
        bool owned = false;
        if (named &&
            XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &left, &data) == Success &&
            data != nullptr && items == 1) {
            owned = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        }
        XFree(data);
        XWindowAttributes attributes;
        if (owned && XGetWindowAttributes(display, w, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            return w;
        }
    }
    return 0;
}

int x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// One pixel of the window, read back from the server: one request and its reply.
unsigned long pixel_at(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return ~0ul;
    }
    unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

int channel_distance(unsigned long a, unsigned long b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                 static_cast<int>((b >> shift) & 0xff)));
    }
    return d;
}

double cpu_seconds(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) {
        fail("cannot read the viewer's /proc stat");
    }
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // Fields after the command name, which may hold spaces: state is field 3, utime 14.
    const char* p = strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr ||
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
        fail("cannot parse the viewer's /proc stat");
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

unsigned long long pad_reads(control_client& control) {
    const std::string status = control.command("status");
    const size_t at = status.find(" reads ");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7));
}

struct latency_result {
    summary press;
    summary release;
    summary both;
    summary poll_period;
    summary socket_round_trip;
    int changes;
};

// Where the probe pixel sits: inside the cross overlay, where lit and bare differ most.
const int k_cross_x = 302, k_cross_y = 360, k_cross_size = 34;

latency_result measure_latency(Display* display, Window window, control_client& control,
                               int changes) {
    auto settle = [&control] {
        control.command("sync");
        sleep_ms(100);
    };
    settle();
    std::vector<unsigned long> bare, lit;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            control.command("press cross");
            settle();
        }
        XImage* image = XGetImage(display, window, k_cross_x, k_cross_y, k_cross_size, k_cross_size,
                                  AllPlanes, ZPixmap);
        if (image == nullptr) {
            fail("cannot read the window");
        }
        for (int y = 0; y < k_cross_size; ++y) {
            for (int x = 0; x < k_cross_size; ++x) {
                (pass == 0 ? bare : lit).push_back(XGetPixel(image, x, y) & 0xffffff);
            }
        }
        XDestroyImage(image);
    }
    control.command("release cross");
    settle();
    size_t best = 0;
    for (size_t i = 0; i < bare.size(); ++i) {
        if (channel_distance(bare[i], lit[i]) > channel_distance(bare[best], lit[best])) {
            best = i;
        }
    }
    if (channel_distance(bare[best], lit[best]) < 32) {
        fail("the cross overlay does not show on the window");
    }
    const int px = k_cross_x + static_cast<int>(best) % k_cross_size;
    const int py = k_cross_y + static_cast<int>(best) / k_cross_size;

    std::vector<double> press, release, both, periods, round_trips;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> gap(15.0, 35.0);
    for (int i = 0; i < changes; ++i) {
        const bool pressing = i % 2 == 0;
        const unsigned long want = pressing ? lit[best] : bare[best];
        // Off the viewer's 10 ms poll, so the changes fall at every phase of it.
        sleep_ms(gap(random));
        const auto t0 = bench_clock::now();
        control.send_line(pressing ? "press cross" : "release cross");
        long polls = 0;
        double elapsed = 0;
        for (;;) {
            const unsigned long got = pixel_at(display, window, px, py);
            ++polls;
            elapsed = ms_since(t0);
            if (channel_distance(got, want) <= 3) {
                break;
            }
            if (elapsed > 2000) {
                fail("the screen did not change within 2 s");
            }
        }
        control.reply();
        (pressing ? press : release).push_back(elapsed);
        both.push_back(elapsed);
        periods.push_back(elapsed / static_cast<double>(polls));
    }
    for (int i = 0; i < 200; ++i) {
        const auto t0 = bench_clock::now();
        control.command("status");
        round_trips.push_back(ms_since(t0));
    }
    return {summarize(press),   summarize(release),     summarize(both),
            summarize(periods), summarize(round_trips), changes};
}

// The viewer's redraw, in this process: the picture, all sixteen overlays, the update.
struct redraw_result {
    summary blits;
    summary update;
    summary whole;
    summary drawn; // whole, and until the X server has done the drawing too
    summary copy;  // memcpy of the display surface's bytes, timed between the redraws
    double ratio;  // median whole / median copy
    double ratio_drawn;
    bool synced;
    int rounds;
};

// `gap_ms` apart: 0 for back to back, or as the viewer redraws, after a pause.
redraw_result measure_redraw(int rounds, double gap_ms) {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fail(std::string("SDL_Init: ") + SDL_GetError());
    }
    const std::string dir = PICTURES_DIR;
    SDL_Surface* picture = IMG_Load((dir + "/clear-black.jpg").c_str());
    if (picture == nullptr) {
        fail(std::string("cannot load the pad picture: ") + SDL_GetError());
    }
    struct placed {
        const char* file;
        Sint16 x, y;
    };
    const placed table[16] = {
        {"RightArrow.png", 104, 341},    {"LeftArrow.png", 64, 342},
        {"UpArrow.png", 87, 318},        {"DownArrow.png", 87, 358},
        {"actionButton.png", 302, 303},  {"actionButton.png", 332, 332},
        {"actionButton.png", 302, 360},  {"actionButton.png", 271, 332},
        {"topButton.jpg", 73, 257},      {"topButton.jpg", 292, 257},
        {"DownArrowBig.png", 85, 220},   {"DownArrowBig.png", 305, 220},
        {"ControlButton.jpg", 160, 339}, {"ControlButton.jpg", 226, 339},
        {"UpArrowBig.png", 140, 445},    {"UpArrowBig.png", 250, 445},
    };
    SDL_Surface* overlays[16];
    for (int i = 0; i < 16; ++i) {
        overlays[i] = IMG_Load((dir + "/" + table[i].file).c_str());
        if (overlays[i] == nullptr) {
            fail(std::string("cannot load ") + table[i].file);
        }
    }
    SDL_Surface* screen = SDL_SetVideoMode(picture->w, picture->h, 32, SDL_SWSURFACE);
    if (screen == nullptr) {
        fail(std::string("SDL_SetVideoMode: ") + SDL_GetError());
    }
    // SDL_UpdateRect may return before the server has drawn: its connection tells when.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    Display* display = SDL_GetWMInfo(&info) > 0 ? info.info.x11.display : nullptr;
    const size_t bytes = static_cast<size_t>(screen->pitch) * static_cast<size_t>(screen->h);
    std::vector<Uint8> copy_of_window(bytes);
    std::vector<double> blits, update, whole, drawn, copies;
    for (int r = 0; r < rounds + 20; ++r) {
        if (gap_ms > 0) {
            sleep_ms(gap_ms);
        }
        const auto t0 = bench_clock::now();
        SDL_BlitSurface(picture, nullptr, screen, nullptr);
        for (int i = 0; i < 16; ++i) {
            SDL_Rect where{table[i].x, table[i].y, 0, 0};
            SDL_BlitSurface(overlays[i], nullptr, screen, &where);
        }
        const double blitted = ms_since(t0);
        SDL_UpdateRect(screen, 0, 0, 0, 0);
        const double total = ms_since(t0);
        if (display != nullptr) {
            XSync(display, False);
        }
        const double synced = ms_since(t0);
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
        }
        const auto c0 = bench_clock::now();
        memcpy(copy_of_window.data(), screen->pixels, bytes);
        volatile Uint8 sink = copy_of_window[bytes / 2];
        (void)sink;
        const double copied = ms_since(c0);
        if (r >= 20) { // the first rounds warm caches and the renderer
            copies.push_back(copied);
            blits.push_back(blitted);
            update.push_back(total - blitted);
            whole.push_back(total);
            drawn.push_back(synced);
        }
    }
    for (SDL_Surface* s : overlays) {
        SDL_FreeSurface(s);
    }
    SDL_FreeSurface(picture);
    SDL_Quit();
    const summary w = summarize(whole), d = summarize(drawn), c = summarize(copies);
    return {summarize(blits),    summarize(update),  w,     d, c, w.median / c.median,
            d.median / c.median, display != nullptr, rounds};
}

} // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(2, atoi(argv[1])) : 200;
    signal(SIGPIPE, SIG_IGN);
    const pid_t server = start_x_server();

    char dir_template[] = "/tmp/viewer-bench.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        fail("mkdtemp");
    }
    const std::string dir = dir_template;
    const std::string socket_path = dir + "/control";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const pid_t viewer = spawn(
        {PADEMU_LAUNCHER, "--control", socket_path, "--cd", PICTURES_DIR, MORVANE_BINARY}, false);
    if (viewer < 0) {
        fail("cannot start the viewer");
    }
    control_client control(socket_path);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fail("cannot open the display");
    }
    XSetErrorHandler(count_x_error);
    Window window = 0;
    for (auto t0 = bench_clock::now(); window == 0 && ms_since(t0) < 10000;) {
        window = find_viewer_window(display, viewer);
        sleep_ms(20);
    }
    if (window == 0) {
        fail("no Morvane window");
    }
    sleep_ms(300); // let it finish starting

    const latency_result latency = measure_latency(display, window, control, changes);

    const double idle_seconds = 3.0;
    control.command("sync");
    const unsigned long long reads_before = pad_reads(control);
    const double cpu_before = cpu_seconds(viewer);
    sleep_ms(idle_seconds * 1000);
    const double cpu_used = cpu_seconds(viewer) - cpu_before;
    const unsigned long long reads = pad_reads(control) - reads_before;

    XCloseDisplay(display);
    stop(viewer);
    unlink(socket_path.c_str());
    rmdir(dir.c_str());

    const redraw_result redraw = measure_redraw(500, 0);
    const redraw_result paused = measure_redraw(100, 20);
    stop(server);

    printf("morvane under Xvfb 1024x768x24, emulated pad on port 0\n\n");
    printf("%-44s %9s %9s %9s %9s\n", "", "min", "median", "p99", "max");
    auto row = [](const char* what, const summary& s) {
        printf("%-44s %9.3f %9.3f %9.3f %9.3f\n", what, s.min, s.median, s.p99, s.max);
    };
    printf("pad change -> screen, ms (%d changes)\n", latency.changes);
    row("  press cross", latency.press);
    row("  release cross", latency.release);
    row("  all", latency.both);
    row("  method: one 1x1 XGetImage poll, ms", latency.poll_period);
    row("  method: control command round trip, ms", latency.socket_round_trip);
    printf("idle viewer over %.0f s\n", idle_seconds);
    printf("  CPU, %% of one core                          %9.2f\n",
           100.0 * cpu_used / idle_seconds);
    // /proc counts whole clock ticks.
    printf("  method: resolution, %% of one core           %9.2f\n",
           100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / idle_seconds);
    printf("  pad reads per second                        %9.0f\n",
           static_cast<double>(reads) / idle_seconds);
    auto redraw_rows = [&row](const char* title, const redraw_result& r) {
        printf("one full redraw (picture + 16 overlays + SDL_UpdateRect), %s, ms, %d rounds\n",
               title, r.rounds);
        row("  blits", r.blits);
        row("  SDL_UpdateRect", r.update);
        row("  whole", r.whole);
        if (r.synced) {
            row("  whole, until the X server has drawn it", r.drawn);
        }
        row("  memcpy of the window's bytes", r.copy);
        printf("  whole / memcpy, medians                     %9.1f\n", r.ratio);
        if (r.synced) {
            printf("  until drawn / memcpy, medians               %9.1f\n", r.ratio_drawn);
        }
    };
    redraw_rows("back to back", redraw);
    redraw_rows("each after 20 ms idle, as in the viewer", paused);
    if (x_errors != 0) {
        printf("(%d X errors while searching windows)\n", x_errors);
    }
    return 0;
}
