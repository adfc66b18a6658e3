// What the end-to-end tests of morvane need around the real binary: child processes, an X
// server of their own, the emulator's control socket, and pictures to compare.
#ifndef MORVANE_E2E_SUPPORT_H
#define MORVANE_E2E_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A child process. stdout and stderr go to the given files ("" keeps the parent's).
struct spawn_options {
    std::vector<std::pair<std::string, std::string>> env; // set in the child
    std::string out_file;
    std::string err_file;
    std::vector<std::string> unset; // names taken out of the child's environment
};
pid_t spawn(const std::vector<std::string>& args, const spawn_options& options = {});

// Waits at most timeout_ms for the child to end; true and its wait status if it did.
bool wait_exit(pid_t pid, int timeout_ms, int& status);
// True while the child runs (it has not been reaped).
bool running(pid_t pid);
// SIGKILL and reap.
void kill_and_reap(pid_t pid);

// A tool run to its end (killed after timeout_ms). finished is false if it had to be killed
// or could not start.
struct tool_result {
    bool finished = false;
    int status = -1; // exit status when it exited
    std::string out; // its stdout
};
// quiet: its stderr is thrown away rather than shown with the test's.
tool_result run_tool(const std::vector<std::string>& args, int timeout_ms = 10000,
                     bool quiet = false);

// Xvfb on a free display with openbox on it; sets DISPLAY for this process and its children.
class x_session {
  public:
    bool start(std::string& error);
    void stop();

  private:
    pid_t server_ = -1;
    pid_t window_manager_ = -1;
};

// Paints a rectangle of the window from another X client: the window's owner does not know,
// so only its own next redraw can repair it.
bool scribble_on(unsigned long window, std::string& error);

// A line protocol client of the emulator's control socket.
class control_client {
  public:
    ~control_client();
    // Retries until the socket accepts or timeout_ms pass.
    bool connect(const std::string& path, int timeout_ms, std::string& error);
    // The reply line without its newline, or "no reply: ..." when the socket failed.
    std::string command(const std::string& line, int timeout_ms = 10000);

  private:
    int fd_ = -1;
    std::string pending_;
};

// 0xRRGGBB per pixel, row by row.
struct image {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Any file IMG_Load reads, converted onto a 32-bit RGB surface (alpha dropped, not blended).
bool load_image(const std::string& path, image& out, std::string& error);

// The pad picture with overlays laid over it, blitted the way the viewer blits them.
struct placed_overlay {
    std::string file;
    int x;
    int y;
};
bool compose(const std::string& dir, const std::string& picture,
             const std::vector<placed_overlay>& overlays, image& out, std::string& error);

// Pixels whose channels differ by more than `tolerance`, within [x0, x1) x [y0, y1) (the
// whole image when x1 is 0); `first` lists the first few as "x,y got RRGGBB want RRGGBB".
struct difference {
    long count = 0;
    std::string first;
};
difference compare(const image& got, const image& want, int tolerance, int x0 = 0, int y0 = 0,
                   int x1 = 0, int y1 = 0);

std::string make_temp_dir();
void remove_tree(const std::string& path);
std::string read_file(const std::string& path);

} // namespace e2e

#endif
