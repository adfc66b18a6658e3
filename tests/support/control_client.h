// A client of the emulator's control socket for tests: lines out, lines back, never hanging.
#ifndef TESTS_CONTROL_CLIENT_H
#define TESTS_CONTROL_CLIENT_H

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class control_client {
  public:
    explicit control_client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    control_client(const control_client&) = delete;
    control_client& operator=(const control_client&) = delete;
    ~control_client() { hang_up(); }

    bool connected() const { return fd_ >= 0; }
    void hang_up() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    bool send_text(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // The next line, without its newline; empty at the end of the channel or after
    // `timeout_ms` without one (a guard against hanging, not a measure).
    std::optional<std::string> line(int timeout_ms = 10000) {
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ended_ = n == 0;
                return std::nullopt;
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Sends one command and returns its reply line.
    std::string ask(const std::string& command) {
        if (!send_text(command + "\n")) {
            return "(not sent)";
        }
        return line().value_or("(no reply)");
    }
    int fd() const { return fd_; }
    // True once the server closed the channel.
    bool ended() const { return ended_; }

  private:
    int fd_ = -1;
    bool ended_ = false;
    std::string pending_;
};

#endif
