// A blank 24-bit BMP as a peer would send one: `width` x `height` pixels,
// every byte of them `mark` so that pictures of one size still differ, rows
// padded to four bytes, a 40-byte bitmap header whose other fields are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline std::string BlankBmp(uint32_t width, uint32_t height, unsigned char mark)
{
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t size = 54 + stride * height;
    std::string bmp(54, '\0');
    bmp.resize(size, static_cast<char>(mark));
    const auto put = [&bmp](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp[at + size_t(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);  // where the pixels start
    put(14, 40, 4);  // the bitmap header's size
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);   // planes
    put(28, 24, 2);  // bits per pixel
    put(34, stride * height, 4);
    return bmp;
}

} // namespace testsupport
