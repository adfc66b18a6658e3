/*
 * Fills a pixel buffer with a two-colour checkerboard, walking row by row and choosing how to
 * store each pixel by its size in bytes.
 */
#include "checkerboard.h"

#include <string.h>

void fill_checkerboard(uint8_t* pixels, int w, int h, int pitch, int bytes_per_pixel,
                       const uint32_t colours[2]) {
    uint8_t* row = pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Bit 3 of x ^ y is set when exactly one coordinate lies in an odd 8-pixel band: (8,
            // 0) gives 1, while (8, 8) gives 0.
            const uint32_t colour = colours[((x ^ y) >> 3) & 1];
            uint8_t* pixel = row + x * bytes_per_pixel;
            switch (bytes_per_pixel) {
            case 1:
                *pixel = static_cast<uint8_t>(colour);
                break;
            case 2: {
                // memcpy: one store in host order, without assuming the row is aligned.
                const uint16_t low = static_cast<uint16_t>(colour);
                memcpy(pixel, &low, sizeof low);
                break;
            }
            case 3:
                // Byte by byte: a wider store would reach into the next pixel.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                pixel[0] = static_cast<uint8_t>(colour >> 16);
                pixel[1] = static_cast<uint8_t>(colour >> 8);
                pixel[2] = static_cast<uint8_t>(colour);
#else
                // Lowest byte first, as a little-endian host stores integers: 0x112233 becomes 33
                // 22 11.
                pixel[0] = static_cast<uint8_t>(colour);
                pixel[1] = static_cast<uint8_t>(colour >> 8);
                pixel[2] = static_cast<uint8_t>(colour >> 16);
#endif
                break;
            case 4:
                memcpy(pixel, &colour, sizeof colour);
                break;
            default:
                break;
            }
        }
        // Steps by pitch, not w * bytes_per_pixel, since rows may end in padding.
        row += pitch;
    }
}
