/*
 * Runs child programs under time limits, gives the tests a private X display, talks to a control
 * socket and compares pictures pixel by pixel. Every child goes through spawn_with, with an
 * environment built afresh from this process's own, so the DISPLAY that x_session::start sets
 * reaches each child spawned after it. Timed waits turn their limit into one steady-clock deadline
 * and ask ms_left what remains, so several steps can share a limit. Pictures, loaded or composed,
 * pass through one 32-bit surface layout before they become an image, which lets compare work on
 * plain numbers.
 */
#include "e2e_support.h"

#include "SDL.h"
#include "SDL_image.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is the live environment, so what setenv changes
// here shows up in the next environment_with.
extern char** environ;

namespace e2e {
namespace {

using clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as "wait for ever". Part milliseconds are dropped,
// so 0.9 ms left counts as 0.
int ms_left(clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Names in `changes` or `unset` are dropped from the inherited entries, then the changes are
// appended, so each changed name appears with its new value only. A name in both lists ends up
// set.
std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>>& changes,
                 const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& change : changes) {
            // The "=" is part of the comparison so that a name matches whole: "DISPLAY" drops
            // "DISPLAY=:0" but keeps "DISPLAY_X=1".
            replaced =
                replaced || entry.compare(0, change.first.size() + 1, change.first + "=") == 0;
        }
        for (const std::string& name : unset) {
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const auto& change : changes) {
        env.push_back(change.first + "=" + change.second);
    }
    return env;
}

// The pointers borrow from `strings`, which must outlive them and stay unchanged. The closing null
// is how exec finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) {
        p.push_back(&s[0]);
    }
    p.push_back(nullptr);
    return p;
}

// Spawns with the descriptors the actions set up; -1 if it could not.
pid_t spawn_with(std::vector<std::string> args, std::vector<std::string> env,
                 posix_spawn_file_actions_t* actions) {
    // `args` and `env` are this function's own copies, so the writable pointers stay valid until
    // posix_spawnp returns. `args` must hold at least the program's name, which is looked up in
    // PATH if it has no slash.
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

} // namespace

pid_t spawn(const std::vector<std::string>& args, const spawn_options& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty stdin a child that reads gets end of file instead of waiting on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Without an action the child simply inherits the descriptor. A named file is truncated, so it
    // holds nothing from an earlier child.
    if (!options.out_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.err_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = spawn_with(args, environment_with(options.env, options.unset), &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// waitpid has no timeout, so this asks without blocking every 5 ms. The child is checked before
// the clock, so even a limit of 0 notices one that has already ended. After true the child is
// reaped and its pid must not be waited for or signalled again.
bool wait_exit(pid_t pid, int timeout_ms, int& status) {
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        // An error other than an interruption, such as a pid that is no longer our child, will not
        // change with time, so it fails at once.
        if (done < 0 && errno != EINTR) {
            return false;
        }
        if (ms_left(deadline) == 0) {
            return false;
        }
        sleep_ms(5);
    }
}

// Zero means the child exists and has not ended. If it has ended, this very call reaps it and
// drops its status, so a later wait_exit on the pid returns false.
bool running(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == 0;
}

void kill_and_reap(pid_t pid) {
    // kill would take 0 as our own process group and -1 as every process we may signal. The check
    // also lets callers pass a pid that was never set.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads stdout to its end first and only then waits for the exit, so a tool that writes more than
// the pipe holds cannot block. What was read is kept in `out` even if the tool is then killed.
tool_result run_tool(const std::vector<std::string>& args, int timeout_ms, bool quiet) {
    tool_result result;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 loses close-on-exec and survives into the tool; the two original
    // pipe ends close at its exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = spawn_with(args, environment_with({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or read would never report end of file.
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        return result;
    }
    // One limit covers reading and waiting: if output takes 9 of 10 seconds, 1 is left for the
    // exit.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[4096];
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        int ready = poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        result.out.append(chunk, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status;
    // Also reached when reading ran out of time; wait_exit then still checks once before the tool
    // is killed.
    if (wait_exit(pid, ms_left(deadline), status)) {
        // Death by a signal counts as not finished and leaves the status at -1.
        result.finished = WIFEXITED(status);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        kill_and_reap(pid);
    }
    return result;
}

// Starts the server, learns its display number, then starts the window manager and waits until it
// is ready. After a failure the pids already started stay in the members, so stop() can still end
// them.
bool x_session::start(std::string& error) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = strerror(errno);
        return false;
    }
    // Kept clear of 3, which a dup2 onto itself would leave close-on-exec.
    const int high = fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 10);
    close(pipe_fds[1]);
    pipe_fds[1] = high;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Xvfb writes the display number it found free to descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    server_ = spawn_with(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
        environment_with({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (server_ < 0) {
        close(pipe_fds[0]);
        error = "cannot run Xvfb";
        return false;
    }
    // Read byte by byte up to the newline. The loop also ends at the deadline, or at end of file
    // if the server dies, since our write end is closed. The same 15 seconds go on to cover the
    // window manager.
    std::string number;
    const auto deadline = clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        char c;
        if (poll(&p, 1, ms_left(deadline)) <= 0 || read(pipe_fds[0], &c, 1) != 1) {
            break;
        }
        number += c;
    }
    close(pipe_fds[0]);
    // Without the newline the number may be cut short: "1" could be the start of "12".
    if (number.empty() || number.back() != '\n') {
        error = "Xvfb gave no display number";
        return false;
    }
    number.pop_back();
    // Must come before openbox is spawned, as its environment is copied at that moment. "99"
    // becomes ":99".
    setenv("DISPLAY", (":" + number).c_str(), 1);

    window_manager_ = spawn({"openbox", "--sm-disable"}, {{}, "/dev/null", "/dev/null", {}});
    if (window_manager_ < 0) {
        error = "cannot run openbox";
        return false;
    }
    // It announces itself on the root window early, but a window mapped before it has loaded
    // its theme (fonts: slow while the font cache is stale) is never shown; _OB_THEME comes
    // after the theme.
    while (ms_left(deadline) > 0) {
        // The exit status alone is not enough: wmctrl must name Openbox, and xprop's output has "
        // = " only when the property has a value. Each probe gets at most 2 seconds.
        tool_result wm = run_tool({"wmctrl", "-m"}, 2000, true);
        tool_result theme = run_tool({"xprop", "-root", "_OB_THEME"}, 2000, true);
        if (wm.finished && wm.status == 0 && wm.out.find("Openbox") != std::string::npos &&
            theme.finished && theme.status == 0 && theme.out.find(" = ") != std::string::npos) {
            return true;
        }
        sleep_ms(20);
    }
    error = "openbox did not start on display :" + number;
    return false;
}

// The window manager goes first, while its server is still there. Each gets 3 seconds to end after
// SIGTERM before it is killed, and its pid is reset to -1, so a second call does nothing.
void x_session::stop() {
    for (pid_t* pid : {&window_manager_, &server_}) {
        if (*pid > 0) {
            kill(*pid, SIGTERM);
            int status;
            if (!wait_exit(*pid, 3000, status)) {
                kill_and_reap(*pid);
            }
            *pid = -1;
        }
    }
}

bool scribble_on(unsigned long window, std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "cannot open the display";
        return false;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        XCloseDisplay(display);
        error = "no such window";
        return false;
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    // A colour the pad picture has nowhere.
    XSetForeground(display, gc, 0xff00ff);
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                   static_cast<unsigned>(attributes.height));
    XFreeGC(display, gc);
    // Returns once the server has carried out the fill, so a caller can look for the paint as soon
    // as this function returns.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

control_client::~control_client() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool control_client::connect(const std::string& path, int timeout_ms, std::string& error) {
    sockaddr_un address{};
    // The terminator must fit too, so a path as long as sun_path is already refused.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long";
        return false;
    }
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    // Each try uses a new socket, since one whose connect failed is not reliably reusable. At
    // least one try is made, and `error` keeps the text of the last failure even if a later try
    // succeeds.
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            return true;
        }
        error = std::string("cannot connect to ") + path + ": " + strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        if (ms_left(deadline) == 0) {
            return false;
        }
        sleep_ms(10);
    }
}

std::string control_client::command(const std::string& line, int timeout_ms) {
    if (fd_ < 0) {
        return "no reply: not connected";
    }
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test
    // process.
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        return std::string("no reply: ") + strerror(errno);
    }
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms_left(deadline)) <= 0) {
            return "no reply: timed out after '" + line + "'";
        }
        char chunk[512];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            return "no reply: the socket closed";
        }
        pending_.append(chunk, static_cast<size_t>(n));
    }
    // A read may bring more than one line. From "ok\nne" this returns "ok" and keeps "ne" for the
    // next command.
    std::string reply = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return reply;
}

namespace {

// These masks put red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so a pixel read as a
// number is 0xRRGGBB. There is no alpha mask.
SDL_Surface* rgb_surface(int w, int h) {
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0);
}

// Needs a surface from rgb_surface: it steps 4 bytes per pixel. Rows are found by pitch, as they
// may be padded beyond 4 * w, and the mask clears the unused top byte.
image pixels_of(SDL_Surface* surface) {
    image out;
    out.w = surface->w;
    out.h = surface->h;
    out.px.resize(static_cast<size_t>(out.w) * out.h);
    SDL_LockSurface(surface);
    for (int y = 0; y < out.h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < out.w; ++x) {
            Uint32 pixel;
            memcpy(&pixel, row + 4 * x, sizeof pixel);
            out.px[static_cast<size_t>(y) * out.w + x] = pixel & 0xffffff;
        }
    }
    SDL_UnlockSurface(surface);
    return out;
}

} // namespace

bool load_image(const std::string& path, image& out, std::string& error) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) {
        error = "cannot load " + path + ": " + SDL_GetError();
        return false;
    }
    SDL_Surface* surface = rgb_surface(loaded->w, loaded->h);
    // A copy of the channels, whatever alpha the file has.
    SDL_SetAlpha(loaded, 0, SDL_ALPHA_OPAQUE);
    SDL_BlitSurface(loaded, nullptr, surface, nullptr);
    out = pixels_of(surface);
    SDL_FreeSurface(surface);
    SDL_FreeSurface(loaded);
    return true;
}

// Unlike load_image, this leaves the files' alpha on, so transparent parts of an overlay let the
// picture show through. Overlays are laid in list order, later ones on top; `out` is written only
// if all of them load.
bool compose(const std::string& dir, const std::string& picture,
             const std::vector<placed_overlay>& overlays, image& out, std::string& error) {
    SDL_Surface* pad = IMG_Load((dir + "/" + picture).c_str());
    if (pad == nullptr) {
        error = "cannot load " + picture + ": " + SDL_GetError();
        return false;
    }
    SDL_Surface* surface = rgb_surface(pad->w, pad->h);
    SDL_BlitSurface(pad, nullptr, surface, nullptr);
    SDL_FreeSurface(pad);
    for (const placed_overlay& overlay : overlays) {
        SDL_Surface* lit = IMG_Load((dir + "/" + overlay.file).c_str());
        if (lit == nullptr) {
            error = "cannot load " + overlay.file + ": " + SDL_GetError();
            SDL_FreeSurface(surface);
            return false;
        }
        // Only the position counts, the size comes from the overlay itself. The blit writes its
        // clipped result back into this rectangle, so each overlay has its own.
        SDL_Rect where{static_cast<Sint16>(overlay.x), static_cast<Sint16>(overlay.y), 0, 0};
        SDL_BlitSurface(lit, nullptr, surface, &where);
        SDL_FreeSurface(lit);
    }
    out = pixels_of(surface);
    SDL_FreeSurface(surface);
    return true;
}

difference compare(const image& got, const image& want, int tolerance, int x0, int y0, int x1,
                   int y1) {
    difference d;
    // Different sizes count as every wanted pixel being wrong, and no pixel is read.
    if (got.w != want.w || got.h != want.h) {
        d.count = static_cast<long>(want.w) * want.h;
        d.first = "size " + std::to_string(got.w) + "x" + std::to_string(got.h) + ", want " +
                  std::to_string(want.w) + "x" + std::to_string(want.h);
        return d;
    }
    // x1 of 0 replaces y1 as well, while x0 and y0 still apply. Other bounds are taken as given
    // and must lie inside the image.
    if (x1 == 0) {
        x1 = want.w;
        y1 = want.h;
    }
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const uint32_t a = got.at(x, y);
            const uint32_t b = want.at(x, y);
            bool differs = false;
            for (int shift = 0; shift < 24; shift += 8) {
                const int ca = static_cast<int>((a >> shift) & 0xff);
                const int cb = static_cast<int>((b >> shift) & 0xff);
                // Each channel is judged alone, not their sum. With tolerance 2, 102030 against
                // 122232 is equal (2, 2, 2), but against 132030 it differs, as red is 3 apart.
                differs = differs || std::abs(ca - cb) > tolerance;
            }
            if (!differs) {
                continue;
            }
            // Only the first five are described, to keep a failure readable; the count goes on.
            if (d.count < 5) {
                char text[64];
                snprintf(text, sizeof text, "%s%d,%d got %06x want %06x", d.count > 0 ? "; " : "",
                         x, y, a, b);
                d.first += text;
            }
            ++d.count;
        }
    }
    return d;
}

// The caller owns the folder and hands it to remove_tree. An empty string means it could not be
// made.
std::string make_temp_dir() {
    // Not $TMPDIR: the control socket's path must stay short.
    std::string pattern = "/tmp/morvane-e2e.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        return "";
    }
    return buffer.data();
}

// The error_code overload reports failures instead of throwing, so clean-up cannot fail a test; a
// path that does not exist is no error.
void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace e2e
