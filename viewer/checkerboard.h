// The backdrop's pixel loop, apart from SDL so that it builds and is tested on targets that
// have no SDL (a big-endian MIPS build among them).
#ifndef MORVANE_CHECKERBOARD_H
#define MORVANE_CHECKERBOARD_H

#include <stdint.h>

// Paints w x h pixels of bytes_per_pixel bytes, rows pitch bytes apart from `pixels` on, in
// 8x8 squares: colours[0] where ((x ^ y) >> 3) & 1 is 0, colours[1] elsewhere. Colours are
// pixel values, stored in the host's byte order. A pixel size outside 1 to 4, or a width or
// height of 0 or less, writes nothing; bytes past each row's last pixel are left alone.
void fill_checkerboard(uint8_t* pixels, int w, int h, int pitch, int bytes_per_pixel,
                       const uint32_t colours[2]);

#endif
