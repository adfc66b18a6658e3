/*
 * Appends formatted text to a caller's fixed buffer, cutting what does not fit.
 */
#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

text text_over(char* data, size_t size) {
    data[0] = '\0';
    return text{data, size, 0};
}

text text_after(char* data, size_t size) {
    return text{data, size, strlen(data)};
}

void append(text& t, const char* format, ...) {
    if (t.length + 1 >= t.size) {
        return;
    }
    va_list args;
    va_start(args, format);
    int n = vsnprintf(t.data + t.length, t.size - t.length, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the uncut length: with size 16, length 10 and n 9, length stops at 15.
        size_t room = t.size - t.length - 1;
        t.length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }
}
