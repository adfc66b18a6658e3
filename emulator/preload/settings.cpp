/*
 * Finds a setting's environment name in the settings table and turns a handed-over descriptor's
 * text into a checked number, with errors that quote the setting as NAME=value.
 */
#include "preload/settings.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>

namespace pademu {

const char* setting_name(setting id) {
    for (const setting_entry& e : k_settings) {
        if (e.id == id) {
            return e.name;
        }
    }
    // Not null, so callers can build a std::string from the result even for an id the table lacks.
    return "PADEMU_?";
}

std::optional<int> handed_descriptor(setting id, const std::string& value, std::string& error) {
    const std::string head = std::string(setting_name(id)) + "=" + value;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an older error would refuse a good number.
    errno = 0;
    const long n = strtol(value.c_str(), &end, 10);
    // strtol itself skips leading blanks and takes a sign, so the first character must be a digit:
    // " 7", "+7" and "7x" are all refused.
    if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 ||
        n > k_highest_handed_descriptor) {
        error = head + " is no descriptor number";
        return std::nullopt;
    }
    if (n <= 2) {
        error = head + " names the program's own standard " +
                (n == 0   ? "input"
                 : n == 1 ? "output"
                          : "error") +
                ", which the emulator never takes: give a descriptor above 2";
        return std::nullopt;
    }
    // The C library's fcntl: only the launcher's descriptors are looked at, never a node.
    if (fcntl(static_cast<int>(n), F_GETFD) < 0) {
        error = head + " is no open descriptor";
        return std::nullopt;
    }
    return static_cast<int>(n);
}

} // namespace pademu
