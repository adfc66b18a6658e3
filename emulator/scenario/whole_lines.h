// A recording or a log ends with a whole line, whatever stops its writing (a full disk, a
// file size limit): a write of lines that stopped short is taken back.
#ifndef PADEMU_SCENARIO_WHOLE_LINES_H
#define PADEMU_SCENARIO_WHOLE_LINES_H

#include <cstddef>

namespace pademu {

// After a write of whole lines to `fd` that stopped after `done` of its bytes: a regular file
// is cut back to where that write began, and written on from there. False when it holds a
// part of a line still (a pipe or terminal, whose bytes are gone; or the cut failed).
bool take_back_partial_write(int fd, size_t done);

} // namespace pademu

#endif
