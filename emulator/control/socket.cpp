// The control socket's listening and connecting ends.
#include "control/socket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace pademu {
namespace {

// The longest path a socket address holds, its terminating zero left out.
constexpr size_t k_max_path = sizeof(sockaddr_un::sun_path) - 1;

// Reads errno as it stands, so it has to run before a close or any other call that may change it.
std::string errno_text() {
    return strerror(errno);
}

// An empty path is refused first, since on Linux an address whose path begins with a zero byte
// names an abstract socket and not a file.
bool fits_an_address(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "the socket path is empty";
        return false;
    }
    if (path.size() > k_max_path) {
        error = "socket path " + path + " is " + std::to_string(path.size()) +
                " bytes long, and a socket address holds at most " + std::to_string(k_max_path) +
                ": choose a shorter path";
        return false;
    }
    return true;
}

// Checks no length itself: the path must be at most k_max_path bytes, because the copy takes the
// terminating zero too.
sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int connect_to(int fd, const std::string& path) {
    sockaddr_un address = address_of(path);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// With `refused` the error is set. Only `stale` lets listen_control_socket replace what lies at
// the path.
enum class found { nothing, stale, refused };

// What lies at `path` now. A socket that takes connections is in use; one that refuses them
// was left behind by a program that ended.
found look_at(const std::string& path, std::string& error) {
    struct stat st;
    // lstat looks at a symbolic link itself, so a link at the path is refused as no socket instead
    // of being followed.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return found::nothing;
        }
        error = "cannot look at " + path + ": " + errno_text();
        return found::refused;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket: remove it, or choose another path";
        return found::refused;
    }
    // This comes before the probe, so only a socket of the process's own effective user can be
    // found stale.
    if (st.st_uid != geteuid()) {
        error = path + " belongs to user " + std::to_string(st.st_uid) + ": choose another path";
        return found::refused;
    }
    // Non-blocking, so that a server with a full queue answers EAGAIN at once instead of holding
    // up the probe.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        error = "cannot make a socket: " + errno_text();
        return found::refused;
    }
    // A full queue (EAGAIN) is a live server too.
    int result = connect_to(probe, path);
    // Kept here because the close below may change errno.
    int connect_error = errno;
    close(probe);
    if (result == 0 || connect_error == EAGAIN) {
        error = "another program is listening on " + path + ": end it, or choose another path";
        return found::refused;
    }
    if (connect_error == ECONNREFUSED) {
        return found::stale;
    }
    // The socket went away between lstat and the probe, so the path counts as free.
    if (connect_error == ENOENT) {
        return found::nothing;
    }
    error = "cannot tell whether " + path + " is in use: " + strerror(connect_error);
    return found::refused;
}

// "pad.sock" gives ".", "/pad.sock" gives "/" and "/run/x/pad.sock" gives "/run/x".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A private folder beside the socket's place, where the socket is bound and given its mode
// before anyone else can reach it; then it is moved into place.
struct private_folder {
    // Stays empty until the folder exists, so the destructor removes nothing when mkdtemp failed.
    std::string path;
    int fd = -1; // the folder itself, for a bind path that would be too long otherwise
    // Runs at each return of listen_control_socket. After a link, this unlink drops only the
    // socket's second name; after a rename there is no "s" left and it fails without effect. The
    // folder must be empty before rmdir can remove it.
    ~private_folder() {
        if (fd >= 0) {
            close(fd);
        }
        if (!path.empty()) {
            unlink((path + "/s").c_str());
            rmdir(path.c_str());
        }
    }
};

// Inode numbers repeat across file systems, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool peer_allowed(uid_t peer, uid_t self) {
    return peer == self || peer == 0;
}

// The kernel recorded these credentials when the connection was set up; they are not something the
// peer sends.
std::optional<uid_t> peer_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::nullopt;
    }
    return peer.uid;
}

bool peer_is_trusted(int fd, std::string& error) {
    const std::optional<uid_t> peer = peer_user(fd);
    if (!peer) {
        error = "cannot learn who is at the other end: " + errno_text();
        return false;
    }
    if (peer_allowed(*peer, geteuid())) {
        return true;
    }
    error = "the other end runs as user " + std::to_string(*peer) + ", not as you (user " +
            std::to_string(geteuid()) + ")";
    return false;
}

// Looks at the path, binds and listens in a private folder, moves the socket into place, then
// checks that what lies there is the same socket. The caller owns the returned descriptor; each
// failure after the socket is made closes it.
std::optional<int> listen_control_socket(const std::string& path, std::string& error) {
    if (!fits_an_address(path, error)) {
        return std::nullopt;
    }
    found before = look_at(path, error);
    if (before == found::refused) {
        return std::nullopt;
    }

    private_folder made;
    const std::string folder = folder_of(path);
    // Made in the target's own folder, since neither link nor rename works across file systems.
    // For "/" the prefix is empty, which avoids a double slash.
    std::string folder_path = (folder == "/" ? "" : folder) + "/.pademu-XXXXXX";
    if (mkdtemp(&folder_path[0]) == nullptr) {
        error = "cannot make a socket in " + folder + ": " + errno_text();
        return std::nullopt;
    }
    made.path = folder_path;
    const std::string bound = folder_path + "/s";
    std::string bind_path = bound;
    // The folder name and "/s" add 17 bytes: a 95-byte folder makes 112, over the 107 that Linux
    // allows, though the path asked for may fit. Going through the open folder's descriptor keeps
    // the bind path short.
    if (bind_path.size() > k_max_path) {
        made.fd = open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        bind_path = "/proc/self/fd/" + std::to_string(made.fd) + "/s";
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "cannot make a socket: " + errno_text();
        return std::nullopt;
    }
    sockaddr_un address = address_of(bind_path);
    struct stat mine;
    // The mode is set before listen, and in a folder that mkdtemp opens to its owner alone, so no
    // other user's client gets in early. chmod and lstat can take the long path, as the address
    // limit does not apply to them. `mine` identifies the socket for the check after the move.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(bound.c_str(), S_IRUSR | S_IWUSR) != 0 || lstat(bound.c_str(), &mine) != 0 ||
        listen(fd, 16) != 0) {
        error = "cannot listen on " + path + ": " + errno_text();
        close(fd);
        return std::nullopt;
    }

    // A path still free is taken with link(), which never replaces what another program put
    // there meanwhile; a stale socket is replaced in one step.
    int placed = before == found::stale ? rename(bound.c_str(), path.c_str())
                                        : link(bound.c_str(), path.c_str());
    // EEXIST is left out because rename would replace the very file that link declined to touch.
    if (placed != 0 && before == found::nothing && errno != EEXIST) {
        placed = rename(bound.c_str(), path.c_str()); // a file system without hard links
    }
    if (placed != 0) {
        error = errno == EEXIST ? path + " was made by another program meanwhile: try again"
                                : "cannot put the socket at " + path + ": " + errno_text();
        close(fd);
        return std::nullopt;
    }
    struct stat there;
    // The mask drops the file type bits, so the permissions must be exactly 0600.
    if (lstat(path.c_str(), &there) != 0 || !same_file(there, mine) ||
        (there.st_mode & 07777) != (S_IRUSR | S_IWUSR) || there.st_uid != geteuid()) {
        error = path + " changed while the socket was put there: try again";
        // Removed only while it is still this socket; a file that someone else put there stays.
        if (lstat(path.c_str(), &there) == 0 && same_file(there, mine)) {
            unlink(path.c_str());
        }
        close(fd);
        return std::nullopt;
    }
    return fd;
}

// The returned descriptor is blocking and belongs to the caller. Without a timeout, connect waits
// as long as the server's queue stays full.
std::optional<int> connect_control_socket(const std::string& path,
                                          std::optional<std::chrono::milliseconds> timeout,
                                          std::string& error) {
    if (!fits_an_address(path, error)) {
        return std::nullopt;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "cannot make a socket: " + errno_text();
        return std::nullopt;
    }
    // A Unix socket's connect waits for room in the server's queue as long as a send would.
    timeval limit{};
    if (timeout) {
        // 1500 ms becomes 1 s and 500000 µs.
        limit.tv_sec = static_cast<time_t>(timeout->count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>(timeout->count() % 1000 * 1000);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    if (connect_to(fd, path) != 0) {
        switch (errno) {
        case ENOENT:
            error = "no socket at " + path + ": start the program with pademu --control " + path;
            break;
        // Linux also gives ECONNREFUSED for a file that is no socket, so the type decides the
        // message. stat follows links here, as connect does.
        case ECONNREFUSED: {
            struct stat st {};
            if (stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
                error = path + " is not a socket: give the path that pademu --control was given";
            } else {
                error = "nobody listens on " + path +
                        " any more: the program has ended, or closed the emulator's descriptors";
            }
            break;
        }
        case EAGAIN:
        case ETIMEDOUT:
            error = path + " took no connection in time: the emulator is busy";
            break;
        default:
            error = "cannot connect to " + path + ": " + errno_text();
        }
        close(fd);
        return std::nullopt;
    }
    // A zero time lifts the limit, so later sends on this descriptor are not bound by the time
    // meant for connecting.
    limit = timeval{};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string who;
    // Checked before the descriptor is handed out, so no command reaches a server run by a user
    // other than this one or root.
    if (!peer_is_trusted(fd, who)) {
        error = "refusing " + path + ": " + who;
        close(fd);
        return std::nullopt;
    }
    return fd;
}

} // namespace pademu
