// Text built into a fixed buffer: the monitor allocates nothing.
#ifndef MONITOR_TEXT_H
#define MONITOR_TEXT_H

#include <stddef.h>

struct text {
    char* data;
    size_t size; // room, terminator included
    size_t length;
};

// An empty text over `data`.
text text_over(char* data, size_t size);
// The text already in `data`, to be added to.
text text_after(char* data, size_t size);
// Appends as printf does; what does not fit is cut, and the text stays terminated.
void append(text& t, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
