// The control server. Each client has a thread of its own, so that a command that waits, a
// client that never sends or one that takes no replies holds up nobody else; the program's
// own threads never wait for a client. Every descriptor of the server is checked before each
// use, since the program may close any number behind its back.
#include "pademu_control.h"

#include "control_socket.h"
#include "pademu.h"
#include "pademu_changes.h"
#include "pademu_clock.h"
#include "pademu_internal.h"
#include "pademu_own_fd.h"
#include "pademu_scenario_clock.h"
#include "pademu_script.h"
#include "pademu_watch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

struct servers {
    std::mutex mu;
    pid_t owner = 0; // a child forked without exec does not own them
    std::vector<own_fd> listeners;
    std::vector<socket_file> files;
    std::vector<own_fd> clients;
};

servers& the_servers() {
    static servers* s = new servers; // never destroyed: clients are served while exit runs
    return *s;
}

bool same(const own_fd& a, const own_fd& b) {
    return a.fd == b.fd && a.device == b.device && a.inode == b.inode;
}

void take_ownership_once(servers& s) {
    if (s.owner == 0) {
        atexit(stop_control_servers);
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

// Sends all of `data` without raising SIGPIPE, waiting at most k_send_timeout_ms for room.
bool send_all(const own_fd& fd, const std::string& data) {
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(k_send_timeout_ms);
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

// A watch connection: both ports' state at once, then a line for each port whose state
// changed. A client that reads slowly gets the latest state when it has taken the last one.
void watch(const own_fd& fd) {
    if (!send_all(fd, "ok watching\n")) {
        return;
    }
    std::string last[2];
    bool started = false;
    for (;;) {
        const uint64_t seen = change_count();
        std::string lines;
        for (int port = 0; port < 2; ++port) {
            std::string state = watch_state(view(port));
            if (state != last[port]) {
                lines += watch_line(last_change_ms(), port, state) + "\n";
                last[port] = std::move(state);
            }
        }
        // When the scenario clock started, before the first change after it: a recording
        // made from these lines counts from there, as one made by the emulator does.
        const std::optional<uint64_t> start = scenario_clock_start_ms();
        if (!started && start && !lines.empty()) {
            lines = "watch " + std::to_string(*start) + " start\n" + lines;
            started = true;
        }
        if (!lines.empty() && !send_all(fd, lines)) {
            return;
        }
        while (!wait_for_change(seen, clock::now() + std::chrono::milliseconds(k_look_ms))) {
            if (!still_ours(fd) || hung_up(fd)) {
                return;
            }
        }
    }
}

// Lines out of a byte stream, each byte looked at once; a line longer than k_max_line is
// refused as a whole and its bytes are not kept.
struct line_reader {
    std::string line;
    bool too_long = false;

    // Calls `take(line)` for each complete line and `refuse()` as soon as one is too long;
    // false as soon as either says to stop.
    template <typename Take, typename Refuse>
    bool feed(const char* data, size_t n, Take take, Refuse refuse) {
        while (n > 0) {
            const char* newline = static_cast<const char*>(memchr(data, '\n', n));
            const size_t piece = newline != nullptr ? static_cast<size_t>(newline - data) : n;
            if (!too_long && line.size() + piece > k_max_line) {
                too_long = true;
                line.clear();
                if (!refuse()) {
                    return false;
                }
            }
            if (!too_long) {
                line.append(data, piece);
            }
            if (newline == nullptr) {
                return true;
            }
            if (too_long) {
                too_long = false;
            } else if (!take(line)) {
                return false;
            } else {
                line.clear();
            }
            data += piece + 1;
            n -= piece + 1;
        }
        return true;
    }
};

// After `lease`, what the connection pressed, moved and set on each port, so that its end
// undoes it whatever way the client goes.
struct lease {
    bool on = false;
    std::array<uint16_t, 2> buttons{};
    std::array<std::array<bool, 2>, 2> sticks{}; // left, right
    std::array<uint16_t, 2> pressures{};         // a bit per pressure byte

    // After `line` ran on `port` without an error.
    void note(const std::string& line, int port) {
        const std::vector<std::string> w = command_words(line);
        if (!on || w.empty()) {
            return;
        }
        const bool every = w.size() == 2 && (w[1] == "all" || w[1] == "none");
        uint16_t named = 0;
        for (size_t i = 1; i < w.size(); ++i) {
            named = static_cast<uint16_t>(named | button_by_name(w[i]));
        }
        if (w[0] == "press") {
            buttons[port] = static_cast<uint16_t>(buttons[port] | named);
        } else if (w[0] == "release") {
            buttons[port] = every ? 0 : static_cast<uint16_t>(buttons[port] & ~named);
        } else if (w[0] == "buttons") {
            buttons[port] = every ? 0 : named;
        } else if (w[0] == "stick") {
            sticks[port][w[1] == "left" ? 0 : 1] = true;
        } else if (w[0] == "pressure") {
            pressures[port] =
                static_cast<uint16_t>(pressures[port] | 1u << pressure_index(button_by_name(w[1])));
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

void serve_client(own_fd fd) {
    block_signals_in_this_thread();
    int port = 0;
    lease held;
    line_reader reader;
    auto take = [&](const std::string& line) {
        if (is_watch_line(line)) {
            watch(fd);
            return false; // a watch connection ends with the watch
        }
        if (is_lease_line(line)) {
            held.on = true;
            return send_all(fd, "ok\n");
        }
        std::string reply;
        const std::string error = run_command(line, port, &reply);
        if (error.empty()) {
            held.note(line, port);
        }
        return send_all(fd, error.empty() ? (reply.empty() ? "ok\n" : "ok " + reply + "\n")
                                          : "error " + error + "\n");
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
    ucred peer{};
    socklen_t size = sizeof peer;
    std::string refusal;
    if (getsockopt(fd->fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        refusal = "error refused: the client's user cannot be told\n";
    } else if (!peer_allowed(peer.uid, geteuid())) {
        refusal = "error refused: user " + std::to_string(peer.uid) +
                  " may not drive this program's pad\n";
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

void stop_control_servers() {
    servers& s = the_servers();
    std::lock_guard<std::mutex> lock(s.mu);
    if (getpid() != s.owner) {
        return;
    }
    for (const socket_file& f : s.files) {
        struct stat st {};
        if (lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode) {
            unlink(f.path.c_str());
        }
    }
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

bool peer_allowed(uid_t peer, uid_t self) {
    return peer == self || peer == 0;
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
