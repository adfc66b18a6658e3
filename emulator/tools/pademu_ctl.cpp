// pademu-ctl: sends commands to a running emulator's control socket, one line each, and prints
// the replies. A command on the command line and commands read from standard input are sent
// the same way; "watch" then prints what the server sends until it closes the channel.
#include "control/socket.h"
#include "pademu_version.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int k_all_done = 0;
const int k_refused = 1;    // the emulator answered "error" to a command
const int k_no_channel = 2; // bad command line, no connection, no reply in time, lost channel

const double k_default_timeout_s = 5;
const size_t k_max_reply = 64 * 1024;

using clock_type = std::chrono::steady_clock;

void print_help() {
    printf("Usage: pademu-ctl [OPTION]... [COMMAND [WORD]...]\n"
           "Sends COMMAND to the emulator listening on SOCKET, or, with no COMMAND, one\n"
           "command per line of standard input, and prints each reply.\n\n"
           "  -s, --socket=SOCKET   the socket given to pademu --control (default\n"
           "                        $PADEMU_CONTROL)\n"
           "  -t, --timeout=SECONDS how long to wait for each reply (default %g; 0: no limit)\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n\n"
           "A COMMAND with newlines in it is several commands. \"watch\" prints one line per\n"
           "change of the pad until the program ends; it must be the last command.\n"
           "Exit status: %d all commands done, %d a command refused, %d bad command line,\n"
           "no connection, no reply in time or channel lost. See pademu-ctl(1).\n",
           k_default_timeout_s, k_all_done, k_refused, k_no_channel);
}

[[noreturn]] void usage_error(const std::string& message) {
    fprintf(stderr, "pademu-ctl: %s\nTry 'pademu-ctl --help' for more information.\n",
            message.c_str());
    exit(k_no_channel);
}

[[noreturn]] void channel_error(const std::string& message) {
    fprintf(stderr, "pademu-ctl: %s\n", message.c_str());
    exit(k_no_channel);
}

std::optional<std::chrono::milliseconds> parse_timeout(const char* text) {
    char* end = nullptr;
    errno = 0;
    double seconds = strtod(text, &end);
    if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 86400) {
        usage_error(std::string("--timeout '") + text +
                    "': give seconds from 0 (no limit) to 86400, like --timeout 2.5");
    }
    if (seconds == 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::max(1L, std::lround(seconds * 1000)));
}

std::string seconds_text(std::chrono::milliseconds ms) {
    char text[32];
    snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000);
    return text;
}

// The connection, read a line at a time, each within the time-out.
class channel {
  public:
    channel(int fd, std::string path, std::optional<std::chrono::milliseconds> timeout)
        : fd_(fd), path_(std::move(path)), timeout_(timeout) {}
    ~channel() { close(fd_); }

    void send_line(const std::string& line) {
        std::string text = line + "\n";
        size_t done = 0;
        auto deadline = deadline_from_now();
        while (done < text.size()) {
            wait_for(POLLOUT, deadline);
            ssize_t n =
                send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n < 0) {
                channel_error("the emulator closed " + path_ + ": the program has ended");
            }
            done += static_cast<size_t>(n);
        }
    }

    // The next line; none when the server closed the channel. `limited`: within the time-out.
    std::optional<std::string> read_line(bool limited) {
        auto deadline = limited ? deadline_from_now() : std::nullopt;
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (pending_.size() > k_max_reply) {
                channel_error("the reply from " + path_ + " has no end: is that an emulator?");
            }
            wait_for(POLLIN, deadline);
            char chunk[4096];
            ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }

    const std::string& path() const { return path_; }

  private:
    std::optional<clock_type::time_point> deadline_from_now() const {
        if (!timeout_) {
            return std::nullopt;
        }
        return clock_type::now() + *timeout_;
    }

    void wait_for(short events, std::optional<clock_type::time_point> deadline) {
        for (;;) {
            int wait_ms = -1;
            if (deadline) {
                auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_type::now());
                if (left.count() <= 0) {
                    channel_error("no reply from " + path_ + " within " + seconds_text(*timeout_) +
                                  ": for commands that wait longer, give a longer --timeout");
                }
                wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
            }
            pollfd p{fd_, events, 0};
            int ready = poll(&p, 1, wait_ms);
            if (ready > 0) {
                return;
            }
            if (ready < 0 && errno != EINTR) {
                channel_error("cannot wait for " + path_ + ": " + strerror(errno));
            }
        }
    }

    int fd_;
    std::string path_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::string pending_;
};

void print_line(FILE* to, const std::string& line) {
    if (fprintf(to, "%s\n", line.c_str()) < 0 || fflush(to) != 0) {
        // A reader that went away (say, `head`) is no reason for a message.
        if (errno != EPIPE) {
            fprintf(stderr, "pademu-ctl: cannot write: %s\n", strerror(errno));
        }
        exit(k_no_channel);
    }
}

bool is_watch(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, 5, "watch") == 0 &&
           (line.size() == start + 5 || line[start + 5] == ' ' || line[start + 5] == '\t');
}

// Sends one command and prints its reply. True when the channel is still ours: "watch" takes
// it over to the end.
bool run(channel& ch, const std::string& line, int& status) {
    ch.send_line(line);
    std::optional<std::string> reply = ch.read_line(true);
    if (!reply) {
        channel_error("the emulator closed " + ch.path() + " before it replied: the program " +
                      "has ended");
    }
    if (reply->compare(0, 6, "error ") == 0 || *reply == "error") {
        fprintf(stderr, "pademu-ctl: %s\n", reply->c_str());
        status = k_refused;
        return true;
    }
    if (*reply != "ok" && reply->compare(0, 3, "ok ") != 0) {
        channel_error("unexpected reply from " + ch.path() + ": " + *reply);
    }
    if (reply->size() > 3) {
        print_line(stdout, reply->substr(3));
    }
    if (!is_watch(line)) {
        return true;
    }
    while (std::optional<std::string> seen = ch.read_line(false)) {
        print_line(stdout, *seen);
    }
    return false;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Every write checks its result instead.
    signal(SIGPIPE, SIG_IGN);

    const char* socket_path = getenv("PADEMU_CONTROL");
    std::optional<std::chrono::milliseconds> timeout =
        std::chrono::milliseconds(static_cast<long>(k_default_timeout_s * 1000));
    const option options[] = {{"socket", required_argument, nullptr, 's'},
                              {"timeout", required_argument, nullptr, 't'},
                              {"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, 'V'},
                              {nullptr, 0, nullptr, 0}};
    opterr = 0;
    // "+": the command starts at the first word that is no option; its words may start with
    // a dash (pads -1).
    for (int c; (c = getopt_long(argc, argv, "+:s:t:hV", options, nullptr)) != -1;) {
        switch (c) {
        case 's':
            if (*optarg == '\0') {
                usage_error("option '-s' needs a socket path");
            }
            socket_path = optarg;
            break;
        case 't':
            timeout = parse_timeout(optarg);
            break;
        case 'h':
            print_help();
            return k_all_done;
        case 'V':
            printf("pademu-ctl (quorin) %s\n", PADEMU_VERSION);
            return k_all_done;
        case ':':
            usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            usage_error("unknown option '" +
                        (optopt > 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                    : std::string(argv[optind - 1])) +
                        "'");
        }
    }
    if (socket_path == nullptr || *socket_path == '\0') {
        usage_error("no socket: give -s SOCKET, or set PADEMU_CONTROL");
    }

    std::vector<std::string> given;
    if (optind < argc) {
        std::string text;
        for (int i = optind; i < argc; ++i) {
            text += (i > optind ? " " : "") + std::string(argv[i]);
        }
        given = lines_of(text);
        if (given.size() > 1 && given.back().empty()) {
            given.pop_back(); // the end of the last line, not another line
        }
        for (size_t i = 0; i + 1 < given.size(); ++i) {
            if (is_watch(given[i])) {
                usage_error("\"watch\" must be the last command");
            }
        }
    }

    std::string error;
    std::optional<int> fd = pademu::connect_control_socket(socket_path, timeout, error);
    if (!fd) {
        channel_error(error);
    }
    channel ch(*fd, socket_path, timeout);
    int status = k_all_done;
    if (optind < argc) {
        for (const std::string& line : given) {
            if (!run(ch, line, status)) {
                break;
            }
        }
    } else {
        for (std::string line; std::getline(std::cin, line);) {
            if (!run(ch, line, status)) {
                break;
            }
        }
    }
    return status;
}
