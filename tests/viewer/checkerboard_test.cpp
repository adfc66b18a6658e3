// The backdrop's pixel loop on raw buffers, in the host's byte order: this one also runs in
// the cross builds, big-endian MIPS included, where there is no SDL.
#include "checkerboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Dark first, light second. All eight bytes differ, so a swapped byte order, a wrong colour or a
// pixel cut at the wrong end changes the buffer.
const uint32_t k_colours[2] = {0x11223344u, 0xA1B2C3D4u};

// Each colour's bytes as the host stores a pixel of that size, lowest address first.
std::vector<uint8_t> pixel_bytes(int pixel_size, bool light) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Small pixels keep the low bytes of the colour: two bytes of 0x11223344 are 0x3344, stored
    // here as 33 44.
    const std::vector<uint8_t> dark_bytes[4] = {
        {0x44}, {0x33, 0x44}, {0x22, 0x33, 0x44}, {0x11, 0x22, 0x33, 0x44}};
    const std::vector<uint8_t> light_bytes[4] = {
        {0xD4}, {0xC3, 0xD4}, {0xB2, 0xC3, 0xD4}, {0xA1, 0xB2, 0xC3, 0xD4}};
#else
    const std::vector<uint8_t> dark_bytes[4] = {
        {0x44}, {0x44, 0x33}, {0x44, 0x33, 0x22}, {0x44, 0x33, 0x22, 0x11}};
    const std::vector<uint8_t> light_bytes[4] = {
        {0xD4}, {0xD4, 0xC3}, {0xD4, 0xC3, 0xB2}, {0xD4, 0xC3, 0xB2, 0xA1}};
#endif
    // Takes sizes 1 to 4 only. The rows with sizes 0 and 5 are not painted, so they never ask for
    // pixel bytes.
    return light ? light_bytes[pixel_size - 1] : dark_bytes[pixel_size - 1];
}

// Each row compares the whole buffer, so a write before the first pixel, into the padding between
// rows or past the last row fails as surely as a wrong colour.
TEST(Checkerboard, SquaresInHostByteOrderAndNothingBeyondTheRows) {
    const uint8_t untouched = 0x5A;
    const struct {
        const char* what;
        int pixel_size, w, h, pitch, offset; // offset: of the first pixel from an aligned start
        bool painted;
    } rows[] = {
        {"16x16, 4 bytes", 4, 16, 16, 64, 0, true},
        {"10x10 cut off, 1 byte, padded rows", 1, 10, 10, 10 + 3, 0, true},
        {"10x10 cut off, 2 bytes, padded rows", 2, 10, 10, 20 + 4, 0, true},
        {"10x10 cut off, 3 bytes, padded rows", 3, 10, 10, 30 + 2, 0, true},
        {"10x10 cut off, 4 bytes, padded rows", 4, 10, 10, 40 + 4, 0, true},
        {"2 bytes, unaligned rows", 2, 9, 3, 19, 1, true},
        {"3 bytes, 17x9, odd pitch", 3, 17, 9, 3 * 17 + 1, 1, true},
        {"4 bytes, unaligned rows", 4, 9, 2, 37, 3, true},
        {"pixel size 0", 0, 8, 8, 32, 0, false},
        {"pixel size 5", 5, 8, 8, 40, 0, false},
        {"0 wide", 4, 0, 8, 32, 0, false},
        {"0 high", 4, 8, 0, 32, 0, false},
        {"negative width", 4, -1, 8, 32, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A height of 0 still gets one row of bytes, so there is something to prove untouched.
        const int h = r.h > 0 ? r.h : 1;
        // Eight spare bytes follow the last row to catch an overrun: the unaligned 2-byte case
        // takes 1 + 19 * 3 + 8 = 66 bytes.
        std::vector<uint8_t> bytes(static_cast<size_t>(r.offset + r.pitch * h + 8), untouched);
        fill_checkerboard(bytes.data() + r.offset, r.w, r.h, r.pitch, r.pixel_size, k_colours);

        std::vector<uint8_t> expected(bytes.size(), untouched);
        if (r.painted) {
            for (int y = 0; y < r.h; ++y) {
                for (int x = 0; x < r.w; ++x) {
                    // Dark where the square's column and row are both even or both odd.
                    const bool light = (x / 8 + y / 8) % 2 == 1;
                    // Pixel (8, 7) lies in column 1, row 0, which sums to 1 and is light; (8, 8)
                    // sums to 2 and is dark.
                    const std::vector<uint8_t> pixel = pixel_bytes(r.pixel_size, light);
                    const size_t at =
                        static_cast<size_t>(r.offset + y * r.pitch + x * r.pixel_size);
                    std::copy(pixel.begin(), pixel.end(), expected.begin() + static_cast<long>(at));
                }
            }
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            // Negative for the bytes ahead of the first pixel, so a stray write there is reported
            // as row 0 with a negative byte.
            const long from_start = static_cast<long>(i) - r.offset;
            ASSERT_EQ(int(bytes[i]), int(expected[i]))
                << "row " << from_start / r.pitch << ", byte " << from_start % r.pitch;
        }
    }
}

TEST(Checkerboard, SquareCornersOfASixteenBySixteenSurface) {
    uint32_t pixels[16 * 16] = {};
    // The pixels are read back as whole 32-bit values, so these checks hold in either byte order.
    fill_checkerboard(reinterpret_cast<uint8_t*>(pixels), 16, 16, 16 * 4, 4, k_colours);
    const struct {
        int x, y;
        uint32_t colour;
    } rows[] = {
        {0, 0, k_colours[0]}, {7, 7, k_colours[0]}, {8, 8, k_colours[0]},  {15, 15, k_colours[0]},
        {8, 7, k_colours[1]}, {7, 8, k_colours[1]}, {15, 0, k_colours[1]}, {0, 15, k_colours[1]},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(pixels[r.y * 16 + r.x], r.colour) << "pixel (" << r.x << ", " << r.y << ")";
    }
}

} // namespace
