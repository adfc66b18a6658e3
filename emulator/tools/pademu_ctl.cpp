// pademu-ctl: sends commands to a running emulator's control socket, one line each, and prints
// the replies. A command on the command line and commands read from standard input are sent
// the same way; "watch" then prints what the server sends until it closes the channel.
#include "control/client.h"
#include "control/lines.h"
#include "control/watch.h"
#include "pademu_version.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

namespace {

const int k_all_done = 0;
const int k_refused = 1;    // the emulator answered "error" to a command
const int k_no_channel = 2; // bad command line, no connection, no reply in time, lost channel

const double k_default_timeout_s = 5;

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
           "change of the pad up to the line that says the program ended; it must be the\n"
           "last command. A line of standard input is at most 4096 bytes, without NUL bytes.\n"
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

void print_line(FILE* to, const std::string& line) {
    if (fprintf(to, "%s\n", line.c_str()) < 0 || fflush(to) != 0) {
        // A reader that went away (say, `head`) is no reason for a message.
        if (errno != EPIPE) {
            fprintf(stderr, "pademu-ctl: cannot write: %s\n", strerror(errno));
        }
        exit(k_no_channel);
    }
}

// The connection, each command's reply within the time-out.
class session {
  public:
    session(pademu::control_connection& c, std::optional<std::chrono::milliseconds> timeout)
        : c_(c), timeout_(timeout) {}

    // Sends one command and prints its reply. True when the channel is still ours: "watch"
    // takes it over to the end.
    bool run(const std::string& line, int& status) {
        check(c_.send_lines({line}, deadline()), "before it took the command");
        std::string text;
        check(c_.next_line(deadline(), text), "before it replied");
        std::optional<pademu::reply> reply = pademu::read_reply(text);
        if (!reply) {
            channel_error("unexpected reply from " + c_.path() + ": " + text);
        }
        if (!reply->ok) {
            fprintf(stderr, "pademu-ctl: %s\n", text.c_str());
            status = k_refused;
            return true;
        }
        if (!reply->text.empty()) {
            print_line(stdout, reply->text);
        }
        if (!pademu::is_watch_command(line)) {
            return true;
        }
        // Every line up to the one that says the program ended.
        for (;;) {
            check(c_.next_line(std::nullopt, text), "before the program ended");
            print_line(stdout, text);
            std::optional<pademu::watch_line> seen = pademu::parse_watch_line(text);
            if (seen && std::holds_alternative<pademu::watch_end_line>(*seen)) {
                return false;
            }
        }
    }

  private:
    std::optional<clock_type::time_point> deadline() const {
        if (!timeout_) {
            return std::nullopt;
        }
        return clock_type::now() + *timeout_;
    }

    void check(pademu::control_connection::outcome o, const char* when) {
        using outcome = pademu::control_connection::outcome;
        if (o == outcome::timed_out) {
            channel_error("no reply from " + c_.path() + " within " + seconds_text(*timeout_) +
                          ": for commands that wait longer, give a longer --timeout");
        }
        if (o == outcome::closed) {
            channel_error("the emulator closed " + c_.path() + " " + when + ": " +
                          (c_.overlong() ? "it sent a line with no end; is that an emulator?"
                           : c_.server_still_runs()
                               ? "the program closed the channel (it closed the emulator's "
                                 "descriptors) and runs on"
                               : "the program has ended"));
        }
    }

    pademu::control_connection& c_;
    std::optional<std::chrono::milliseconds> timeout_;
};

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

// Runs each line of standard input as it comes. A line is kept only up to the channel's
// limit: a longer one, or one with a NUL byte, ends the run before it is sent.
void run_input(session& s, int& status) {
    pademu::line_reader reader;
    int number = 0;
    bool going = true;
    auto take = [&](const std::string& line) {
        ++number;
        const std::string fault = pademu::line_fault(line);
        if (!fault.empty()) {
            channel_error("line " + std::to_string(number) + " of standard input: " + fault +
                          "; it was not sent");
        }
        going = s.run(line, status);
        return going;
    };
    auto refuse = [&]() -> bool {
        channel_error("line " + std::to_string(number + 1) + " of standard input is longer than " +
                      std::to_string(pademu::k_max_line) + " bytes; it was not sent");
    };
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            channel_error(std::string("cannot read standard input: ") + strerror(errno));
        }
        if (n == 0) {
            break;
        }
        if (!reader.feed(chunk, static_cast<size_t>(n), take, refuse) || !going) {
            return;
        }
    }
    if (!reader.line.empty()) {
        take(reader.line); // a last line without its newline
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
            if (pademu::is_watch_command(given[i])) {
                usage_error("\"watch\" must be the last command");
            }
        }
    }

    pademu::control_connection connection;
    std::string error;
    if (!connection.connect(socket_path, timeout, error)) {
        channel_error(error);
    }
    session s(connection, timeout);
    int status = k_all_done;
    if (optind < argc) {
        for (const std::string& line : given) {
            if (!s.run(line, status)) {
                break;
            }
        }
    } else {
        run_input(s, status);
    }
    return status;
}
