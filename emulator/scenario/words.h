// How the command language splits a line into words, for the scenario reader, the control
// server and pademu-ctl alike.
#ifndef PADEMU_WORDS_H
#define PADEMU_WORDS_H

#include <string>
#include <vector>

namespace pademu {

// Words are separated by spaces and tabs; a '#' starts a comment that runs to the end of the
// line; a line may end in \r\n.
std::vector<std::string> command_words(const std::string& line);
// The words of a text that holds no comment and no line end.
std::vector<std::string> split_words(const std::string& text);

} // namespace pademu

#endif
