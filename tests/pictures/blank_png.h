// Blank pictures as a peer or a skin maker would pack them: a grey PNG of
// any size, a few hundred bytes per million pixels, whose first pixel is
// `mark` so that pictures of one size still differ.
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

} // namespace picturetest
