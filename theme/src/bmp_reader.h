// Reads the packed theme's BMP entries: a file header, a Windows bitmap
// information header and pixel rows, uncompressed or run-length. Every offset and size in
// the headers is checked against the bytes actually present before a pixel
// is read, so a short or hostile entry is refused instead of read past.
// Any thread (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QImage>

namespace skeid {

// Caps on what an entry may ask us to allocate.
constexpr int kMaxBmpSide = 16384;
constexpr int64_t kMaxBmpPixels = 32ll << 20;

// Decodes a BMP (1, 4, 8, 16, 24 or 32 bits per pixel uncompressed, the 16-
// and 32-bit ones also with bit-field masks, and 8- or 4-bit run-length
// data) into an opaque RGB32 image. False, with the reason in `why` when
// given, for anything else: a missing "BM" mark, headers or masks or palette
// or pixel data that reach past the data, sizes beyond the caps.
bool DecodeBmp(const uint8_t* data, size_t size, QImage& out, std::string* why = nullptr);

} // namespace skeid
