#include "bmp_reader.h"

#include <algorithm>
#include <vector>

namespace skeid {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

bool fail(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

constexpr size_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;

// One colour channel of a 16- or 32-bit pixel: where its mask sits and how
// wide it is. Narrow channels widen to 8 bits by repeating their bits
// (5 bits abcde give abcdeabc), so full stays full and zero stays zero.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;
    explicit Channel(uint32_t m) : mask(m)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        for (uint32_t top = mask >> shift; top; top >>= 1)
            ++width;
    }
    int read(uint32_t pixel) const
    {
        if (!width)
            return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (width >= 8)
            return int(v >> (width - 8));
        uint32_t out = 0;
        int filled = 0;
        while (filled < 8) {
            out = (out << width) | v;
            filled += width;
        }
        return int(out >> (filled - 8));
    }
};

// Expands run-length pixel data (one index a byte with 8 bits, two with 4)
// into `image`, bottom row first, as the format lays it out. Each code is a
// byte pair: a count and the index (or two alternating indexes) it repeats;
// a zero count escapes to end of row (0), end of picture (1), a move right
// and up (2, then the two distances) or a run of n >= 3 indexes given one by
// one, padded to an even number of bytes. What lies beyond the right edge or
// above the top row is dropped; pixels no code reaches stay black, as in a
// fresh bitmap. Each pixel is written at most once and every code reads
// whole inside [at, end): a code cut off by the end refuses the picture,
// unless every row has been reached already (a missing end mark).
bool ExpandRunLength(const uint8_t* at, const uint8_t* end, int bits, const std::vector<QRgb>& palette,
                     QImage& image, std::string* why)
{
    const int width = image.width();
    const int height = image.height();
    image.fill(qRgb(0, 0, 0));
    int x = 0;
    int row = 0; // from the bottom
    auto put = [&](unsigned index) {
        if (x < width)
            reinterpret_cast<QRgb*>(image.scanLine(height - 1 - row))[x++] = palette[index];
    };
    auto nibble = [](uint8_t pair, int i) { return unsigned((i & 1) ? pair & 0x0F : pair >> 4); };
    while (row < height) {
        if (end - at < 2) {
            if (row == height - 1 && x == width)
                return true;
            return fail(why, "run-length data ends before the picture does");
        }
        const int count = at[0];
        const uint8_t value = at[1];
        at += 2;
        if (count > 0) {
            // Past the right edge nothing more is written on this row.
            const int n = std::min(count, width - x);
            for (int i = 0; i < n; ++i)
                put(bits == 8 ? unsigned(value) : nibble(value, i));
            continue;
        }
        if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (end - at < 2)
                return fail(why, "run-length move cut off");
            x = std::min(x + at[0], width);
            row += at[1];
            at += 2;
        } else {
            const int n = value;
            const int64_t bytes = bits == 8 ? n : (n + 1) / 2;
            const int64_t padded = bytes + (bytes & 1);
            if (end - at < padded)
                return fail(why, "run-length literal run cut off");
            const int shown = std::min(n, width - x);
            for (int i = 0; i < shown; ++i)
                put(bits == 8 ? unsigned(at[i]) : nibble(at[i / 2], i));
            at += padded;
        }
    }
    return true;
}

} // namespace

bool DecodeBmp(const uint8_t* data, size_t size, QImage& out, std::string* why)
{
    if (!data || size < kFileHeader + 4)
        return fail(why, "too short for the headers");
    if (le16(data) != 0x4D42)
        return fail(why, "no BM mark");
    // The size the file header claims must be there; 0 is what some writers
    // store and says nothing.
    const uint32_t claimed = le32(data + 2);
    if (claimed != 0 && claimed > size)
        return fail(why, "file size field beyond the data");
    const uint32_t pixelOffset = le32(data + 10);
    const uint32_t infoSize = le32(data + kFileHeader);
    if (infoSize < kInfoHeader || infoSize > size - kFileHeader)
        return fail(why, "information header beyond the data");
    const uint8_t* info = data + kFileHeader;
    const int32_t width = int32_t(le32(info + 4));
    const int32_t rawHeight = int32_t(le32(info + 8));
    const uint16_t planes = le16(info + 12);
    const uint16_t bits = le16(info + 14);
    const uint32_t compression = le32(info + 16);
    const uint32_t colorsUsed = le32(info + 32);

    if (planes != 1)
        return fail(why, "planes is not 1");
    // Bit fields place the channels of 16- and 32-bit pixels by masks;
    // run-length data comes only with 8- or 4-bit indexes.
    const bool bitfields = compression == kBiBitfields;
    const bool runLength = compression == kBiRle8 || compression == kBiRle4;
    if (compression != kBiRgb && !bitfields && !runLength)
        return fail(why, "unknown compression");
    if (bitfields && bits != 16 && bits != 32)
        return fail(why, "bit fields on a depth that has none");
    if ((compression == kBiRle8 && bits != 8) || (compression == kBiRle4 && bits != 4))
        return fail(why, "run-length data on a depth that has none");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(why, "unsupported bit depth");
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return fail(why, "empty or invalid size");
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    // Run-length rows always run from the bottom up.
    if (topDown && runLength)
        return fail(why, "run-length data in a top-down bitmap");
    if (width > kMaxBmpSide || height > kMaxBmpSide || int64_t(width) * height > kMaxBmpPixels)
        return fail(why, "image too large");

    std::vector<QRgb> palette;
    if (bits <= 8) {
        const uint32_t maxColors = 1u << bits;
        if (colorsUsed > maxColors)
            return fail(why, "palette larger than the bit depth allows");
        const uint32_t count = colorsUsed ? colorsUsed : maxColors;
        const uint64_t paletteStart = kFileHeader + uint64_t(infoSize);
        if (paletteStart + uint64_t(count) * 4 > size)
            return fail(why, "palette beyond the data");
        palette.resize(maxColors, qRgb(0, 0, 0));
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* c = data + paletteStart + i * 4;
            palette[i] = qRgb(c[2], c[1], c[0]);
        }
    }

    // The masks follow a plain information header, or lie inside a larger one.
    uint64_t headersEnd = kFileHeader + uint64_t(infoSize);
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
    }
    if (bitfields) {
        const uint64_t at = infoSize >= kInfoHeader + 12 ? kFileHeader + kInfoHeader : headersEnd;
        if (at + 12 > size)
            return fail(why, "bit field masks beyond the data");
        for (int i = 0; i < 3; ++i)
            masks[i] = le32(data + at + 4 * uint64_t(i));
        headersEnd = std::max(headersEnd, at + 12);
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    if (pixelOffset < headersEnd)
        return fail(why, "pixel data overlaps the headers");
    if (runLength) {
        // The run-length data runs from the pixel offset to the end of the
        // entry, or to where the image size field says it ends when that is
        // nearer.
        if (pixelOffset >= size)
            return fail(why, "pixel data beyond the data");
        const uint32_t sizeImage = le32(info + 20);
        const uint64_t end = sizeImage ? std::min<uint64_t>(size, uint64_t(pixelOffset) + sizeImage) : size;
        QImage image(width, height, QImage::Format_RGB32);
        if (image.isNull())
            return fail(why, "out of memory");
        if (!ExpandRunLength(data + pixelOffset, data + end, bits, palette, image, why))
            return false;
        out = std::move(image);
        return true;
    }
    if (uint64_t(pixelOffset) + stride * uint64_t(height) > size)
        return fail(why, "pixel rows beyond the data");

    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return fail(why, "out of memory");
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* src = data + pixelOffset + stride * uint64_t(row);
        const int y = topDown ? row : height - 1 - row;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            switch (bits) {
            case 1: dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
            case 4: dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
            case 8: dst[x] = palette[src[x]]; break;
            case 16: {
                // 5-5-5 unless bit fields say otherwise.
                const uint16_t v = le16(src + x * 2);
                dst[x] = qRgb(red.read(v), green.read(v), blue.read(v));
                break;
            }
            case 24: dst[x] = qRgb(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]); break;
            default: {
                const uint32_t v = le32(src + x * 4);
                dst[x] = qRgb(red.read(v), green.read(v), blue.read(v));
                break;
            }
            }
        }
    }
    out = std::move(image);
    return true;
}

} // namespace skeid
