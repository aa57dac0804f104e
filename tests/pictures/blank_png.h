// Blank pictures as a peer or a skin maker would pack them: a grey PNG of
// any size, a few hundred bytes per million pixels, whose first pixel is
// `mark` so that pictures of one size still differ; and an animated GIF of
// any size and number of frames, each frame a 2 x 2 patch drawn on a
// screen of that size, a few dozen bytes per frame; and a blank PNG
// carrying compressed text chunks, each a few kilobytes that inflate to
// megabytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace picturetest {

inline void PutChunk(std::string& png, const char* type, const std::string& data)
{
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<char>((length >> shift) & 0xFF));
    std::string body = std::string(type, 4) + data;
    png += body;
    const uint32_t crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<char>((crc >> shift) & 0xFF));
}

inline std::string BlankPng(uint32_t width, uint32_t height, unsigned char mark = 0)
{
    std::string header;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((value >> shift) & 0xFF));
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    // Each row: filter type 0 and its pixels.
    std::string raw(size_t(height) * (width + 1), '\0');
    raw[1] = static_cast<char>(mark);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    ::compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 1);
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

// A blank picture with `chunks` compressed text chunks of `textBytes`
// spaces each before its image data, and one more after it.
inline std::string TextPng(uint32_t width, uint32_t height, int chunks, size_t textBytes)
{
    const std::string text(textBytes, ' ');
    uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
    std::string packed(packedSize, '\0');
    ::compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 9);
    packed.resize(packedSize);
    const std::string chunk = std::string("Comment\0\0", 9) + packed;
    const std::string blank = BlankPng(width, height);
    // The blank picture's header chunk ends 33 bytes in, its end chunk
    // takes the last 12.
    std::string png = blank.substr(0, 33);
    for (int i = 0; i < chunks; ++i)
        PutChunk(png, "zTXt", chunk);
    png += blank.substr(33, blank.size() - 33 - 12);
    PutChunk(png, "zTXt", chunk);
    png += blank.substr(blank.size() - 12);
    return png;
}

inline std::string BlankGif(uint16_t width, uint16_t height, int frames)
{
    const auto put16 = [](std::string& out, uint16_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>(value >> 8));
    };
    std::string gif("GIF89a", 6);
    put16(gif, width);
    put16(gif, height);
    gif += std::string("\x80\x00\x00", 3);      // a global table of two colours
    gif += std::string("\xf0\x64\xe6\x1e\x90\xff", 6);
    gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    for (int frame = 0; frame < frames; ++frame) {
        gif += std::string("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8); // kept, shown 100 ms
        gif.push_back('\x2c');
        for (uint16_t value : {0, 0, 2, 2})
            put16(gif, static_cast<uint16_t>(value));
        gif.push_back('\0');
        // Codes of three bits, least significant first: clear, two
        // literals, clear, two literals, end; a clear before the code
        // width would grow.
        const unsigned colour = static_cast<unsigned>(frame % 2);
        const unsigned codes[] = {4, colour, colour, 4, colour, colour, 5};
        uint32_t bits = 0;
        for (int i = 0; i < 7; ++i)
            bits |= codes[i] << (3 * i);
        gif.push_back('\x02'); // the least code size
        gif.push_back('\x03');
        for (int i = 0; i < 3; ++i)
            gif.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        gif.push_back('\0');
    }
    gif.push_back(';');
    return gif;
}

} // namespace picturetest
