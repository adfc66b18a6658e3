// The lines of the control channel, for the server and every client: how long one may be,
// what a line may not hold, how lines are cut out of a byte stream, and the form of a reply.
#ifndef PADEMU_CONTROL_LINES_H
#define PADEMU_CONTROL_LINES_H

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace pademu {

// The longest line a client may send, without its newline.
const size_t k_max_line = 4096;

// What is wrong with a command line as a whole ("" when nothing is): a NUL byte would end
// the command early for any reader in C, so it is refused rather than cut.
std::string line_fault(const std::string& line);

// Lines out of a byte stream, each byte looked at once; a line longer than k_max_line is
// refused as a whole and its bytes are not kept.
struct line_reader {
    std::string line;
    bool too_long = false;

    // Calls `take(line)` for each complete line and `refuse()` as soon as one is too long;
    // false as soon as either says to stop.
    template <typename Take, typename Refuse>
    bool feed(const char* data, size_t n, Take take, Refuse refuse) {
        while (n > 0) {
            const char* newline = static_cast<const char*>(memchr(data, '\n', n));
            const size_t piece = newline != nullptr ? static_cast<size_t>(newline - data) : n;
            if (!too_long && line.size() + piece > k_max_line) {
                too_long = true;
                line.clear();
                if (!refuse()) {
                    return false;
                }
            }
            if (!too_long) {
                line.append(data, piece);
            }
            if (newline == nullptr) {
                return true;
            }
            if (too_long) {
                too_long = false;
            } else if (!take(line)) {
                return false;
            } else {
                line.clear();
            }
            data += piece + 1;
            n -= piece + 1;
        }
        return true;
    }
};

// The server's reply to a command: "ok", "ok TEXT" or "error TEXT".
struct reply {
    bool ok;
    std::string text; // what follows "ok " or "error "
};
std::string reply_line(const reply& r);
// None when the line is no reply.
std::optional<reply> read_reply(const std::string& line);

} // namespace pademu

#endif
