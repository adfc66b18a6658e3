/*
 * Splits text at spaces and tabs, once command_words has cut the comment and a trailing carriage
 * return.
 */
#include "scenario/words.h"

namespace pademu {

std::vector<std::string> command_words(const std::string& line) {
    std::string text = line.substr(0, line.find('#'));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return split_words(text);
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = text.find_first_of(" \t", at);
        // For the last word end is npos: substr clips the length, and the next search finds
        // nothing.
        found.push_back(text.substr(at, end - at));
        at = end;
    }
    return found;
}

} // namespace pademu
