// The scenario reader: one table of commands, each line read into its typed step by one
// parser, whether a file is checked at launch, played, or a line comes from the control
// socket.
#include "scenario/reader.h"
#include "scenario/words.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu {
namespace {

using words = std::vector<std::string>;

// Decimal, or hexadecimal after 0x; a leading 0 is not octal.
bool parse_int(const std::string& text, long lo, long hi, long& out) {
    // A lone "-" keeps `at` at 0 and fails the digit test below. With the sign skipped, "-0x10" is
    // seen as hexadecimal too: the digits "10" give 16, then -16.
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    int base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        at += 2;
        base = 16;
    }
    // strtol would itself take leading blanks or another sign, so the first character must be a
    // digit here; "+5" and "--5" are refused. A letter such as "a" passes in base 10, but strtol
    // then stops before it and the end test refuses it.
    if (at >= text.size() || !isxdigit(static_cast<unsigned char>(text[at]))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str() + at, &end, base);
    // The whole text must be used up, so "12x" is no number; errno catches a value too large for
    // long, which strtol would otherwise just clamp.
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    // The sign was never given to strtol, so v is zero or more here and negating it cannot
    // overflow.
    v = text[0] == '-' ? -v : v;
    if (v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Stores through a narrower type: the caller's lo and hi must fit T, since the cast itself checks
// nothing. On failure `out` keeps its old value.
template <typename T> bool parse_small(const std::string& text, long lo, long hi, T& out) {
    long v = 0;
    if (!parse_int(text, lo, hi, v)) {
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

// The buttons named; "" or the name it does not know.
std::string buttons_of(const words& names, size_t count, uint16_t& mask) {
    // Clears what the caller put in the mask. `release` starts it at 0xffff, and without this the
    // named buttons would be added to a full mask.
    mask = 0;
    for (size_t i = 0; i < count; ++i) {
        // Zero is the lookup's answer for an unknown name, so a button can never have an empty
        // bit. A button named twice sets the same bit again and does no harm.
        uint16_t bit = button_by_name(names[i]);
        if (bit == 0) {
            return "unknown button " + quoted(names[i]);
        }
        mask = static_cast<uint16_t>(mask | bit);
    }
    return "";
}

// The word counts only when it stands alone; beside another word it is looked up as a button name.
// When this is true the caller skips buttons_of and keeps its starting mask: 0xffff for `release`,
// 0 for `buttons`.
bool is_every(const words& args) {
    return args.size() == 1 && (args[0] == "all" || args[0] == "none");
}

using parsed = std::optional<step>;

// Takes a trailing "within MS" off first, then matches the kind and the number of its values.
// `out` is set only at the end, so a failed line leaves no half-filled expectation.
std::string parse_expect(const words& given, parsed& out) {
    words args = given;
    steps::expect e{};
    if (args.size() >= 2 && args[args.size() - 2] == "within") {
        long ms = 0;
        if (!parse_int(args.back(), 0, 3600000, ms)) {
            return "expect: within MS must be 0-3600000";
        }
        // Set even for "within 0", so a limit of zero stays distinct from no limit at all.
        e.within_ms = ms;
        // Drops the two words so that the size tests below count the kind and its values alone:
        // "motors 0 255 within 500" goes from five words to three.
        args.resize(args.size() - 2);
    }
    const std::string& what = args[0];
    if (what == "mode" && args.size() == 2) {
        e.kind = steps::expect::what::mode;
        if (!mode_by_name(args[1], e.mode)) {
            return "expect: mode digital, analog or dualshock, not " + quoted(args[1]);
        }
    } else if ((what == "pressure" || what == "locked") && args.size() == 2) {
        // The two yes-or-no kinds share one branch and the one field `on`; they differ in the
        // words they accept, on/off against yes/no, and in the kind stored.
        const char* yes = what == "pressure" ? "on" : "yes";
        const char* no = what == "pressure" ? "off" : "no";
        if (args[1] != yes && args[1] != no) {
            return "expect: " + what + " " + yes + " or " + no + ", not " + quoted(args[1]);
        }
        e.kind = what == "pressure" ? steps::expect::what::pressure : steps::expect::what::locked;
        e.on = args[1] == yes;
    } else if (what == "motors" && args.size() == 3) {
        e.kind = steps::expect::what::motors;
        if (!parse_small(args[1], 0, 255, e.motors[0]) ||
            !parse_small(args[2], 0, 255, e.motors[1])) {
            return "expect: motors A B, each 0-255";
        }
    } else if (what == "mode" || what == "pressure" || what == "locked" || what == "motors") {
        // Reached when the kind is known but the number of values is not right for it, as in
        // "expect motors 5"; the table's own count, 2 to 5 words, is too wide to catch that.
        return "expect: expected 'expect " + what + (what == "motors" ? " A B" : " VALUE") +
               " [within MS]'";
    } else {
        return "expect: mode, pressure, locked or motors, not " + quoted(what);
    }
    out = e;
    return "";
}

// One row of the command table. read_command checks the word count against min_args and max_args
// before it calls `parse`, so a parser may index the words its minimum promises without testing
// for them.
struct command {
    const char* verb;
    const char* usage; // as the reference (emulator/README.md) heads the command
    size_t min_args;
    size_t max_args;
    // Reads the words after the verb into the step; "" or what is expected.
    std::string (*parse)(const words& args, parsed& out);
};

// The cast wraps to the largest size_t, so the "too many words" test can never be true for such a
// command.
const size_t k_any = static_cast<size_t>(-1);

// read_command searches the rows from the top and stops at the first matching verb, so a second
// row with the same verb would never be reached. command_usages lists them in this same order.
const command k_commands[] = {
    {"wait", "wait MS", 1, 1,
     [](const words& args, parsed& out) -> std::string {
         long ms = 0;
         if (!parse_int(args[0], 0, 3600000, ms)) {
             return "wait: MS must be 0-3600000";
         }
         out = steps::wait{ms};
         return "";
     }},
    {"port", "port 0|1", 1, 1,
     [](const words& args, parsed& out) -> std::string {
         int port = 0;
         if (!parse_small(args[0], 0, 1, port)) {
             return "port: must be 0 or 1";
         }
         out = steps::port{port};
         return "";
     }},
    {"press", "press NAME...", 1, k_any,
     [](const words& args, parsed& out) -> std::string {
         steps::press p{};
         // `out` is filled even when a name is unknown; read_command throws it away if the error
         // is not empty.
         std::string error = buttons_of(args, args.size(), p.buttons);
         out = p;
         return error;
     }},
    {"release", "release NAME...|all", 1, k_any,
     [](const words& args, parsed& out) -> std::string {
         steps::release r{0xffff};
         std::string error = is_every(args) ? "" : buttons_of(args, args.size(), r.buttons);
         out = r;
         return error;
     }},
    {"buttons", "buttons NAME...|none", 1, k_any,
     [](const words& args, parsed& out) -> std::string {
         steps::buttons b{0};
         std::string error = is_every(args) ? "" : buttons_of(args, args.size(), b.held);
         out = b;
         return error;
     }},
    {"stick", "stick left|right X Y", 3, 3,
     [](const words& args, parsed& out) -> std::string {
         if (args[0] != "left" && args[0] != "right") {
             return "stick: the stick must be left or right, not " + quoted(args[0]);
         }
         steps::stick s{args[0] == "left" ? 1 : 2, 0, 0};
         if (!parse_small(args[1], 0, 255, s.x) || !parse_small(args[2], 0, 255, s.y)) {
             return "stick: X and Y must be 0-255";
         }
         out = s;
         return "";
     }},
    {"pressure", "pressure NAME VALUE", 2, 2,
     [](const words& args, parsed& out) -> std::string {
         steps::pressure p{0, 0};
         // The value is tested before the name, so a line wrong in both gets the message about
         // VALUE.
         if (!parse_small(args[1], 0, 255, p.value)) {
             return "pressure: VALUE must be 0-255";
         }
         p.index = pressure_index(button_by_name(args[0]));
         // A negative index covers both a name that is no button and a button that has no pressure
         // byte.
         if (p.index < 0) {
             return "no pressure byte for " + quoted(args[0]);
         }
         out = p;
         return "";
     }},
    {"plug", "plug [dualshock2|analog|digital]", 0, 1,
     [](const words& args, parsed& out) -> std::string {
         // A bare `plug` keeps this profile; a given name replaces it.
         steps::plug p{dualshock2()};
         if (args.size() == 1 && !profile_by_name(args[0], p.profile)) {
             return "unknown pad " + quoted(args[0]) + " (dualshock2, analog, digital)";
         }
         out = p;
         return "";
     }},
    {"unplug", "unplug", 0, 0,
     [](const words&, parsed& out) -> std::string {
         out = steps::unplug{};
         return "";
     }},
    {"pads", "pads N", 1, 1,
     [](const words& args, parsed& out) -> std::string {
         steps::pads p{0};
         // Negative counts are read as they stand. The range is symmetric and leaves out
         // -2147483648, so each accepted value fits int32_t and can be negated without overflow.
         if (!parse_small(args[0], -2147483647L, 2147483647L, p.count)) {
             return "pads: N must be -2147483647-2147483647";
         }
         out = p;
         return "";
     }},
    {"timing", "timing R B", 2, 2,
     [](const words& args, parsed& out) -> std::string {
         steps::timing t{0, 0};
         if (!parse_small(args[0], 0, 1000000, t.request_polls) ||
             !parse_small(args[1], 0, 1000000, t.busy_polls)) {
             return "timing: R and B must be 0-1000000";
         }
         out = t;
         return "";
     }},
    {"header", "header B0 B1", 2, 2,
     [](const words& args, parsed& out) -> std::string {
         steps::header h{0, 0};
         if (!parse_small(args[0], 0, 255, h.byte0) || !parse_small(args[1], 0, 255, h.byte1)) {
             return "header: B0 and B1 must be 0-255";
         }
         out = h;
         return "";
     }},
    {"stall", "stall on|off", 1, 1,
     [](const words& args, parsed& out) -> std::string {
         if (args[0] != "on" && args[0] != "off") {
             return "stall: on or off, not " + quoted(args[0]);
         }
         out = steps::stall{args[0] == "on"};
         return "";
     }},
    {"sync", "sync", 0, 0,
     [](const words&, parsed& out) -> std::string {
         out = steps::sync{};
         return "";
     }},
    {"tap", "tap NAME... [MS]", 1, k_any,
     [](const words& args, parsed& out) -> std::string {
         steps::tap t{0, std::nullopt};
         size_t names = args.size();
         long ms = 0;
         // The last word is a hold time only if it is not a button name, so button names win. A
         // number out of range is not taken either: "3600001" stays among the names and is
         // reported as an unknown button.
         if (button_by_name(args.back()) == 0 && parse_int(args.back(), 0, 3600000, ms)) {
             t.hold_ms = ms;
             --names;
         }
         // A time alone, as in "tap 500", passes the table's minimum of one word but leaves no
         // button to press.
         if (names == 0) {
             return "tap: expected 'tap NAME... [MS]'";
         }
         std::string error = buttons_of(args, names, t.buttons);
         out = t;
         return error;
     }},
    {"shot", "shot NAME", 1, 1,
     [](const words& args, parsed& out) -> std::string {
         const std::string& name = args[0];
         // Not '-' first either: the shot command would take it for an option.
         bool plain = !name.empty() && name[0] != '.' && name[0] != '-';
         // The slash is not among the characters taken, so a name cannot carry a path. The ranges
         // are spelled out because isalnum would depend on the locale.
         for (char c : name) {
             plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.');
         }
         if (!plain) {
             return "shot: NAME takes letters, digits, '-', '_' and '.', and does not start "
                    "with '.' or '-', not " +
                    quoted(name);
         }
         out = steps::shot{name};
         return "";
     }},
    {"status", "status", 0, 0,
     [](const words&, parsed& out) -> std::string {
         out = steps::status{};
         return "";
     }},
    {"expect", "expect mode|pressure|locked|motors VALUE... [within MS]", 2, 5, parse_expect},
    // The control server answers it itself; anywhere else it has no channel to report on.
    {"watch", "watch", 0, 0,
     [](const words&, parsed&) -> std::string { return "watch: only on the control socket"; }},
    // The control server answers it itself: it ties what the connection holds to its life.
    {"lease", "lease", 0, 0,
     [](const words&, parsed&) -> std::string { return "lease: only on the control socket"; }},
};

// The language's one rule for words (scenario/words.h).
words words_of(const std::string& text) {
    return split_words(text);
}

// The line without its comment and its \r; "" or what is wrong with it.
std::string command_text(const std::string& line, std::string& text) {
    // Without a '#', find gives npos and substr takes the whole line. There is no quoting: a '#'
    // inside a word starts a comment too.
    text = line.substr(0, line.find('#'));
    // Tested after the comment is cut: on a line with a comment the \r went with it, on others it
    // is still last and would otherwise cling to the last word.
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.size() > k_longest_line) {
        return "the line is longer than " + std::to_string(k_longest_line) + " bytes";
    }
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        // Finds the blanks on either side of the NUL to show just the word holding it. In "press
        // a", NUL, "b c" the NUL is at 7, the blanks at 5 and 9, so three bytes from 6 are quoted
        // as 'a\x00b'. With no blank after it, the count is huge and substr stops at the end.
        const size_t start = text.find_last_of(" \t", nul);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        return "a NUL byte in " + quoted(text.substr(from, text.find_first_of(" \t", nul) - from));
    }
    return "";
}

} // namespace

// Cuts the comment, splits the words, finds the row, checks the count and lets the row's parser
// build the step. A blank line returns with both fields empty, which is what blank() tests;
// otherwise exactly one of them is set.
read_line read_command(const std::string& line) {
    read_line r;
    std::string text;
    r.error = command_text(line, text);
    if (!r.error.empty()) {
        return r;
    }
    const words w = words_of(text);
    if (w.empty()) {
        return r;
    }
    for (const command& c : k_commands) {
        if (w[0] != c.verb) {
            continue;
        }
        const words args(w.begin() + 1, w.end());
        if (args.size() < c.min_args || args.size() > c.max_args) {
            r.error = std::string(c.verb) + ": expected '" + c.usage + "'";
            return r;
        }
        parsed out;
        r.error = c.parse(args, out);
        // The step is handed on only without an error, since several parsers fill `out` before
        // they know whether their words were good.
        if (r.error.empty()) {
            r.what = std::move(out);
        }
        return r;
    }
    r.error = "unknown command " + quoted(w[0]);
    return r;
}

// held_text prints through this same function, so equal values give equal text and comparing the
// two strings decides an expectation. within_ms is left out, as it is no part of what is held.
std::string expected_text(const steps::expect& e) {
    switch (e.kind) {
    case steps::expect::what::mode:
        return "mode " + mode_name(e.mode);
    case steps::expect::what::pressure:
        return std::string("pressure ") + (e.on ? "on" : "off");
    case steps::expect::what::locked:
        return std::string("locked ") + (e.on ? "yes" : "no");
    case steps::expect::what::motors:
        break;
    }
    return "motors " + std::to_string(e.motors[0]) + " " + std::to_string(e.motors[1]);
}

// Copies the expectation for its kind and overwrites the values with those of `v`; expected_text
// then prints just the one the kind selects. For "expect pressure on" with pressure_mode false it
// gives "pressure off".
std::string held_text(const steps::expect& e, const pad_view& v) {
    steps::expect held = e;
    held.mode = v.mode_id;
    held.on = e.kind == steps::expect::what::pressure ? v.pressure_mode : v.mode_locked;
    // The data bytes 0 and 1 of the program's last actuator output.
    held.motors[0] = v.output[0];
    held.motors[1] = v.output[1];
    return expected_text(held);
}

std::string quoted(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "'";
    for (char c : text) {
        // A plain char may be signed, and bytes from 0x80 up would then be negative and count as
        // control characters. As unsigned they pass through unchanged, so UTF-8 text stays
        // readable.
        const unsigned char u = static_cast<unsigned char>(c);
        // Escaped so that a quote inside the text cannot be taken for the closing one, nor a
        // backslash for the start of an escape.
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (named != nullptr) {
                out += named;
            } else {
                out += "\\x";
                // The high four bits, then the low four: 0x1b gives digits[1] and digits[11],
                // written \x1b.
                out += digits[u >> 4];
                out += digits[u & 15];
            }
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::vector<std::string> command_usages() {
    std::vector<std::string> usages;
    for (const command& c : k_commands) {
        usages.push_back(c.usage);
    }
    return usages;
}

std::string at_line(const std::string& name, long line, const std::string& message) {
    return name + ":" + std::to_string(line) + ": " + message;
}

// The stream does not close `fd`; the caller keeps it open as long as it reads. at_ and end_ both
// start at 0, so the first call of next() fills the buffer.
scenario_stream::scenario_stream(int fd, std::string name, off_t offset, long number)
    : fd_(fd), name_(std::move(name)), offset_(offset), number_(number), buffer_(64 * 1024) {}

// Reads on into the buffer; false at the end of the text or on a failure.
bool scenario_stream::fill() {
    // Both states are final: after the end or a failure no further read is tried, so text appended
    // to the file later is not seen.
    if (eof_ || !failure_.empty()) {
        return false;
    }
    // next() calls this only when the buffer is used up, so offset_ is then the file position just
    // past the last byte taken, and reading there neither skips nor repeats anything.
    const off_t start = offset_;
    for (;;) {
        ssize_t n = pread(fd_, buffer_.data(), buffer_.size(), start);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failure_ = name_ + ": cannot read: " + strerror(errno);
            return false;
        }
        at_ = 0;
        end_ = static_cast<size_t>(n);
        eof_ = n == 0;
        // Done only when reading from the very start of the file; a stream begun at a later offset
        // goes without these tests.
        if (start == 0 && !eof_) {
            // A text, not a binary file: no NUL byte among its first bytes. A UTF-8 byte
            // order mark at its start is no part of its first line.
            if (memchr(buffer_.data(), '\0', end_ < 4096 ? end_ : 4096) != nullptr) {
                failure_ = name_ + ": is a binary file, not a text scenario";
                return false;
            }
            if (end_ >= 3 && memcmp(buffer_.data(), "\xef\xbb\xbf", 3) == 0) {
                // Both move by 3 to keep offset_ the position of buffer_[at_]. next() noted the
                // first line's offset before this, as 0, so a stream started again from there
                // skips the mark again.
                at_ = 3;
                offset_ = 3;
            }
        }
        return !eof_;
    }
}

// Gathers one line, which may span several buffer fills, reads it as a command and returns it if
// it is not blank. A bad line is returned too, with its error, and the next call goes on after it.
std::optional<scenario_stream::line> scenario_stream::next() {
    for (;;) {
        // Number and offset are taken before any byte of the line is read, so they name its start.
        line found{number_, offset_, {}};
        std::string text;
        // These outlive a refill: `comment` keeps the rest of a '#' line ignored in the next
        // buffer. `any` tells a last line without a newline, which is still read, from the end of
        // the text.
        bool comment = false, too_long = false, any = false;
        for (;;) {
            if (at_ == end_ && !fill()) {
                break;
            }
            any = true;
            const char* from = buffer_.data() + at_;
            const char* stop = static_cast<const char*>(memchr(from, '\n', end_ - at_));
            const size_t n = stop != nullptr ? static_cast<size_t>(stop - from) : end_ - at_;
            if (!comment) {
                const char* hash = static_cast<const char*>(memchr(from, '#', n));
                const size_t keep = hash != nullptr ? static_cast<size_t>(hash - from) : n;
                comment = hash != nullptr;
                // Beyond the longest line, the rest is not kept.
                const size_t room = k_longest_line + 1 - text.size();
                // The buffer keeps up to 4097 bytes, one over the limit, to leave space for a \r:
                // 4096 bytes and a \r fit exactly and pass once it is cut. With 5000 bytes, 4097
                // are kept and the flag is set. As text never grows past 4097, room cannot wrap
                // below zero.
                too_long = too_long || keep > room;
                text.append(from, keep < room ? keep : room);
            }
            const size_t used = n + (stop != nullptr ? 1 : 0);
            // Both move by the same number, newline included, which keeps offset_ in step with
            // at_.
            at_ += used;
            offset_ += static_cast<off_t>(used);
            if (stop != nullptr) {
                break;
            }
        }
        // After a failed read, the part of the line gathered so far is dropped rather than played
        // as if it were whole.
        if (!failure_.empty() || !any) {
            return std::nullopt;
        }
        // Blank and comment lines count too, so the numbers in messages match the file.
        ++number_;
        found.read = read_command(text);
        // Needed when the cut falls just after a \r: command_text removes it, sees 4096 bytes and
        // accepts a line whose tail was lost. An error already found is kept.
        if (too_long && found.read.error.empty()) {
            found.read = read_line{std::nullopt, "the line is longer than " +
                                                     std::to_string(k_longest_line) + " bytes"};
        }
        if (!found.read.blank()) {
            return found;
        }
    }
}

// On success the caller owns the descriptor and must close it; on each failure past the open it is
// closed here.
std::optional<int> open_scenario(const std::string& path, std::string& error) {
    // Not blocking, so that a named pipe cannot hold the open up; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot open: " + strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the answer concerns the very file that will
    // be read, even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = path + ": is a folder, not a scenario file";
    } else if (!S_ISREG(st.st_mode)) {
        error = path + ": is not a regular file";
    } else {
        // The one branch that leaves here; the others have set `error` and fall through to the
        // close.
        return fd;
    }
    ::close(fd);
    return std::nullopt;
}

namespace {

// What a port holds when the program has made no request: the pad the scenario's own lines
// plugged there, as plugged.
struct untouched_port {
    // Both ports count as holding a connected pad with this profile until the scenario says
    // otherwise.
    bool connected = true;
    pad_profile profile = dualshock2();
};

// An unplugged port never counts as holding anything, so no warning comes from it. Otherwise a
// pad_view is built with just the mode filled in, and compared by text as held_text does.
bool holds_untouched(const steps::expect& e, const untouched_port& p) {
    if (!p.connected) {
        return false;
    }
    pad_view v{};
    const size_t offset = static_cast<size_t>(p.profile.mode_offset);
    // A negative mode_offset becomes a huge size_t, so this one bound test refuses it as well as
    // one past the end; the mode is then 0.
    v.mode_id = offset < p.profile.modes.size() ? p.profile.modes[offset] : 0;
    return held_text(e, v) == expected_text(e);
}

} // namespace

check_outcome check_scenario_text(int fd, const std::string& name,
                                  const std::function<void(const std::string&)>& report,
                                  const std::function<void(const std::string&)>& warn) {
    check_outcome outcome;
    scenario_stream stream(fd, name);
    untouched_port ports[2];
    int port = 0;
    // Follows the current port and its plug state through the lines, to judge each expectation
    // against the port it would be played on. Steps other than port, plug, unplug and expect
    // change nothing here.
    while (std::optional<scenario_stream::line> l = stream.next()) {
        if (!l->read.what) {
            ++outcome.bad_lines;
            report(at_line(name, l->number, l->read.error));
            // A bad line leaves the tracked state as it was: after a bad `port` line, later lines
            // are judged on the port chosen before.
            continue;
        }
        const step& s = *l->read.what;
        if (const auto* p = std::get_if<steps::port>(&s)) {
            // The parser accepts only 0 or 1, which keeps the index into `ports` in range.
            port = p->number;
        } else if (const auto* p = std::get_if<steps::plug>(&s)) {
            ports[port] = untouched_port{true, p->profile};
        } else if (std::holds_alternative<steps::unplug>(s)) {
            ports[port].connected = false;
        } else if (const auto* e = std::get_if<steps::expect>(&s);
                   e != nullptr && holds_untouched(*e, ports[port])) {
            // A warning does not add to bad_lines, so it alone leaves the outcome without an
            // error.
            warn(at_line(name, l->number,
                         "expect " + expected_text(*e) +
                             " already holds before the program starts: it checks nothing"));
        }
    }
    // next() returns nothing both at the end and on a failure, so this must be asked after the
    // loop; bad lines met before a failure stay counted.
    outcome.failure = stream.failure();
    return outcome;
}

} // namespace pademu
