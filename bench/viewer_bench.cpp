// The real morvane under Xvfb with the preloaded emulator: how long a pad change takes to
// reach the screen and what the viewer costs while nothing changes, on SDL's own renderer
// choice and on the viewer's defaults; and what one full redraw costs, timed here with the
// viewer's own drawing on a window of the same X server, against the X server's floor for
// a frame of that size (XShmPutImage or XPutImage and XSync on a second window). Run by hand:
//   viewer_bench [CHANGES]      (default 200)
#include "viewer_parts.h"

#include "SDL.h"
#include "SDL_image.h"
#include "SDL_syswm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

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
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Measures from outside, through a control socket and pixels read back from the X server, and from
// inside, by timing the drawing calls itself. main starts the X server first, because both viewer
// runs, the floor window and SDL find it through DISPLAY. Each viewer run spawns a viewer,
// measures its latency, then its idle cost, and stops it before the next. The redraws follow in
// this process, where use_path has to set the environment before SDL starts. Started processes are
// kept in g_started so that fail can kill them from any depth.
extern char** environ;

namespace {

using bench_clock = std::chrono::steady_clock;

double ms_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
}

void sleep_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// The X server and the viewer while they run: a failed run must not leave them behind.
std::vector<pid_t> g_started;

// exit does not unwind the stack, so destructors of local objects up the call chain do not run;
// the started processes have to be killed here by hand.
[[noreturn]] void fail(const std::string& why) {
    fprintf(stderr, "viewer_bench: %s\n", why.c_str());
    for (pid_t pid : g_started) {
        kill(pid, SIGKILL);
    }
    exit(1);
}

// The unit is that of the values summarized; here they are all milliseconds.
struct summary {
    double min;
    double median;
    double p99;
    double max;
};

// Takes a copy, so sorting leaves the caller's order alone. The vector must hold at least one
// value: front() and size() - 1 have no meaning on an empty one.
summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // An element that was really measured, with no interpolation. Of 200 sorted values, at(0.5) is
    // index 100, the upper of the two middle ones, and at(0.99) is index 198; of 100 values, p99
    // is index 99, the maximum.
    auto at = [&v](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    return {v.front(), at(0.5), at(0.99), v.back()};
}

// stdin and stdout from /dev/null, stderr too when `quiet`.
pid_t spawn(std::vector<std::string> args, bool quiet, int extra_fd = -1, int extra_as = -1) {
    // The child carries these actions out in the order they are added, before it runs the program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The copy made by dup2 is not close-on-exec, so the program inherits extra_as even where
    // extra_fd itself closes on exec.
    if (extra_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extra_fd, extra_as);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        // argv points into the strings of args, which must therefore stay unchanged until the
        // spawn call has returned.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Looks the program up in PATH and hands over this process's environment as it is now: DISPLAY
    // and the SDL variables must be set before the call. Failure comes back as an error number,
    // not through errno.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        g_started.push_back(pid);
    }
    return pid;
}

// Forgets the pid before reaping it, so that a later fail cannot signal an unrelated process that
// was given the same number. A pid of -1 does nothing.
void stop(pid_t pid) {
    g_started.erase(std::remove(g_started.begin(), g_started.end(), pid), g_started.end());
    if (pid > 0) {
        // SIGKILL leaves the process no chance to tidy up, so whatever it made on disk is for the
        // caller to remove.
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
    // The parent's last copy of the write end. With it closed, an Xvfb that dies early shows as
    // end of file below instead of a wait for the whole timeout.
    close(high);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    // Xvfb writes its display number and a newline once it can take clients, so this waits for
    // readiness too. Each byte may take up to 15 s. The bytes "9", "9" and a newline give number
    // "99" and DISPLAY ":99"; a timeout or end of file before the first digit leaves it empty.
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

// One blocking connection that speaks in lines. Each command is answered by one line, in order, so
// whoever uses send_line must also call reply, or the next command would read the wrong answer.
class control_client {
  public:
    explicit control_client(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const auto t0 = bench_clock::now();
        // The launcher has only just been spawned and may not listen yet, so this tries for up to
        // 5 s. Each attempt gets a new socket, since the state of one whose connect failed is not
        // specified.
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
        // A short write counts as a failure too. With SIGPIPE ignored in main, a peer that has
        // gone gives EPIPE here, and fail still gets to kill what was started.
        if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            fail("control socket: " + std::string(strerror(errno)));
        }
    }
    // A read may bring part of a line or several. What follows the first newline stays in pending_
    // for the next call: after "ok\nok 5\n", the first call returns "ok" and the second "ok 5"
    // without reading.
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
    // A depth-first walk of the whole tree with a stack of its own, since a window manager or
    // toolkit may nest the window at any depth.
    std::vector<Window> todo{DefaultRootWindow(display)};
    while (!todo.empty()) {
        Window w = todo.back();
        todo.pop_back();
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        // A window can vanish between being listed and being asked about. That gives an X error,
        // which count_x_error counts, and the walk goes on with the rest.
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
            // Xlib returns 32-bit properties as an array of unsigned long, 8 bytes each on a
            // 64-bit system, so the value has to be read through that type.
            owned = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        }
        XFree(data);
        XWindowAttributes attributes;
        // IsViewable means that the window and all its ancestors are mapped; one that is merely
        // created has no pixels to read yet.
        if (owned && XGetWindowAttributes(display, w, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            return w;
        }
    }
    return 0;
}

int x_errors = 0;
// Xlib's default handler ends the process at the first protocol error. This one lets the caller go
// on and look at the return value instead; main prints the count at the end.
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

// The largest difference in any one of the three 8-bit channels. 0x102030 against 0x10283f differs
// by 0, 8 and 15, so the distance is 15.
int channel_distance(unsigned long a, unsigned long b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                 static_cast<int>((b >> shift) & 0xff)));
    }
    return d;
}

// User and system time of the whole process, its threads included but not its children, in steps
// of one clock tick: at 100 ticks a second, 7 ticks are 0.07 s.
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
    // p + 2 skips the bracket and the space to land on field 3. The eleven starred conversions
    // pass over fields 3 to 13 and are not counted in sscanf's result, so success is 2: utime and
    // stime.
    if (p == nullptr ||
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
        fail("cannot parse the viewer's /proc stat");
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The running total the emulator reports, for taking differences. The 7 is the length of " reads
// ", and stoull stops at the first character after the digits. A status without that word gives 0.
unsigned long long pad_reads(control_client& control) {
    const std::string status = control.command("status");
    const size_t at = status.find(" reads ");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7));
}

struct latency_result {
    summary press;
    summary release;
    summary both;
    // This and the next field describe the method, not the viewer: how finely the screen was
    // sampled, and what the control socket can add to a latency.
    summary poll_period;
    summary socket_round_trip;
    int changes;
};

// Where the probe pixel sits: inside the cross overlay, where lit and bare differ most.
const int k_cross_x = 302, k_cross_y = 360, k_cross_size = 34;

// First learns what the cross looks like bare and lit, picks the pixel that tells them apart best,
// then times alternating presses and releases by watching that pixel alone. The cross must be
// released on entry.
latency_result measure_latency(Display* display, Window window, control_client& control,
                               int changes) {
    auto settle = [&control] {
        control.command("sync");
        // Ten of the viewer's 10 ms polls, for it to see the change and draw it before the window
        // is read.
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
        // Row by row, so that an index into bare or lit can be turned back into a position below.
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
    // At least 32 apart, while the loop below accepts 3 either way: a pixel that still shows the
    // old state cannot pass for the new one.
    if (channel_distance(bare[best], lit[best]) < 32) {
        fail("the cross overlay does not show on the window");
    }
    // Index 75, for example, is column 75 % 34 = 7 and row 75 / 34 = 2, so the probe is at 309,
    // 362.
    const int px = k_cross_x + static_cast<int>(best) % k_cross_size;
    const int py = k_cross_y + static_cast<int>(best) / k_cross_size;

    std::vector<double> press, release, both, periods, round_trips;
    // A fixed seed, so that every run waits the same sequence of gaps.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> gap(15.0, 35.0);
    for (int i = 0; i < changes; ++i) {
        const bool pressing = i % 2 == 0;
        const unsigned long want = pressing ? lit[best] : bare[best];
        // Off the viewer's 10 ms poll, so the changes fall at every phase of it.
        sleep_ms(gap(random));
        const auto t0 = bench_clock::now();
        // Sent without waiting for the answer, so that the screen is watched from the moment the
        // command leaves.
        control.send_line(pressing ? "press cross" : "release cross");
        long polls = 0;
        double elapsed = 0;
        for (;;) {
            const unsigned long got = pixel_at(display, window, px, py);
            ++polls;
            // Taken after the pixel has come back, so a result includes the read that saw the
            // change and may be late by about one poll. That is why the poll period is reported
            // beside it.
            elapsed = ms_since(t0);
            if (channel_distance(got, want) <= 3) {
                break;
            }
            if (elapsed > 2000) {
                fail("the screen did not change within 2 s");
            }
        }
        // The answer to the command sent above, read only now that the clock has stopped; left
        // unread, it would be taken for the answer to the next command.
        control.reply();
        (pressing ? press : release).push_back(elapsed);
        both.push_back(elapsed);
        // The mean time of one readback in this change: 12 ms over 40 polls is 0.3 ms.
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

// A window of its own on the same X server and one frame-sized image, sent the two ways an
// X client can: what the server needs at the least to show a frame of the viewer's size.
class floor_window {
  public:
    floor_window(int w, int h) : w_(w), h_(h) {
        // A connection of its own, so XSync here waits for this window's requests and not for
        // SDL's.
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr || XShmQueryExtension(display_) == 0) {
            fail("floor: no display with MIT-SHM");
        }
        const int screen = DefaultScreen(display_);
        Visual* visual = DefaultVisual(display_, screen);
        const unsigned depth = static_cast<unsigned>(DefaultDepth(display_, screen));
        // Beside the viewer's window, not over it.
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), w + 16, 0,
                                      static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 0);
        XMapWindow(display_, window_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        shm_image_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &shm_,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (shm_image_ == nullptr) {
            fail("floor: XShmCreateImage");
        }
        const size_t bytes = static_cast<size_t>(shm_image_->bytes_per_line) * h;
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        shm_image_->data = shm_.shmaddr;
        // One test covers all three steps: shmat with an id of -1 fails as well and returns -1.
        if (shm_.shmid < 0 || shm_.shmaddr == reinterpret_cast<char*>(-1) ||
            XShmAttach(display_, &shm_) == 0) {
            fail("floor: cannot share memory with the X server");
        }
        // Makes the server carry out the attach now. Were the segment marked for removal first,
        // the server could come too late to attach it.
        XSync(display_, False);
        // Removed once both sides let go of it, even if this process dies.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        // Sized before the image is made, which keeps the bare pointer; the vector must not be
        // resized after this.
        plain_data_.resize(bytes);
        plain_image_ = XCreateImage(display_, visual, depth, ZPixmap, 0, plain_data_.data(),
                                    static_cast<unsigned>(w), static_cast<unsigned>(h), 32,
                                    shm_image_->bytes_per_line);
        // set_frame copies rows as they are, which only works if the server's pixels are 32 bits
        // like those of the SDL surface.
        if (plain_image_ == nullptr || shm_image_->bits_per_pixel != 32) {
            fail("floor: the X server's images are not 32 bits a pixel");
        }
    }
    ~floor_window() {
        // The server lets go first, and XSync waits until it has; only then is the memory unmapped
        // here.
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        shmdt(shm_.shmaddr);
        // Neither image owns its pixels.
        shm_image_->data = nullptr;
        plain_image_->data = nullptr;
        XDestroyImage(shm_image_);
        XDestroyImage(plain_image_);
        XFreeGC(display_, gc_);
        XCloseDisplay(display_);
    }
    // A copy would release the same segment, images and connection a second time.
    floor_window(const floor_window&) = delete;
    floor_window& operator=(const floor_window&) = delete;

    // Both images take the frame's pixels (32-bit rows of `pitch` bytes).
    void set_frame(const Uint8* pixels, int pitch) {
        // The shorter of the two row lengths, so that neither side is overrun: 420 pixels take
        // 1680 bytes. The frame must have at least h_ rows.
        const size_t row = std::min<size_t>(static_cast<size_t>(pitch),
                                            static_cast<size_t>(shm_image_->bytes_per_line));
        for (int y = 0; y < h_; ++y) {
            memcpy(shm_image_->data + y * shm_image_->bytes_per_line, pixels + y * pitch, row);
        }
        // The plain image was made with the shared one's bytes_per_line, so the two layouts match
        // and one copy does.
        memcpy(plain_data_.data(), shm_image_->data, plain_data_.size());
    }
    double shm_put_ms() {
        const auto t0 = bench_clock::now();
        XShmPutImage(display_, window_, gc_, shm_image_, 0, 0, 0, 0, static_cast<unsigned>(w_),
                     static_cast<unsigned>(h_), False);
        // The put only queues a request. XSync waits for the server to answer after handling it,
        // so the time covers the server's copy and one round trip.
        XSync(display_, False);
        return ms_since(t0);
    }
    double put_ms() {
        const auto t0 = bench_clock::now();
        // Here the pixels themselves travel over the connection; the shared put sends only a small
        // request that refers to them.
        XPutImage(display_, window_, gc_, plain_image_, 0, 0, 0, 0, static_cast<unsigned>(w_),
                  static_cast<unsigned>(h_));
        XSync(display_, False);
        return ms_since(t0);
    }

  private:
    int w_, h_;
    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_{};
    XShmSegmentInfo shm_{};
    XImage* shm_image_ = nullptr;
    XImage* plain_image_ = nullptr;
    std::vector<char> plain_data_;
};

// Which renderer SDL runs on: its own choice (none of the viewer's settings in the
// environment) or the viewer's defaults.
struct render_path {
    const char* name;
    bool viewer_defaults;
};
const render_path k_paths[] = {{"SDL's own choice (OpenGL)", false},
                               {"the viewer's defaults (software)", true}};

// Clears the settings first, so that nothing set for the earlier path carries over. SDL reads them
// when it starts up, so this must come before SDL_Init or before the viewer is spawned.
void use_path(const render_path& path) {
    for (const sdl_setting& setting : render_defaults) {
        unsetenv(setting.name);
    }
    if (path.viewer_defaults) {
        set_render_defaults();
    }
}

// The viewer's redraw with every button lit, drawn here with the viewer's own code, each
// round beside the floor's two puts of the same frame.
struct redraw_result {
    summary blits;
    summary update;
    summary drawn;        // blits, update, and until the X server has drawn it
    summary update_drawn; // update until the X server has drawn it, without the blits
    summary shm;          // XShmPutImage + XSync
    summary put;          // XPutImage + XSync
    int rounds;
};

// `gap_ms` before each of the three: 0 for back to back, or as the viewer redraws, after
// a pause.
redraw_result measure_redraw(floor_window& floor, int rounds, double gap_ms) {
    // SDL is started and shut down within each call, so that it chooses its renderer anew from
    // what use_path has just set.
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fail(std::string("SDL_Init: ") + SDL_GetError());
    }
    SDL_Surface* picture = load_picture(PICTURE_FILE);
    if (picture == nullptr) {
        fail("cannot load the pad picture");
    }
    button_overlay overlays[OVERLAY_COUNT];
    load_overlays(overlays);
    SDL_Surface* screen = SDL_SetVideoMode(picture->w, picture->h, 32, SDL_SWSURFACE);
    if (screen == nullptr) {
        fail(std::string("SDL_SetVideoMode: ") + SDL_GetError());
    }
    // SDL_UpdateRect may return before the server has drawn: its connection tells when.
    SDL_SysWMinfo info;
    // SDL fills in the structure only if the caller has stated the version it was compiled with.
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0) {
        fail("SDL is not on X11");
    }
    Display* display = info.info.x11.display;
    // All 16 buttons, so that every overlay is drawn: the dearest redraw there is.
    const button_word all = 0xffff;
    // Drawn once before the timing, to give the floor's images the very pixels the redraw will
    // show.
    SDL_UpperBlit(picture, nullptr, screen, nullptr);
    draw_overlays(screen, overlays, all);
    floor.set_frame(static_cast<const Uint8*>(screen->pixels), screen->pitch);
    std::vector<double> blits, update, drawn, update_drawn, shm, put;
    const int warm_up = 20; // caches, the renderer, the shared memory
    for (int r = 0; r < rounds + warm_up; ++r) {
        sleep_ms(gap_ms);
        const auto t0 = bench_clock::now();
        SDL_UpperBlit(picture, nullptr, screen, nullptr);
        draw_overlays(screen, overlays, all);
        // The three times all run from t0, and the parts are differences. With 0.4, 1.0 and 1.5
        // ms, blits is 0.4, update 0.6, drawn 1.5 and update_drawn 1.1.
        const double blitted = ms_since(t0);
        SDL_UpdateRect(screen, 0, 0, 0, 0);
        const double updated = ms_since(t0);
        XSync(display, False);
        const double synced = ms_since(t0);
        SDL_Event event;
        // Empties SDL's queue outside the timed part, so that events do not pile up over hundreds
        // of rounds.
        while (SDL_PollEvent(&event) != 0) {
        }
        sleep_ms(gap_ms);
        const double shm_ms = floor.shm_put_ms();
        sleep_ms(gap_ms);
        const double put_ms = floor.put_ms();
        if (r >= warm_up) {
            blits.push_back(blitted);
            update.push_back(updated - blitted);
            drawn.push_back(synced);
            update_drawn.push_back(synced - blitted);
            shm.push_back(shm_ms);
            put.push_back(put_ms);
        }
    }
    // The screen surface is not freed here: it belongs to SDL, and SDL_Quit releases it.
    for (button_overlay& o : overlays) {
        SDL_FreeSurface(o.image);
    }
    SDL_FreeSurface(picture);
    SDL_Quit();
    return {summarize(blits),
            summarize(update),
            summarize(drawn),
            summarize(update_drawn),
            summarize(shm),
            summarize(put),
            rounds};
}

// One run of the real viewer: latency and idle cost.
struct viewer_result {
    latency_result latency;
    double idle_cpu_percent;
    double reads_per_second;
};

const double k_idle_seconds = 3.0;

viewer_result run_viewer(const render_path& path, int changes) {
    char dir_template[] = "/tmp/viewer-bench.XXXXXX";
    // Fills in the X's in place, which is why the template is a writable array. The new directory
    // is empty, so the socket's name in it cannot be taken.
    if (mkdtemp(dir_template) == nullptr) {
        fail("mkdtemp");
    }
    const std::string dir = dir_template;
    const std::string socket_path = dir + "/control";
    // SDL's own choice on X11 is OpenGL; the viewer takes what the user sets.
    use_path(path);
    if (!path.viewer_defaults) {
        setenv("SDL_RENDER_DRIVER", "opengl", 1);
    }
    // find_viewer_window compares the window's owner with this pid, so the launcher has to become
    // the viewer rather than start it as a child.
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
    // Up to 10 s for the window to be mapped, looking again after each 20 ms.
    for (auto t0 = bench_clock::now(); window == 0 && ms_since(t0) < 10000;) {
        window = find_viewer_window(display, viewer);
        sleep_ms(20);
    }
    if (window == 0) {
        fail("no Morvane window");
    }
    sleep_ms(300); // let it finish starting

    viewer_result result;
    result.latency = measure_latency(display, window, control, changes);

    control.command("sync");
    const unsigned long long reads_before = pad_reads(control);
    // Read last before the pause and first after it, so the control commands that count the pad
    // reads fall outside the CPU interval. 0.06 s used in 3 s is 2 % of one core.
    const double cpu_before = cpu_seconds(viewer);
    sleep_ms(k_idle_seconds * 1000);
    result.idle_cpu_percent = 100.0 * (cpu_seconds(viewer) - cpu_before) / k_idle_seconds;
    result.reads_per_second =
        static_cast<double>(pad_reads(control) - reads_before) / k_idle_seconds;

    XCloseDisplay(display);
    stop(viewer);
    // The socket must go before rmdir, which removes only an empty directory; the killed viewer
    // could not do it.
    unlink(socket_path.c_str());
    rmdir(dir.c_str());
    return result;
}

void row(const char* what, const summary& s) {
    printf("%-44s %9.3f %9.3f %9.3f %9.3f\n", what, s.min, s.median, s.p99, s.max);
}

} // namespace

int main(int argc, char** argv) {
    // At least 2, one press and one release, as summarize needs a value for each. An argument that
    // is no number counts as 0 and becomes 2 as well.
    const int changes = argc > 1 ? std::max(2, atoi(argv[1])) : 200;
    signal(SIGPIPE, SIG_IGN);
    const pid_t server = start_x_server();
    setenv("SDL_VIDEODRIVER", "x11", 1);

    viewer_result runs[2];
    for (int p = 0; p < 2; ++p) {
        runs[p] = run_viewer(k_paths[p], changes);
    }

    // The viewer's pictures are opened from the working directory.
    if (chdir(PICTURES_DIR) != 0) {
        fail(std::string("cannot enter ") + PICTURES_DIR);
    }
    struct gap {
        const char* title;
        int rounds;
        double ms;
    };
    // Fewer rounds with the pause, because each sleeps three times: 120 rounds with the warm-up,
    // at 60 ms, are already 7.2 s for each path.
    const gap gaps[] = {{"back to back", 500, 0},
                        {"each after 20 ms idle, as in the viewer", 100, 20}};
    redraw_result redraws[2][2];
    {
        // In a block of its own, so that its destructor, which still talks to the X server, runs
        // before the server is stopped.
        floor_window floor(420, 560);
        for (int g = 0; g < 2; ++g) {
            for (int p = 0; p < 2; ++p) {
                use_path(k_paths[p]);
                redraws[g][p] = measure_redraw(floor, gaps[g].rounds, gaps[g].ms);
            }
        }
    }
    stop(server);

    printf("morvane under Xvfb 1024x768x24, emulated pad on port 0\n\n");
    printf("%-44s %9s %9s %9s %9s\n", "", "min", "median", "p99", "max");
    for (int p = 0; p < 2; ++p) {
        const viewer_result& v = runs[p];
        printf("the viewer on %s\n", k_paths[p].name);
        printf("pad change -> screen, ms (%d changes)\n", v.latency.changes);
        row("  press cross", v.latency.press);
        row("  release cross", v.latency.release);
        row("  all", v.latency.both);
        row("  method: one 1x1 XGetImage poll, ms", v.latency.poll_period);
        row("  method: control command round trip, ms", v.latency.socket_round_trip);
        printf("idle viewer over %.0f s\n", k_idle_seconds);
        printf("  CPU, %% of one core                          %9.2f\n", v.idle_cpu_percent);
        // /proc counts whole clock ticks.
        printf("  method: resolution, %% of one core           %9.2f\n",
               100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / k_idle_seconds);
        printf("  pad reads per second                        %9.0f\n\n", v.reads_per_second);
    }
    for (int g = 0; g < 2; ++g) {
        for (int p = 0; p < 2; ++p) {
            const redraw_result& r = redraws[g][p];
            printf("one full redraw (picture + 16 overlays + SDL_UpdateRect), %s,\n  on %s, ms, "
                   "%d rounds\n",
                   gaps[g].title, k_paths[p].name, r.rounds);
            row("  blits", r.blits);
            row("  SDL_UpdateRect", r.update);
            row("  whole, until the X server has drawn it", r.drawn);
            row("  SDL_UpdateRect until drawn (no blits)", r.update_drawn);
            row("  floor: XShmPutImage + XSync, 420x560", r.shm);
            row("  floor: XPutImage + XSync, 420x560", r.put);
            // How many times the bare cost of showing such a frame the whole redraw takes, blits
            // included; the last of the three ratios leaves the blits out.
            printf("  redraw / XShmPutImage floor, medians        %9.2f\n",
                   r.drawn.median / r.shm.median);
            printf("  redraw / XPutImage floor, medians           %9.2f\n",
                   r.drawn.median / r.put.median);
            printf("  SDL_UpdateRect / XShmPutImage floor, medians%9.2f\n\n",
                   r.update_drawn.median / r.shm.median);
        }
    }
    if (x_errors != 0) {
        printf("(%d X errors while searching windows)\n", x_errors);
    }
    return 0;
}
