// The scenario reader: one table of the commands of the scenario and control language, each
// line read into the typed step it stands for, and a scenario text read line by line from a
// descriptor with every bad line reported in one pass. It needs none of the emulator's
// objects, so that the launcher checks files with it alone.
#ifndef PADEMU_SCENARIO_READER_H
#define PADEMU_SCENARIO_READER_H

#include "pademu.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace pademu {
namespace steps {

struct wait {
    long ms;
};
struct port {
    int number; // 0 or 1
};
struct press {
    uint16_t buttons;
};
struct release {
    uint16_t buttons; // with `all`: every button
};
struct buttons {
    uint16_t held; // `none`: 0
};
struct stick {
    int which; // 1: the left stick, 2: the right one, as set_stick numbers them
    uint8_t x, y;
};
struct pressure {
    int index; // the pressure byte, 0-11
    uint8_t value;
};
struct plug {
    pad_profile profile;
};
struct unplug {};
struct pads {
    int32_t count;
};
struct timing {
    int request_polls, busy_polls;
};
struct header {
    uint8_t byte0, byte1;
};
struct stall {
    bool on;
};
struct sync {};
// Press, wait until the program has read it, hold, release, wait until it has read that.
struct tap {
    uint16_t buttons;
    std::optional<long> hold_ms; // none: one poll
};
struct shot {
    std::string name;
};
struct status {};
struct expect {
    enum class what { mode, pressure, locked, motors } kind;
    int32_t mode = 0; // mode: its identifier
    bool on = false;  // pressure on, locked yes
    uint8_t motors[2] = {0, 0};
    std::optional<long> within_ms;
};
struct watch {};

} // namespace steps

using step = std::variant<steps::wait, steps::port, steps::press, steps::release, steps::buttons,
                          steps::stick, steps::pressure, steps::plug, steps::unplug, steps::pads,
                          steps::timing, steps::header, steps::stall, steps::sync, steps::tap,
                          steps::shot, steps::status, steps::expect, steps::watch>;

// A line read: nothing for a blank line or a comment, else its step or what is wrong with it.
struct read_line {
    std::optional<step> what;
    std::string error; // "" when `what` or blank
    bool blank() const { return !what && error.empty(); }
};
read_line read_command(const std::string& line);

// The text an expectation says ("motors 0 255"), which a check compares with the same text
// made from what the driver holds.
std::string expected_text(const steps::expect& e);
// What the driver holding `v` gives for the kind of `e`, in the same words.
std::string held_text(const steps::expect& e, const pad_view& v);

// A text from the user, quoted, with its control characters escaped ('a\x1bb').
std::string quoted(const std::string& text);
// Each command as its reference writes it ("stick left|right X Y"), in table order.
std::vector<std::string> command_usages();
// "NAME:LINE: message", the one form of a message about a line of a scenario.
std::string at_line(const std::string& name, long line, const std::string& message);

// The longest line the reader takes, without its comment.
const size_t k_longest_line = 4096;

// A scenario text read from a descriptor line by line with pread, so that nothing but the
// line at hand is held, and another reader of the same descriptor is not disturbed.
class scenario_stream {
  public:
    // `name` is the file as the user wrote it, for messages; reading starts at `offset`,
    // which is the start of line `number`.
    scenario_stream(int fd, std::string name, off_t offset = 0, long number = 1);

    struct line {
        long number;
        off_t offset; // where the line starts
        read_line read;
    };
    // The next line that is not blank; nothing at the end of the text, or when it cannot be
    // read on (then failure() says why, as "NAME: message").
    std::optional<line> next();
    const std::string& failure() const { return failure_; }
    const std::string& name() const { return name_; }

  private:
    bool fill();
    int fd_;
    std::string name_;
    std::string failure_;
    off_t offset_; // of buffer_[at_]
    long number_;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
};

// Opens a scenario file for reading: a regular file, opened so that a named pipe cannot hold
// the open up. The descriptor (close-on-exec), or nothing with `error` as "NAME: message".
std::optional<int> open_scenario(const std::string& path, std::string& error);

// What checking a whole scenario found.
struct check_outcome {
    size_t bad_lines = 0;
    std::string failure; // "NAME: message" when the text could not be read through
};
// Checks every line of the text on `fd` in one pass: each bad line is given to `report` as
// "NAME:LINE: message"; so is, as a warning, each expectation that already holds before the
// program starts, which checks nothing ("NAME:LINE: expect ... already holds before the
// program starts: it checks nothing"). A text that cannot be read through (not a text, a read
// that fails) is said once, in the outcome.
check_outcome check_scenario_text(int fd, const std::string& name,
                                  const std::function<void(const std::string&)>& report,
                                  const std::function<void(const std::string&)>& warn);

} // namespace pademu

#endif
