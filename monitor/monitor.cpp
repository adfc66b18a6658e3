/*
 * Turns the command line into settings, checks that the pad driver's device opens, starts a
 * recording if one is asked for, and runs line mode or the live view between the library's
 * start-up and shutdown. A usage error, an absent driver or a recording that cannot be written
 * returns before quorin_initialize, so those paths have nothing to shut down. A caught ending
 * signal takes precedence over the status the mode returned.
 */
#include "monitor.h"

#include "field_clock.h"
#include "modes.h"
#include "options.h"
#include "ps2pad_driver.h"
#include "quorin.h"
#include "recording.h"
#include "signals.h"
#include "status_node.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const char k_usage[] =
    "Usage: quorin-monitor [OPTION]...\n"
    "Shows the game pads of both ports live: what the driver reports, every button,\n"
    "stick and pressure, with keys to try the motors and the modes.\n"
    "\n"
    "On a terminal it draws a live view; otherwise, or with --lines, it prints the\n"
    "header and then one line per change.\n"
    "\n"
    "  -l, --lines        line mode even on a terminal\n"
    "  -n, --changes=N    line mode; end after N change lines\n"
    "      --once         line mode; print the header and one snapshot, then end\n"
    "  -r, --record=FILE  write what the driver gives to FILE as a scenario for pademu\n"
    "  -h, --help         show this help and end\n"
    "  -V, --version      show the version and end\n"
    "\n"
    "Keys of the live view: 0, 1 or Tab choose the port; s small motor on/off;\n"
    "+ and - large motor level; p pressure mode on/off; m mode digital/dual shock;\n"
    "l lock/unlock the mode; q or Ctrl-C end; Ctrl-Z suspends.\n"
    "\n"
    "Exit status: 0 at a normal end, 1 when there is no pad driver or the recording cannot\n"
    "be written, 2 for a usage error, 128 + N when ended by signal N (SIGINT, SIGTERM,\n"
    "SIGHUP, SIGPIPE, SIGQUIT).\n";

// The 'o' of --once is only the value getopt_long returns for it: it is not in the short option
// string, so -o is an unknown option.
const option k_long_options[] = {
    {"lines", no_argument, nullptr, 'l'},
    {"changes", required_argument, nullptr, 'n'},
    {"once", no_argument, nullptr, 'o'},
    {"record", required_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// `value` is printed straight after `message`, so a message that introduces a value ends in a
// space. With a null message only the hint appears.
int usage_error(const char* message, const char* value) {
    if (message != nullptr) {
        fprintf(stderr, "quorin-monitor: %s%s\n", message, value);
    }
    fputs("Try 'quorin-monitor --help' for more information.\n", stderr);
    return 2;
}

bool parse_count(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    // Each test stops something strtol lets through: errno a number too large for long, end ==
    // text a text without digits, *end a tail as in "12x", and the last one 0 or "-3". `out` is
    // left alone on failure.
    if (errno != 0 || end == text || *end != '\0' || value < 1) {
        return false;
    }
    out = value;
    return true;
}

bool driver_present() {
    // Opened only to learn whether it can be, and closed at once; O_NONBLOCK asks the open not to
    // wait.
    int fd = open(PAD_STATUS_DEVICE, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

} // namespace

int monitor_main(int argc, char** argv) {
    options settings;
    // Turns off getopt_long's own messages, as usage_error prints them. The colon that begins the
    // option string makes a missing value come back as ':' instead of '?'.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":ln:r:hV", k_long_options, nullptr)) != -1) {
        switch (c) {
        case 'l':
            settings.lines = true;
            break;
        case 'n': {
            long count = 0;
            if (!parse_count(optarg, count)) {
                return usage_error("--changes needs a whole number from 1 up, not ", optarg);
            }
            settings.changes = count;
            settings.lines = true;
            break;
        }
        case 'o':
            settings.once = true;
            settings.lines = true;
            break;
        case 'r':
            if (*optarg == '\0') {
                return usage_error("--record needs a file name", "");
            }
            settings.record = optarg;
            break;
        case 'h':
            fputs(k_usage, stdout);
            return 0;
        case 'V':
            printf("quorin-monitor %s\n", QUORIN_MONITOR_VERSION);
            return 0;
        case ':':
            return usage_error("missing value for ", argv[optind - 1]);
        default:
            return usage_error("unknown option ", argv[optind - 1]);
        }
    }
    if (optind < argc) {
        return usage_error("unexpected argument ", argv[optind]);
    }
    if (!driver_present()) {
        fputs("no pad driver: " PAD_STATUS_DEVICE
              " cannot be opened; on a PC, run it under pademu\n",
              stderr);
        return 1;
    }
    // start_recording has already given the reason on standard error, so only the status is left
    // to return.
    if (settings.record && !start_recording(*settings.record, argc, argv)) {
        return 1;
    }
    // Standard output alone decides: piped into grep, the monitor runs in line mode even when
    // started from a terminal.
    const bool terminal = !settings.lines && isatty(STDOUT_FILENO);

    // Before start-up, so that no ending signal can cut it short of quorin_shutdown.
    catch_ending_signals();
    // Taken before quorin_initialize, so the printed times include start-up: if that takes 300 ms,
    // the first line shows at least t=300.
    field_clock clock = start_clock();
    quorin_initialize();
    open_status_node();
    int status = terminal ? run_terminal_view(clock) : run_line_mode(settings, clock);
    // Comes after the mode has returned, because line mode records up to its last snapshot. Does
    // nothing when no recording was started.
    stop_recording();
    close_status_node();
    library_call_after_end();
    quorin_shutdown();
    // Ended by a signal: the status a shell gives a program the signal ended, 128 + it.
    return ending_signal_caught() ? 128 + ending_signal() : status;
}
