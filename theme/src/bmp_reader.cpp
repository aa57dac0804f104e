#include "bmp_reader.h"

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
    if (compression != kBiRgb)
        return fail(why, "compressed pixel data");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(why, "unsupported bit depth");
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return fail(why, "empty or invalid size");
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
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

    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    if (pixelOffset < kFileHeader + infoSize)
        return fail(why, "pixel data overlaps the headers");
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
                // 5-5-5, the only layout an uncompressed 16-bit bitmap has.
                const uint16_t v = le16(src + x * 2);
                const int r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
                dst[x] = qRgb((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
                break;
            }
            case 24: dst[x] = qRgb(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]); break;
            default: dst[x] = qRgb(src[x * 4 + 2], src[x * 4 + 1], src[x * 4]); break;
            }
        }
    }
    out = std::move(image);
    return true;
}

} // namespace skeid
