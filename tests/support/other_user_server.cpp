/*
 * Forks a child that gives up root, listens on a Unix socket, answers one client and copies what
 * that client sends into a pipe. The constructor returns after the child's first byte, written
 * once it is listening, so a client may connect straight away. received() reads the rest of the
 * same pipe until the child exits, and the destructor kills and reaps the child.
 */
#include "other_user_server.h"

#include <cstdio>
#include <string>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t k_nobody = 65534;

// In the child: system calls only, since the parent has threads.
[[noreturn]] void serve(const char* path, const std::string& reply, int report) {
    // The user id goes last: once root is gone, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(k_nobody, k_nobody, k_nobody) != 0 ||
        setresuid(k_nobody, k_nobody, k_nobody) != 0) {
        _exit(1);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path, 0666) != 0 || listen(fd, 4) != 0) {
        _exit(1);
    }
    // The constructor eats this byte, so it never shows up in received().
    if (write(report, "+", 1) != 1) {
        _exit(1);
    }
    int client = accept(fd, nullptr, nullptr);
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    char chunk[512];
    for (ssize_t n; (n = read(client, chunk, sizeof chunk)) > 0;) {
        if (write(report, chunk, static_cast<size_t>(n)) != n) {
            break;
        }
    }
    _exit(0);
}

} // namespace

other_user_server::other_user_server(const std::string& path, const std::string& reply)
    : path_(path) {
    std::string folder = path.substr(0, path.rfind('/'));
    chmod(folder.c_str(), 0777);
    int report[2];
    if (pipe(report) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(report[0]);
        serve(path_.c_str(), reply, report[1]);
    }
    // While the parent held this write end, its reads would never see end of file, even after the
    // child had exited.
    close(report[1]);
    report_ = report[0];
    char ready = 0;
    if (read(report_, &ready, 1) != 1) {
        fprintf(stderr, "the other user's server did not start\n");
    }
}

other_user_server::~other_user_server() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) {
        close(report_);
    }
}

std::string other_user_server::received() {
    std::string text;
    char chunk[512];
    for (;;) {
        // A client that never connected leaves the server waiting: ten seconds is plenty.
        pollfd p{report_, POLLIN, 0};
        // The ten seconds apply to each wait, not to the whole call.
        if (poll(&p, 1, 10000) <= 0) {
            return text + "<the connection stayed open>";
        }
        ssize_t n = read(report_, chunk, sizeof chunk);
        if (n <= 0) {
            return text;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}
