// The emulator's own reader checks a file and stops at its first bad line. To find them all,
// the text is checked from an in-memory file, and each bad line found is blanked (keeping
// the numbers of the others) before the next pass.
#include "scenario_check.h"

#include "pademu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu {
namespace {

bool write_all(int fd, const std::string& text) {
    if (ftruncate(fd, 0) != 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Empties line `number` (from 1) of `text`; false when it was empty or is not there.
bool blank_line(std::string& text, unsigned long number) {
    size_t start = 0;
    for (unsigned long line = 1; line < number; ++line) {
        start = text.find('\n', start);
        if (start == std::string::npos) {
            return false;
        }
        ++start;
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
        end = text.size();
    }
    if (end == start) {
        return false;
    }
    text.erase(start, end - start);
    return true;
}

} // namespace

std::optional<std::string> read_scenario(const std::string& path, std::string& error) {
    // Non-blocking, so that a named pipe cannot hold the open up.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read scenario " + path + ": " + strerror(errno);
        return std::nullopt;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = "cannot read scenario " + path + ": " + strerror(errno);
        close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "scenario " + path + " is a folder, not a file"
                                    : "scenario " + path + " is not a regular file";
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read scenario " + path + ": " + strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::vector<std::string> scenario_errors(const std::string& name, const std::string& text) {
    std::vector<std::string> errors;
    int fd = memfd_create("pademu-scenario", MFD_CLOEXEC);
    if (fd < 0) {
        errors.push_back(name + ": cannot check: " + strerror(errno));
        return errors;
    }
    const std::string here = "/proc/self/fd/" + std::to_string(fd);
    std::string rest = text;
    for (;;) {
        if (!write_all(fd, rest)) {
            errors.push_back(name + ": cannot check: " + strerror(errno));
            break;
        }
        std::string error = check_scenario(here);
        if (error.empty()) {
            break;
        }
        // "here:LINE: message"
        char* end = nullptr;
        unsigned long line = 0;
        if (error.compare(0, here.size() + 1, here + ":") == 0) {
            line = strtoul(error.c_str() + here.size() + 1, &end, 10);
        }
        if (line == 0 || end == nullptr || strncmp(end, ": ", 2) != 0) {
            errors.push_back(name + ": " + error);
            break;
        }
        errors.push_back(name + ":" + std::to_string(line) + ": " + (end + 2));
        if (!blank_line(rest, line)) {
            break;
        }
    }
    close(fd);
    return errors;
}

} // namespace pademu
