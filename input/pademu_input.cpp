// pademu-input: plays a running emulator's pad with game controllers and the keyboard.
#include "control_channel.h"
#include "input_session.h"
#include "key_table.h"
#include "log_file.h"
#include "program_end.h"
#include "watch_channel.h"
#include "watch_recorder.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <memory>
#include <string>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The exit statuses told here are set in main and by the two k_status constants of program_end.h,
// so a change to one of them needs a change here too.
const char k_usage[] =
    "Usage: pademu-input [OPTION]...\n"
    "Plays the pad of a running emulator (pademu --control SOCKET) with game controllers\n"
    "and the keyboard, through its control socket. Ends when the emulator's channel closes\n"
    "or the keyboard window is closed.\n"
    "\n"
    "  -s, --socket SOCKET  the emulator's control socket (default: $PADEMU_CONTROL)\n"
    "  -p, --port PORT      the port of the keyboard and the first controller (0 or 1,\n"
    "                       default 0); a second controller plays the other port\n"
    "      --one-port       one controller only, on PORT; others wait until it leaves\n"
    "  -k, --keys FILE      the keyboard's key table (lines of: BUTTON KEY, lstick-up KEY,\n"
    "                       light KEY, ...)\n"
    "      --no-window      no keyboard window: game controllers only\n"
    "      --record FILE    write every change of the emulated pad, from any source, to\n"
    "                       FILE as a scenario (replay: pademu --scenario FILE)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when the window was closed or on SIGINT, SIGTERM or SIGHUP; 1 when it\n"
    "cannot start; 2 for bad usage; 3 when the program under the emulator ended; 4 when it\n"
    "was killed or crashed (or the emulator's channel closed otherwise).\n"
    "\n"
    "Game controllers are SDL's: any it knows, plugged in at any time; SDL_GAMECONTROLLERCONFIG\n"
    "adds mappings. The motors the program sets rumble the controller of their port.\n"
    "The mapping, the default key table and the file format: README.md in\n"
    "input/ of the source, or man pademu-input.\n";

// Returns the exit status for bad usage, so that main can report and leave in one statement. The
// newline is added here, not by the caller.
int usage_error(const char* message) {
    fprintf(stderr, "pademu-input: %s\nTry 'pademu-input --help'.\n", message);
    return 2;
}

} // namespace

// Sets things up in an order that later steps depend on: the options and the key table first, so
// that a bad one fails before anything is connected, then both connections, the recording, the
// blocked signals and only then SDL. The session runs last, and the result of its final step picks
// the exit status.
int main(int argc, char** argv) {
    // Options without a letter start at 256, above any character that getopt_long returns for a
    // short option, so the two kinds cannot clash in the switch.
    enum { one_port_option = 256, no_window_option, record_option };
    const option options[] = {
        {"socket", required_argument, nullptr, 's'},
        {"port", required_argument, nullptr, 'p'},
        {"one-port", no_argument, nullptr, one_port_option},
        {"keys", required_argument, nullptr, 'k'},
        {"no-window", no_argument, nullptr, no_window_option},
        {"record", required_argument, nullptr, record_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char* socket_option = nullptr;
    const char* keys_path = nullptr;
    const char* record_path = nullptr;
    // Filled in stages: options and keys first, then recorder, watch and stop_fd as each comes to
    // exist, all before the session is built from it.
    pademu_input::session_options settings;
    // With opterr at 0 and the leading colon in the option string, getopt_long prints nothing
    // itself. It returns ':' for a missing value and '?' for an unknown option, which ends in the
    // default case.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":s:p:k:hV", options, nullptr)) != -1;) {
        switch (c) {
        case 's':
            socket_option = optarg;
            break;
        case 'p':
            // Compared as whole strings, so "01", "1x" and an empty value are refused. After that
            // the first character alone gives the number: '1' - '0' is 1.
            if (std::string(optarg) != "0" && std::string(optarg) != "1") {
                return usage_error(("bad port '" + std::string(optarg) + "' (0 or 1)").c_str());
            }
            settings.first_port = optarg[0] - '0';
            break;
        case one_port_option:
            settings.one_port = true;
            break;
        case 'k':
            keys_path = optarg;
            break;
        case no_window_option:
            settings.window = false;
            break;
        case record_option:
            record_path = optarg;
            break;
        case 'h':
            // Help and version leave from inside the option loop, so they need neither a key table
            // nor a running emulator.
            fputs(k_usage, stdout);
            return 0;
        case 'V':
            printf("pademu-input %s\n", PADEMU_INPUT_VERSION);
            return 0;
        case ':':
            return usage_error(
                ("option '" + std::string(argv[optind - 1]) + "' needs a value").c_str());
        default:
            return usage_error(("unknown option '" + std::string(argv[optind - 1]) + "'").c_str());
        }
    }
    // GNU getopt_long by default moves words that are not options to the end of argv, so a stray
    // word shows up from optind on wherever it was typed.
    if (optind < argc) {
        return usage_error(("unexpected argument '" + std::string(argv[optind]) + "'").c_str());
    }
    std::string error;
    // A table is loaded whatever the other options are, so a bad --keys file ends the run with 2
    // even with --no-window.
    if (keys_path != nullptr) {
        if (!pademu_input::load_key_table(keys_path, settings.keys, error)) {
            fprintf(stderr, "pademu-input: %s\n", error.c_str());
            return 2;
        }
    } else if (!pademu_input::parse_key_table(pademu_input::k_default_key_table, "default keys",
                                              settings.keys, error)) {
        fprintf(stderr, "pademu-input: %s\n", error.c_str());
        return 2;
    }
    std::optional<std::string> path = pademu_input::control_socket_path(socket_option);
    if (!path) {
        return usage_error("no socket: give -s SOCKET or set PADEMU_CONTROL");
    }

    pademu_input::control_channel channel;
    pademu_input::watch_channel watch;
    // The control connection comes first, and if it fails the second is not tried, so error holds
    // the message of the one that failed.
    if (!channel.connect(*path, error) || !watch.connect(*path, error)) {
        fprintf(stderr, "pademu-input: %s\n", error.c_str());
        return 1;
    }
    // What it holds is let go by the emulator when this connection ends, however it ends.
    channel.send({"lease"});
    // Opened only once the emulator answers: a failed run leaves the file as it was.
    std::unique_ptr<pademu_input::watch_recorder> recorder;
    if (record_path != nullptr) {
        std::optional<int> fd = pademu::open_recording(record_path, error);
        if (!fd || !pademu::start_recording(*fd, error)) {
            fprintf(stderr, "pademu-input: %s\n", error.c_str());
            return 1;
        }
        // The recorder owns the descriptor from here and closes it when destroyed. It is declared
        // outside the session's block, so the plain pointer in settings outlives the session.
        recorder = std::make_unique<pademu_input::watch_recorder>(*fd);
        // Written before the session exists, so the header comes ahead of the first recorded
        // change.
        if (!recorder->write_header("pademu-input --record " + std::string(record_path) +
                                        ", from the emulator at " + *path,
                                    error)) {
            fprintf(stderr, "pademu-input: %s\n", error.c_str());
            return 1;
        }
        settings.recorder = recorder.get();
    }
    settings.watch = &watch;
    // The user looks at the program under the emulator, not at this window, so controller
    // events must come while another window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The signals that end it come on a descriptor the loop sleeps on; blocked before SDL
    // starts, so that none of its threads takes them either.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, sig);
    }
    // signalfd needs its signals blocked: an unblocked SIGINT would still take its default action
    // and end the process without passing through the descriptor.
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    settings.stop_fd = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    // With no descriptor to read them from, signals left blocked would stay pending and Ctrl-C
    // would do nothing.
    if (settings.stop_fd < 0) {
        sigprocmask(SIG_UNBLOCK, &ending, nullptr); // they end it at once, as by default
    }
    // Video is asked for only when there is a keyboard window, which lets --no-window run without
    // a display.
    const Uint32 systems = SDL_INIT_GAMECONTROLLER | (settings.window ? SDL_INIT_VIDEO : 0);
    if (SDL_Init(systems) != 0) {
        fprintf(stderr, "pademu-input: cannot start SDL: %s%s\n", SDL_GetError(),
                settings.window ? " (--no-window needs no display)" : "");
        return 1;
    }
    // Stays 0 when the session ends with quit; the other ways out set 1, 3 or 4.
    int status = 0;
    {
        // The enclosing block destroys the session before SDL_Quit, so its destructor runs while
        // SDL is still up.
        pademu_input::input_session session(channel, settings);
        if (!session.start(error)) {
            fprintf(stderr, "pademu-input: %s (--no-window needs no display)\n", error.c_str());
            status = 1;
        } else {
            pademu_input::step_result result;
            // The body is empty because step() does all the work; the first result other than
            // running ends the loop and is looked at below.
            while ((result = session.step()) == pademu_input::step_result::running) {
            }
            // After quit the channel has not been reported closed, so the buttons can still be let
            // go through it. After channel_closed there is nobody left to tell.
            if (result == pademu_input::step_result::quit) {
                session.release_everything();
            }
            if (result == pademu_input::step_result::channel_closed) {
                // A status known to the session gives exit status 3 and goes into the message
                // only: a program that ended with 7 makes this one return 3, not 7. Without one,
                // the socket's path decides: 3 if no socket is there any more, 4 if it was left
                // behind.
                const pademu_input::program_end end =
                    session.program_status()
                        ? pademu_input::program_end{pademu_input::k_status_program_ended,
                                                    "the program under the emulator has ended "
                                                    "with status " +
                                                        std::to_string(*session.program_status())}
                        : pademu_input::how_the_program_ended(*path);
                fprintf(stderr, "pademu-input: %s\n", end.message.c_str());
                status = end.status;
            }
            // A failed step is not a closed channel, so what is held is let go as on quit, but the
            // exit status is 1.
            if (result == pademu_input::step_result::failed) {
                fprintf(stderr, "pademu-input: %s\n", session.failure().c_str());
                session.release_everything();
                status = 1;
            }
        }
    }
    SDL_Quit();
    return status;
}
