// pademu: runs an unmodified program with the ps2pad driver emulated. Every setting is
// checked, and the log and the control socket are opened, before the program starts: nothing
// is left that could fail after exec. The library preloaded into the program takes the open
// descriptors over from the environment.
#include "control/socket.h"
#include "launcher_options.h"
#include "log_file.h"
#include "pademu_version.h"
#include "preload/hands_on_mark.h"
#include "preload/settings.h"
#include "scenario/reader.h"
#include "scenario/recording.h"
#include "scenario_check.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pademu::k_bad_setting;
using pademu::k_bad_usage;
using pademu::k_launcher_options;
using pademu::launcher_opt;
using pademu::launcher_option;
using pademu::setting;

// What the command line said, as plain text that nothing has judged yet. An option that was not
// given stays empty, and one that was given is never the empty string, because parse refuses that.
struct settings {
    std::optional<std::string> scenario, control, log, record, speed, timing, on_shot, cd;
    bool check = false;
    bool help = false;
    bool version = false;
    // Index in argv of the first argument that is no option: PROGRAM, or the first file for
    // --check. It equals argc when there is none.
    int first_operand = 0;
};

// For a command line that is wrong in itself; it points to --help and has its own exit code.
[[noreturn]] void usage_error(const std::string& message) {
    fprintf(stderr, "pademu: %s\nTry 'pademu --help' for more information.\n", message.c_str());
    exit(k_bad_usage);
}

// For a well-formed command line that asks for something that cannot be had. exit removes no
// socket from the disk, so once the control socket is listening, main unlinks its path before
// calling this.
[[noreturn]] void setting_error(const std::string& message) {
    fprintf(stderr, "pademu: %s\n", message.c_str());
    exit(k_bad_setting);
}

// An id that is not in the table aborts, so parse must deal with the '?' and ':' of getopt_long
// before it asks for a row.
const launcher_option& row_of(int id) {
    for (const launcher_option& row : k_launcher_options) {
        if (static_cast<int>(row.id) == id) {
            return row;
        }
    }
    abort();
}

settings parse(int argc, char** argv) {
    std::vector<option> options;
    // "+": options end at PROGRAM, whose own options are its business.
    std::string short_options = "+:";
    for (const launcher_option& row : k_launcher_options) {
        // With a null flag pointer getopt_long returns the last field, so each long option comes
        // back as its row's id.
        options.push_back({row.name, row.value != nullptr ? required_argument : no_argument,
                           nullptr, static_cast<int>(row.id)});
        if (row.short_name != 0) {
            short_options += row.short_name; // none of them takes a value
        }
    }
    // getopt_long finds the end of the table by this row of zeros.
    options.push_back({nullptr, 0, nullptr, 0});
    settings s;
    // Silences getopt's own messages. With the ':' in short_options, a missing value then comes
    // back as ':' and not as '?', and each gets its own message below.
    opterr = 0;
    for (int c;
         (c = getopt_long(argc, argv, short_options.c_str(), options.data(), nullptr)) != -1;) {
        for (const launcher_option& row : k_launcher_options) {
            // A short option comes back as its letter; it is turned into the id of its row, so
            // that the switch has one case for both spellings.
            c = row.short_name != 0 && c == row.short_name ? static_cast<int>(row.id) : c;
        }
        if (c == '?') {
            // optopt holds the letter of an unknown short option, which may sit inside a group
            // such as -ab. It is 0 for an unknown long option, and then the argument just scanned
            // is quoted whole.
            usage_error("unknown option '" +
                        (optopt > 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                    : std::string(argv[optind - 1])) +
                        "'");
        }
        if (c == ':') {
            usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        }
        // getopt_long takes "--log=" as a value of no characters. It is refused here, so later
        // code need not tell an empty value from a missing one.
        if (row_of(c).value != nullptr && *optarg == '\0') {
            usage_error(std::string("option '--") + row_of(c).name + "' needs a value");
        }
        // Each value is copied as it stands; an option given twice keeps the last one.
        switch (c) {
        case static_cast<int>(launcher_opt::scenario):
            s.scenario = optarg;
            break;
        case static_cast<int>(launcher_opt::control):
            s.control = optarg;
            break;
        case static_cast<int>(launcher_opt::log):
            s.log = optarg;
            break;
        case static_cast<int>(launcher_opt::record):
            s.record = optarg;
            break;
        case static_cast<int>(launcher_opt::speed):
            s.speed = optarg;
            break;
        case static_cast<int>(launcher_opt::timing):
            s.timing = optarg;
            break;
        case static_cast<int>(launcher_opt::on_shot):
            s.on_shot = optarg;
            break;
        case static_cast<int>(launcher_opt::cd):
            s.cd = optarg;
            break;
        case static_cast<int>(launcher_opt::check):
            s.check = true;
            break;
        case static_cast<int>(launcher_opt::help):
            s.help = true;
            break;
        case static_cast<int>(launcher_opt::version):
            s.version = true;
            break;
        }
    }
    // For "pademu --log a.txt ./game --speed 2" this is 3: the scan stopped at ./game, and --speed
    // 2 is left for the game.
    s.first_operand = optind;
    return s;
}

// Joins text and nothing more: in /home/u, "./game" becomes "/home/u/./game", whether or not it
// exists. The answer depends on the current folder, so main makes its calls before it enters the
// --cd folder.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    std::vector<char> here(4096);
    // ERANGE means that the folder's name does not fit, and the buffer is doubled until it does.
    // Another error ends the launcher.
    while (getcwd(here.data(), here.size()) == nullptr) {
        if (errno != ERANGE) {
            setting_error(std::string("cannot tell the current folder: ") + strerror(errno));
        }
        here.resize(here.size() * 2);
    }
    return std::string(here.data()) + "/" + path;
}

// stat follows symbolic links, so a link to a regular file counts, while a dangling one does not.
bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// libpademu.so: $PADEMU_LIBRARY, else beside this program (the build tree), else in the
// library folder of the installed tree.
std::string find_library() {
    const char* given = getenv("PADEMU_LIBRARY");
    std::string library;
    if (given != nullptr && *given != '\0') {
        // Made absolute because the path goes into LD_PRELOAD, which is read after --cd has taken
        // effect.
        library = absolute(given);
        if (!is_regular_file(library)) {
            setting_error("PADEMU_LIBRARY names " + library +
                          ", which is no file: correct it, or unset it");
        }
    } else {
        char self[4096];
        // readlink writes no terminating zero; one byte of the buffer is held back for the one
        // added below.
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length < 0) {
            setting_error(std::string("cannot find its own folder: ") + strerror(errno));
        }
        self[length] = '\0';
        // Cuts at the last slash: /opt/bin/pademu gives /opt/bin.
        std::string here(self, static_cast<size_t>(strrchr(self, '/') - self));
        for (const std::string& candidate :
             {here + "/libpademu.so", here + "/" PADEMU_LIBDIR_FROM_BINDIR "/libpademu.so"}) {
            if (is_regular_file(candidate)) {
                library = candidate;
                break;
            }
        }
        if (library.empty()) {
            setting_error("libpademu.so is neither beside pademu in " + here + " nor in " + here +
                          "/" PADEMU_LIBDIR_FROM_BINDIR
                          ": build or install it, or set PADEMU_LIBRARY to it");
        }
    }
    // The dynamic loader splits LD_PRELOAD at both characters and knows no quoting, so such a path
    // would be taken for two libraries. This holds for a path from PADEMU_LIBRARY as well as for
    // one found here.
    if (library.find_first_of(" :") != std::string::npos) {
        setting_error("the library path " + library +
                      " has a space or a colon, which LD_PRELOAD cannot carry: move it");
    }
    return library;
}

// The ELF class and machine of a file, and whether it asks for a program interpreter (the
// dynamic loader, which alone preloads); nothing for a file that is no whole ELF header.
struct elf_kind {
    unsigned char elf_class;
    uint16_t machine;
    bool dynamic;
};

std::optional<elf_kind> elf_kind_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr h{};
    // One read serves both classes. The 32-bit header is the shorter one, and the identification
    // bytes and e_machine lie at the same offsets in both, so they can be used before the class is
    // known.
    if (!in.read(reinterpret_cast<char*>(&h), sizeof h) ||
        memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
        return std::nullopt;
    }
    elf_kind kind{h.e_ident[EI_CLASS], h.e_machine, false};
    uint64_t table = 0;
    unsigned entry = 0, count = 0;
    if (kind.elf_class == ELFCLASS64) {
        table = h.e_phoff;
        entry = h.e_phentsize;
        count = h.e_phnum;
    } else if (kind.elf_class == ELFCLASS32) {
        const auto* h32 = reinterpret_cast<const Elf32_Ehdr*>(&h);
        table = h32->e_phoff;
        entry = h32->e_phentsize;
        count = h32->e_phnum;
    } else {
        return std::nullopt;
    }
    // p_type is the first four bytes of a program header in either class, so no more of each entry
    // is read. With the table at 64 and entries of 56 bytes, entry 2 is read at 64 + 2 * 56 = 176.
    // A file with no entries counts as not dynamic.
    for (unsigned i = 0; i < count && entry >= 8; ++i) {
        uint32_t type = 0;
        in.clear();
        in.seekg(static_cast<std::streamoff>(table + uint64_t{i} * entry));
        // A table that runs past the end of the file makes the whole file count as no ELF, which
        // leaves the verdict to exec.
        if (!in.read(reinterpret_cast<char*>(&type), sizeof type)) {
            return std::nullopt;
        }
        kind.dynamic = kind.dynamic || type == PT_INTERP;
    }
    return kind;
}

// A static program that starts a dynamic one in its place (the installed morvane) says so
// with PADEMU_HANDS_ON_MARK anywhere in its file; the emulator reaches the program it starts.
bool hands_on(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string mark = PADEMU_HANDS_ON_MARK;
    std::string window;
    std::vector<char> chunk(1 << 16);
    // The last piece is as a rule shorter than the buffer, which makes read fail although it
    // delivered bytes; gcount lets that piece be searched too.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        window.append(chunk.data(), static_cast<size_t>(in.gcount()));
        if (window.find(mark) != std::string::npos) {
            return true;
        }
        // Keeping the last mark.size() bytes is enough to complete a mark begun in this piece, and
        // holds the window to one piece plus one mark however large the file is.
        if (window.size() > mark.size()) {
            window.erase(0, window.size() - mark.size()); // a mark may span two pieces
        }
    }
    return false;
}

// A program the emulator cannot be preloaded into would run with no emulator at all: refused
// with what to do. A script is judged by its interpreter.
void check_program_loads(const std::string& program, const std::string& library) {
    std::string file = program;
    std::ifstream script(program);
    std::string first;
    // For "#! /bin/sh -e" start is 3 and the file judged is /bin/sh. Without an argument the
    // search finds no blank, and substr takes the rest of the line. A line with nothing after "#!"
    // leaves the script itself to be judged.
    if (std::getline(script, first) && first.compare(0, 2, "#!") == 0) {
        const size_t start = first.find_first_not_of(" \t", 2);
        if (start != std::string::npos) {
            file = first.substr(start, first.find_first_of(" \t", start) - start);
        }
    }
    const std::optional<elf_kind> program_kind = elf_kind_of(file);
    const std::optional<elf_kind> library_kind = elf_kind_of(library);
    if (!program_kind || !library_kind) {
        return; // not ELF: exec says what it is
    }
    const auto bits = [](const elf_kind& k) {
        return std::string(k.elf_class == ELFCLASS64 ? "64" : "32") + "-bit";
    };
    // The loader takes only libraries of the program's own class, so a mismatch would leave the
    // program running without the emulator.
    if (program_kind->elf_class != library_kind->elf_class) {
        setting_error(file + " is a " + bits(*program_kind) + " program and the emulator " +
                      library + " is " + bits(*library_kind) +
                      ", so it cannot be preloaded: build the program " + bits(*library_kind) +
                      ", or set PADEMU_LIBRARY to a " + bits(*program_kind) +
                      " build of the emulator");
    }
    if (program_kind->machine != library_kind->machine) {
        setting_error(file + " is built for another machine than the emulator " + library +
                      ", so it cannot be preloaded: set PADEMU_LIBRARY to a build of the "
                      "emulator for the program's machine");
    }
    // Without an interpreter no loader runs to read LD_PRELOAD. The search for the mark may read
    // the whole file, so it comes last and for static programs alone.
    if (!program_kind->dynamic && !hands_on(file)) {
        setting_error(file + " is statically linked, so the emulator cannot be preloaded into "
                             "it: build it dynamically linked, or link the emulator into it "
                             "(pademu.h)");
    }
}

// A folder can pass the X_OK test as well, hence the test for a regular file.
bool is_runnable(const std::string& path) {
    return is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

// The file PROGRAM names, as an absolute path: found in PATH, as a shell would, when the name
// has no slash.
std::string find_program(const std::string& name) {
    // A name with a slash is not searched for, so its own failure can be reported: the system's
    // reason when stat fails, or that it is no executable file.
    if (name.find('/') != std::string::npos) {
        struct stat st;
        if (stat(name.c_str(), &st) != 0) {
            setting_error("cannot run " + name + ": " + strerror(errno));
        }
        if (!S_ISREG(st.st_mode) || access(name.c_str(), X_OK) != 0) {
            setting_error("cannot run " + name + ": it is not an executable file");
        }
        return absolute(name);
    }
    const char* path = getenv("PATH");
    // The default serves when PATH is unset. A PATH that is set but empty is one empty entry,
    // which means the current folder.
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end - start);
        // An empty entry stands for the current folder: with PATH ":/bin", ./NAME is tried before
        // /bin/NAME. A file that is not runnable is passed over and the search goes on.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (is_runnable(candidate)) {
            return absolute(candidate);
        }
        // No further colon: the entry just tried was the last, which substr had cut at the end of
        // the text.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    setting_error("cannot run " + name + ": no such program in PATH (give its path, like ./" +
                  name + ", to run one from here)");
}

// Checks "R B" as the emulator's own "timing" command reads it.
bool timing_is_good(const std::string& value) {
    // Turned down before the reader sees it, so that what is read is one line with nothing behind
    // a '#'.
    if (value.find_first_of("#\r\n") != std::string::npos) {
        return false;
    }
    // The value "3 1" is read as the command "timing 3 1", and it passes only if a timing step
    // comes out.
    const pademu::read_line r = pademu::read_command("timing " + value);
    return r.what && std::holds_alternative<pademu::steps::timing>(*r.what);
}

// Checks the scenario file `name`, printing its bad lines and warnings; their number, or
// nothing, with `error` saying why, when it cannot be read. With `copy`, the text checked
// is a sealed copy of the file, read once, which `copy` receives.
std::optional<size_t> check_scenario_file(const std::string& name, std::optional<int>* copy,
                                          std::string& error) {
    std::optional<int> fd = pademu::open_scenario(name, error);
    if (fd && copy != nullptr) {
        *copy = pademu::sealed_copy(*fd, name, error);
        // The original is closed whether or not the copy was made. From here on fd is the copy, or
        // empty with error set, which the next test catches together with a failed open.
        close(*fd);
        fd = *copy;
    }
    if (!fd) {
        return std::nullopt;
    }
    std::optional<size_t> bad = pademu::print_scenario_check(*fd, name, error);
    // Closes the descriptor opened here. A copy stays open, since it now belongs to the caller.
    if (copy == nullptr) {
        close(*fd);
    }
    return bad;
}

int check_files(const settings& s, int argc, char** argv) {
    // Checking starts no program, so an option that would shape a run is a mistake and not
    // ignored.
    if (s.scenario || s.control || s.log || s.record || s.speed || s.timing || s.on_shot || s.cd) {
        usage_error("--check takes scenario files and no other option");
    }
    if (s.first_operand == argc) {
        usage_error("--check needs the scenario files to check");
    }
    bool good = true;
    // A bad file does not end the loop: the user sees the faults of all the files in one run.
    for (int i = s.first_operand; i < argc; ++i) {
        std::string error;
        const std::optional<size_t> bad = check_scenario_file(argv[i], nullptr, error);
        if (!bad) {
            fprintf(stderr, "%s\n", error.c_str());
        }
        // An empty optional is unequal to 0, so a file that could not be read fails the run just
        // like one with bad lines.
        good = bad == size_t{0} && good;
    }
    return good ? 0 : k_bad_setting;
}

// A speed in the range --speed takes, as the emulator reads it; nothing for any other text.
std::optional<double> speed_of(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double speed = strtod(text.c_str(), &end);
    // *end finds text left over, as in "0.5x", and errno a number out of double's range. isfinite
    // is needed for "nan", for which both range comparisons are false, so that they would let it
    // through.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(speed) ||
        speed < pademu::k_slowest_speed || speed > pademu::k_fastest_speed) {
        return std::nullopt;
    }
    return speed;
}

// The comment a recording starts with, written before the program runs: the command line.
bool write_recording_header(int fd, int argc, char** argv, std::string& error) {
    // Starts with the plain name and skips argv[0], so the comment does not depend on how the
    // launcher was called.
    std::string how = "pademu";
    for (int i = 1; i < argc; ++i) {
        how += std::string(" ") + argv[i];
    }
    for (char& c : how) {
        c = c == '\n' || c == '\r' ? ' ' : c; // one comment line
    }
    const std::string text = pademu::recording_header(how, time(nullptr));
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        error = std::string("cannot write the recording: ") + strerror(errno);
        return false;
    }
    return true;
}

// The 1 overwrites a value that is already there.
void set(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

void set(pademu::setting id, const std::string& value) {
    set(pademu::setting_name(id), value);
}

// Clears close-on-exec and leaves the other flags alone. The descriptor keeps its number through
// exec, which is why the number can be handed over as text in the environment.
void keep_across_exec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

} // namespace

// Works in stages whose order matters: judge the options, find and check the library and PROGRAM,
// open what the run needs, rebuild the environment, then change folder and exec. Until the
// recording is started, a failure leaves an earlier recording's content to be kept; after the
// socket is made, each failure must also unlink it.
int main(int argc, char** argv) {
    settings s = parse(argc, argv);
    // Help wins over version, and both win over --check. None of the three needs a PROGRAM or the
    // library.
    if (s.help) {
        fputs(pademu::launcher_help().c_str(), stdout);
        return 0;
    }
    if (s.version) {
        printf("pademu (quorin) %s\n", PADEMU_VERSION);
        return 0;
    }
    if (s.check) {
        return check_files(s, argc, argv);
    }
    if (s.first_operand == argc) {
        usage_error("no PROGRAM to run");
    }
    if (s.timing && !timing_is_good(*s.timing)) {
        usage_error("--timing \"" + *s.timing +
                    "\": give two whole numbers of polls, like --timing \"3 1\"");
    }

    if (s.speed && !speed_of(*s.speed)) {
        usage_error("--speed " + *s.speed + ": give a factor from 0.01 to 100, like --speed 0.5");
    }
    // Refused rather than ignored, as the speed would have nothing to act on.
    if (s.speed && !s.scenario) {
        usage_error("--speed sets how fast the scenario plays: give --scenario FILE with it");
    }

    const std::string library = find_library();
    // Looked up from the folder the launcher was started in, not from the one --cd names.
    const std::string program = find_program(argv[s.first_operand]);
    check_program_loads(program, library);
    std::string error;
    std::optional<int> scenario;
    if (s.scenario) {
        // Passing &scenario asks for the sealed copy, so the text checked here is the very text
        // handed to the program, even if the file is edited meanwhile.
        std::optional<size_t> errors = check_scenario_file(*s.scenario, &scenario, error);
        if (!errors) {
            setting_error(error);
        }
        if (*errors > 0) {
            setting_error(*s.scenario + " has " + std::to_string(*errors) +
                          (*errors == 1 ? " bad line" : " bad lines") +
                          ", listed above: " + argv[s.first_operand] + " was not started");
        }
    }
    std::optional<int> folder;
    if (s.cd) {
        // Opened now so that a bad folder is reported early, but entered just before exec: the
        // paths of the log, the recording and the socket are meant from the starting folder.
        // PROGRAM does not inherit this descriptor.
        folder = open(s.cd->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (*folder < 0) {
            setting_error("cannot start in " + *s.cd + ": " + strerror(errno));
        }
    }
    std::optional<int> log;
    if (s.log && !(log = pademu::open_log(*s.log, error))) {
        setting_error(error);
    }
    struct stat scenario_file, record_file;
    // Device and inode together identify a file, so another spelling or a link is caught too. The
    // test precedes open_recording; a recording that does not exist yet makes stat fail and
    // passes.
    if (s.record && s.scenario && stat(s.scenario->c_str(), &scenario_file) == 0 &&
        stat(s.record->c_str(), &record_file) == 0 && scenario_file.st_dev == record_file.st_dev &&
        scenario_file.st_ino == record_file.st_ino) {
        setting_error("--record " + *s.record +
                      " is the scenario being played: record to another "
                      "file");
    }
    std::optional<int> record;
    if (s.record && !(record = pademu::open_recording(*s.record, error))) {
        setting_error(error);
    }
    struct stat log_file;
    // Both are open by now, so the descriptors themselves are compared. Only a regular file is
    // refused: a terminal or /dev/null may serve as both.
    if (log && record && fstat(*log, &log_file) == 0 && fstat(*record, &record_file) == 0 &&
        S_ISREG(log_file.st_mode) && log_file.st_dev == record_file.st_dev &&
        log_file.st_ino == record_file.st_ino) {
        setting_error("--record " + *s.record + " is also the log: give them two files");
    }
    // Last, so that no socket is left behind by a setting that fails.
    std::optional<int> control;
    if (s.control && !(control = pademu::listen_control_socket(*s.control, error))) {
        setting_error(error);
    }
    // Only now, with every setting good, is an earlier recording replaced.
    if (record && (!pademu::start_recording(*record, error) ||
                   !write_recording_header(*record, argc, argv, error))) {
        // The socket already has a name on the disk, and setting_error would leave it there.
        if (control) {
            unlink(absolute(*s.control).c_str());
        }
        setting_error(error);
    }

    // The settings for the library; ones from an outer run must not leak into this one.
    for (const pademu::setting_entry& e : pademu::k_settings) {
        // Must come before the calls of set below, or it would wipe out what they store.
        unsetenv(e.name);
    }
    // An earlier list is kept behind the emulator: "liba.so" becomes "LIBRARY:liba.so", with no
    // stray colon when there was none.
    const char* preload = getenv("LD_PRELOAD");
    set("LD_PRELOAD", library + (preload != nullptr && *preload != '\0' ? std::string(":") + preload
                                                                        : std::string()));
    // Meant for PROGRAM, which runs in this very process.
    set(setting::holder, std::to_string(getpid()));
    if (scenario) {
        keep_across_exec(*scenario);
        set(setting::scenario_fd, std::to_string(*scenario));
        set(setting::scenario_name, *s.scenario);
    }
    if (s.timing) {
        set(setting::timing, *s.timing);
    }
    if (s.on_shot) {
        set(setting::shot_command, *s.on_shot);
    }
    if (log) {
        keep_across_exec(*log);
        set(setting::log_fd, std::to_string(*log));
    }
    if (record) {
        keep_across_exec(*record);
        set(setting::record_fd, std::to_string(*record));
    }
    if (s.speed) {
        set(setting::speed, *s.speed);
    }
    std::string control_path;
    if (control) {
        // Worked out before fchdir, since a relative path would mean another file afterwards. It
        // is kept outside the block for the unlink after a failed exec.
        control_path = absolute(*s.control);
        keep_across_exec(*control);
        set(setting::control_fd, std::to_string(*control));
        set(setting::control, control_path);
    }

    if (folder && fchdir(*folder) != 0) {
        error = "cannot start in " + *s.cd + ": " + strerror(errno);
    } else {
        // A program named with a slash is started by its absolute path, so that --cd
        // does not change what it finds through its own name.
        std::vector<char*> args(argv + s.first_operand, argv + argc);
        std::string first = program;
        // A bare name found in PATH stays as typed in argv[0], though the file started is the
        // absolute path. The string in first must live until execv, because args merely points
        // into it.
        if (strchr(args[0], '/') != nullptr) {
            args[0] = &first[0];
        }
        args.push_back(nullptr);
        // Takes the environment as set above and returns only on failure.
        execv(program.c_str(), args.data());
        error = "cannot run " + program + ": " + strerror(errno);
    }
    // Reached when fchdir or execv failed: nobody will serve the socket, so its name is removed.
    if (control) {
        unlink(control_path.c_str());
    }
    setting_error(error);
}
