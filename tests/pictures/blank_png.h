// Blank pictures as a peer or a skin maker would pack them: a grey PNG of
// any size, a few hundred bytes per million pixels, whose first pixel is
// `mark` so that pictures of one size still differ; and an animated GIF of
// any size and number of frames, each frame a 2 x 2 patch drawn on a
// screen of that size, a few dozen bytes per frame; and a blank PNG
// carrying compressed text chunks, each a few kilobytes that inflate to
// megabytes; and a few pictures as a peer may forge them, far larger in
// what they make a decoder hold than in bytes.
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

inline std::string BlankPng(uint32_t width, uint32_t height, unsigned char mark = 0, int bits = 8)
{
    std::string header;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((value >> shift) & 0xFF));
    header.push_back(static_cast<char>(bits));
    header += std::string("\x00\x00\x00\x00", 4); // grey, no interlace
    // Each row: filter type 0 and its pixels.
    std::string raw(size_t(height) * (size_t(width) * size_t(bits) / 8 + 1), '\0');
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

// A JPEG's segment: its marker and its length-counted data.
inline std::string JpegSegment(unsigned char marker, const std::string& data)
{
    const size_t length = data.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)}
           + data;
}

// A JPEG of a few hundred bytes stating `width` x `height` and
// `components` components, all sampled alike, with its tables and its
// first scan's header but no coded data: progressive, or sequential with
// its components in separate scans when `interleaved` is false.
inline std::string HeaderOnlyJpeg(uint16_t width, uint16_t height, int components, bool progressive,
                                  bool interleaved = true)
{
    std::string jpeg("\xFF\xD8", 2);
    if (components == 4)
        jpeg += JpegSegment(0xEE, std::string("Adobe\0\x64\0\0\0\0\0", 12)); // CMYK, not transformed
    jpeg += JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame{8, static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                      static_cast<char>(width >> 8), static_cast<char>(width & 0xFF), static_cast<char>(components)};
    for (int i = 0; i < components; ++i)
        frame += std::string{static_cast<char>(i + 1), '\x11', '\0'};
    jpeg += JpegSegment(progressive ? 0xC2 : 0xC0, frame);
    // One code of one bit for the DC and the AC tables.
    const std::string table = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
    jpeg += JpegSegment(0xC4, std::string(1, '\x00') + table);
    jpeg += JpegSegment(0xC4, std::string(1, '\x10') + table);
    const int inScan = interleaved ? components : 1;
    std::string scan(1, static_cast<char>(inScan));
    for (int i = 0; i < inScan; ++i)
        scan += std::string{static_cast<char>(i + 1), '\0'};
    scan += progressive ? std::string("\x00\x00\x00", 3) : std::string("\x00\x3F\x00", 3);
    jpeg += JpegSegment(0xDA, scan);
    return jpeg + std::string("\xFF\xD9", 2);
}

// A BMP of the old 12-byte header stating `width` x `height` of 24-bit
// pixels, its file size field saying it ends where its bytes do, which
// hold 16 bytes where the pixels should be.
inline std::string OldHeaderBmpWithoutPixels(uint16_t width, uint16_t height)
{
    std::string bmp("BM", 2);
    const auto put = [&bmp](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(42, 4);       // file size
    put(0, 4);        // reserved
    put(26, 4);       // pixel data offset
    put(12, 4);       // the old header's size
    put(width, 2);
    put(height, 2);
    put(1, 2);        // planes
    put(24, 2);       // bits per pixel
    return bmp + std::string(16, '\0');
}

} // namespace picturetest
