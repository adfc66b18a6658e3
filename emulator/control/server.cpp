// The control server. Each client has a thread of its own, so that a command that waits, a
// client that never sends or one that takes no replies holds up nobody else; the program's
// own threads never wait for a client. Every descriptor of the server is checked before each
// use, since the program may close any number behind its back.
#include "control/server.h"

#include "control/lines.h"
#include "control/socket.h"
#include "control/watch.h"
#include "driver/changes.h"
#include "driver/clock.h"
#include "driver/node_calls.h"
#include "libc/own_fd.h"
#include "pademu.h"
#include "scenario/clock.h"
#include "scenario/reader.h"
#include "scenario/words.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

using clock = std::chrono::steady_clock;

// How often a thread that waits looks whether its descriptor is still its own.
const int k_look_ms = 500;

struct socket_file {
    std::string path;
    dev_t device;
    ino_t inode;
};

// A watch connection. Its own thread writes what changes; at the program's end the exit
// writes the last changes and the end line, so one writer at a time.
struct watcher {
    own_fd fd;
    std::timed_mutex mu;
    std::optional<watched_pad> last[2]; // as last sent; guarded by mu
    bool started = false;               // the start line was sent; guarded by mu
    std::atomic<bool> ended{false};     // the end line was sent, or the exit gave up on it
};

struct servers {
    // Read without the lock, so that a forked child never waits for a lock that a thread of
    // its parent held at the fork: a child forked without exec does not own the servers.
    std::atomic<pid_t> owner{0};
    std::mutex mu;
    bool ending = false; // the program is ending: no new watch starts
    std::vector<own_fd> listeners;
    std::vector<socket_file> files;
    std::vector<own_fd> clients;
    std::vector<std::shared_ptr<watcher>> watchers;
};

servers& the_servers() {
    static servers* s = new servers; // never destroyed: clients are served while exit runs
    return *s;
}

bool same(const own_fd& a, const own_fd& b) {
    return a.fd == b.fd && a.device == b.device && a.inode == b.inode;
}

void at_program_exit(int status, void*) {
    end_control_servers(status);
}

void take_ownership_once(servers& s) {
    if (s.owner == 0) {
        on_exit(at_program_exit, nullptr); // as atexit, with the status given to exit
    }
    s.owner = getpid();
}

// Waits up to `ms` for `events` on a descriptor of ours; false once it is no longer ours.
bool await(const own_fd& fd, short events, int ms, short& seen) {
    seen = 0;
    if (!still_ours(fd)) {
        return false;
    }
    pollfd p{fd.fd, events, 0};
    int n = poll(&p, 1, ms);
    seen = n > 0 ? p.revents : 0;
    return still_ours(fd);
}

// Sends all of `data` without raising SIGPIPE, waiting for room until `deadline`.
bool send_all(const own_fd& fd, const std::string& data, clock::time_point deadline) {
    size_t done = 0;
    while (done < data.size()) {
        if (!still_ours(fd)) {
            return false;
        }
        ssize_t n =
            send(fd.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        short seen = 0;
        if (left <= 0 ||
            !await(fd, POLLOUT, static_cast<int>(std::min<long>(left, k_look_ms)), seen)) {
            return false;
        }
    }
    return true;
}

// As above, waiting at most k_send_timeout_ms for room.
bool send_all(const own_fd& fd, const std::string& data) {
    return send_all(fd, data, clock::now() + std::chrono::milliseconds(k_send_timeout_ms));
}

// True once the client has closed its end; what it sends on a watch connection is dropped.
bool hung_up(const own_fd& fd) {
    char scratch[512];
    for (;;) {
        ssize_t n = recv(fd.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

watched_pad watched(const pad_view& v) {
    watched_pad p;
    p.connected = v.connected;
    p.type = v.type;
    p.mode = mode_name(v.mode_id);
    p.locked = v.mode_locked;
    p.pressure_mode = v.pressure_mode;
    p.pressed = v.pressed;
    // Left, then right, from the frame's right, then left.
    p.sticks = {{v.sticks[2], v.sticks[3], v.sticks[0], v.sticks[1]}};
    p.pressure = v.pressure;
    p.motors = {{v.output[0], v.output[1]}};
    return p;
}

// The lines for what changed since the watcher's last ones; with its lock held.
std::string news(watcher& w) {
    std::string lines;
    for (int port = 0; port < 2; ++port) {
        watched_pad now = watched(view(port));
        if (now != w.last[port]) {
            lines += format_watch_line(watch_state_line{last_change_ms(), port, now}) + "\n";
            w.last[port] = std::move(now);
        }
    }
    // When the scenario clock started, before the first change after it: a recording made
    // from these lines counts from there, as one made by the emulator does.
    const std::optional<uint64_t> start = scenario_clock_start_ms();
    if (!w.started && start && !lines.empty()) {
        lines = format_watch_line(watch_start_line{*start}) + "\n" + lines;
        w.started = true;
    }
    return lines;
}

// A watch connection: both ports' state at once, then a line for each port whose state
// changed. A client that reads slowly gets the latest state when it has taken the last one.
void watch(const own_fd& fd) {
    servers& s = the_servers();
    auto w = std::make_shared<watcher>();
    w->fd = fd;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.ending) {
            return;
        }
        s.watchers.push_back(w);
    }
    bool going = send_all(fd, "ok watching\n");
    while (going) {
        const uint64_t seen = change_count();
        {
            std::lock_guard<std::timed_mutex> lock(w->mu);
            if (w->ended) {
                break;
            }
            const std::string lines = news(*w);
            going = lines.empty() || send_all(fd, lines);
        }
        while (going &&
               !wait_for_change(seen, clock::now() + std::chrono::milliseconds(k_look_ms))) {
            going = !w->ended && still_ours(fd) && !hung_up(fd);
        }
    }
    std::lock_guard<std::mutex> lock(s.mu);
    s.watchers.erase(std::remove(s.watchers.begin(), s.watchers.end(), w), s.watchers.end());
}

// After `lease`, what the connection pressed, moved and set on each port, so that its end
// undoes it whatever way the client goes.
struct lease {
    bool on = false;
    std::array<uint16_t, 2> buttons{};
    std::array<std::array<bool, 2>, 2> sticks{}; // left, right
    std::array<uint16_t, 2> pressures{};         // a bit per pressure byte

    // After `line` ran on `port` without an error: what the reader makes of it.
    void note(const std::string& line, int port) {
        const read_line r = on ? read_command(line) : read_line{};
        if (!r.what) {
            return;
        }
        const step& s = *r.what;
        if (const auto* p = std::get_if<steps::press>(&s)) {
            buttons[port] = static_cast<uint16_t>(buttons[port] | p->buttons);
        } else if (const auto* p = std::get_if<steps::release>(&s)) {
            buttons[port] = static_cast<uint16_t>(buttons[port] & ~p->buttons);
        } else if (const auto* p = std::get_if<steps::buttons>(&s)) {
            buttons[port] = p->held;
        } else if (const auto* p = std::get_if<steps::stick>(&s)) {
            sticks[port][p->which == 1 ? 0 : 1] = true;
        } else if (const auto* p = std::get_if<steps::pressure>(&s)) {
            pressures[port] = static_cast<uint16_t>(pressures[port] | 1u << p->index);
        }
    }

    void undo() const {
        for (int port = 0; port < 2; ++port) {
            const uint16_t held = static_cast<uint16_t>(view(port).pressed & buttons[port]);
            if (held != 0) {
                release(port, held);
            }
            for (int stick = 0; stick < 2; ++stick) {
                if (sticks[port][stick]) {
                    set_stick(port, stick == 0 ? 1 : 2, 128, 128);
                }
            }
            for (int index = 0; index < 12; ++index) {
                if ((pressures[port] >> index & 1) != 0) {
                    set_pressure(port, index, 0);
                }
            }
        }
    }
};

// `lease`, which the server answers itself: it ties what the connection holds to its life.
bool is_lease_command(const std::string& line) {
    const std::vector<std::string> w = command_words(line);
    return w.size() == 1 && w[0] == "lease";
}

void serve_client(own_fd fd) {
    block_signals_in_this_thread();
    int port = 0;
    lease held;
    line_reader reader;
    auto take = [&](const std::string& line) {
        if (is_watch_command(line)) {
            watch(fd);
            return false; // a watch connection ends with the watch
        }
        std::string reply;
        std::string error = line_fault(line);
        if (error.empty() && is_lease_command(line)) {
            held.on = true;
            return send_all(fd, reply_line({true, ""}) + "\n");
        }
        if (error.empty()) {
            error = run_command(line, port, &reply);
        }
        if (error.empty()) {
            held.note(line, port);
        }
        return send_all(fd, reply_line({error.empty(), error.empty() ? reply : error}) + "\n");
    };
    auto refuse = [&] { return send_all(fd, "error line too long\n"); };
    char chunk[4096];
    for (bool going = true; going;) {
        short seen = 0;
        if (!await(fd, POLLIN, k_look_ms, seen)) {
            break;
        }
        if (seen == 0) {
            continue;
        }
        ssize_t n = recv(fd.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        going = n > 0 && reader.feed(chunk, static_cast<size_t>(n), take, refuse);
    }
    held.undo();
    servers& s = the_servers();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.clients.erase(std::remove_if(s.clients.begin(), s.clients.end(),
                                       [&](const own_fd& c) { return same(c, fd); }),
                        s.clients.end());
    }
    release_descriptor(fd);
}

// Takes a new client, or tells it why not and closes it.
void admit(int accepted) {
    std::optional<own_fd> fd = adopt_descriptor(accepted);
    if (!fd) {
        return;
    }
    const std::optional<uid_t> peer = peer_user(fd->fd);
    std::string refusal;
    if (!peer) {
        refusal = "error refused: the client's user cannot be told\n";
    } else if (!peer_allowed(*peer, geteuid())) {
        refusal =
            "error refused: user " + std::to_string(*peer) + " may not drive this program's pad\n";
    }
    servers& s = the_servers();
    if (refusal.empty()) {
        std::lock_guard<std::mutex> lock(s.mu);
        if (static_cast<int>(s.clients.size()) >= k_max_clients) {
            refusal = "error too many clients (" + std::to_string(k_max_clients) + ")\n";
        } else {
            s.clients.push_back(*fd);
        }
    }
    if (!refusal.empty()) {
        send(fd->fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        release_descriptor(*fd);
        return;
    }
    std::thread(serve_client, *fd).detach();
}

void accept_clients(own_fd listening) {
    block_signals_in_this_thread();
    for (;;) {
        short seen = 0;
        if (!await(listening, POLLIN, k_look_ms, seen)) {
            return; // the program closed it: stop using the number
        }
        if (seen == 0) {
            continue;
        }
        int client = accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) {
            admit(client);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the program's limit
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                   errno != ECONNABORTED && errno != EPROTO) {
            return;
        }
    }
}

bool serve(int listening, const std::string& path) {
    std::optional<own_fd> fd = adopt_descriptor(listening);
    if (!fd) {
        return false;
    }
    servers& s = the_servers();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        take_ownership_once(s);
        s.listeners.push_back(*fd);
        struct stat st {};
        if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            s.files.push_back({path, st.st_dev, st.st_ino});
        }
    }
    std::thread(accept_clients, *fd).detach();
    return true;
}

} // namespace

void end_control_servers(int status) {
    servers& s = the_servers();
    if (getpid() != s.owner) {
        return;
    }
    std::vector<std::shared_ptr<watcher>> watchers;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.ending) {
            return;
        }
        s.ending = true;
        watchers = s.watchers;
        for (const socket_file& f : s.files) {
            struct stat st {};
            if (lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode) {
                unlink(f.path.c_str());
            }
        }
    }
    // Each watcher gets what changed since its last lines and the end; one that takes none of
    // it in time is left to see the channel close.
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(k_end_timeout_ms);
    const std::string end =
        format_watch_line(watch_end_line{ms_since_start(), status & 0xff}) + "\n";
    for (const std::shared_ptr<watcher>& w : watchers) {
        // Tried again and again rather than with a deadline of its own: ThreadSanitizer does
        // not follow a mutex taken with a deadline.
        std::unique_lock<std::timed_mutex> lock(w->mu, std::defer_lock);
        while (!lock.try_lock() && clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (lock.owns_lock() && !w->ended) {
            send_all(w->fd, news(*w) + end, deadline);
        }
        w->ended = true;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    for (const own_fd& fd : s.listeners) {
        if (still_ours(fd)) {
            shutdown(fd.fd, SHUT_RDWR);
        }
    }
    for (const own_fd& fd : s.clients) {
        if (still_ours(fd)) {
            shutdown(fd.fd, SHUT_RDWR);
        }
    }
}

bool serve_control_socket(int listening, const std::string& path, std::string& error) {
    int accepting = 0;
    int type = 0;
    sockaddr_un address{};
    socklen_t size = sizeof accepting;
    socklen_t type_size = sizeof type;
    socklen_t address_size = sizeof address;
    if (getsockopt(listening, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 ||
        getsockopt(listening, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &address_size) != 0 ||
        address.sun_family != AF_UNIX || type != SOCK_STREAM || accepting == 0) {
        error =
            "descriptor " + std::to_string(listening) + " is not a listening Unix stream socket";
        return false;
    }
    if (!serve(listening, path)) {
        error = std::string("cannot keep the control socket: ") + strerror(errno);
        return false;
    }
    return true;
}

bool start_control_server(const std::string& path, std::string& error) {
    // The launcher's own: mode 0600, a stale socket replaced, a live one refused.
    std::optional<int> listening = listen_control_socket(path, error);
    if (!listening) {
        return false;
    }
    if (!serve(*listening, path)) {
        error = std::string("cannot keep the control socket: ") + strerror(errno);
        return false;
    }
    return true;
}

bool start_control_server(const std::string& path) {
    std::string error;
    return start_control_server(path, error);
}

} // namespace detail
} // namespace pademu
