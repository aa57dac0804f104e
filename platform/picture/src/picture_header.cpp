#include "platform/picture_header.h"

#include "platform/bounded_picture.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

uint32_t Big32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Big16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

const unsigned char* Bytes(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

// How far a walk goes: a header stops as soon as it knows the picture's
// kind and size (a GIF's frames counted up to kCountedPictureFrames) and
// takes a picture whose later blocks are cut or unknown; an extent walks to
// the picture's last structure and takes nothing cut short.
enum class Walk { Header, Extent };

PictureHeader Still(PictureKind kind, int64_t width, int64_t height)
{
    PictureHeader header;
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max()
        || height > std::numeric_limits<int>::max())
        return header;
    header.kind = kind;
    header.size = QSize(static_cast<int>(width), static_cast<int>(height));
    header.frames = 1;
    return header;
}

// The image header chunk stands first, right after the signature, whole
// with its checksum; a header is read from it alone. An extent walks on,
// chunk by chunk, to the end chunk, taking an animation's frames from its
// control chunk.
std::optional<PictureExtent> WalkPng(std::string_view data, Walk walk)
{
    if (data.size() < 8 + 12 + 13 || Big32(Bytes(data) + 8) != 13 || data.substr(12, 4) != "IHDR")
        return std::nullopt;
    // A PNG's sides are at most 2^31 - 1.
    PictureExtent extent{PictureKind::Png, Big32(Bytes(data) + 16), Big32(Bytes(data) + 20), 1, 0};
    if (walk == Walk::Header)
        return extent;
    size_t at = kPngSignature.size();
    while (data.size() - at >= 12) {
        const uint32_t length = Big32(Bytes(data) + at);
        const std::string_view type = data.substr(at + 4, 4);
        if (length > 0x7fffffffu || data.size() - at - 12 < length)
            return std::nullopt;
        if (type == "acTL" && length >= 8)
            extent.frames = std::clamp<int64_t>(Big32(Bytes(data) + at + 8), 1, kCountedPictureFrames);
        at += 12 + size_t(length);
        if (type == "IEND") {
            extent.end = at;
            return extent;
        }
    }
    return std::nullopt;
}

// Skips the data sub-blocks at `at` (each a length byte and that many
// bytes, ended by a zero length); the offset after them, or npos when the
// data ends first.
size_t SkipSubBlocks(std::string_view data, size_t at)
{
    while (at < data.size()) {
        const size_t length = static_cast<unsigned char>(data[at]);
        if (length == 0)
            return at + 1;
        at += 1 + length;
    }
    return std::string_view::npos;
}

// The logical screen's size, and the images counted by walking the blocks
// from the first on. An image counts once its descriptor is whole. A
// header's walk ends at the trailer, at a block it cannot size, where the
// data ends or at kCountedPictureFrames images, and takes the first
// image's size for a screen that states none. An extent's walk ends at the
// trailer only, every image counted.
std::optional<PictureExtent> WalkGif(std::string_view data, Walk walk)
{
    if (data.size() < 13 || (data.substr(0, 6) != "GIF87a" && data.substr(0, 6) != "GIF89a"))
        return std::nullopt;
    const bool whole = walk == Walk::Extent;
    const unsigned char* p = Bytes(data);
    PictureExtent extent{PictureKind::Gif, Little16(p + 6), Little16(p + 8), 0, 0};
    const unsigned char packed = p[10];
    size_t at = 13 + ((packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0u);
    while (at < data.size() && (whole || extent.frames < kCountedPictureFrames)) {
        const unsigned char block = p[at];
        if (block == 0x2C) {
            if (at + 10 > data.size())
                break;
            if (!whole && extent.frames == 0 && (extent.width == 0 || extent.height == 0)) {
                extent.width = Little16(p + at + 5);
                extent.height = Little16(p + at + 7);
            }
            ++extent.frames;
            const unsigned char local = p[at + 9];
            // The table, then the code size byte, then the image's data.
            at += 10 + ((local & 0x80) ? 3u << ((local & 0x07) + 1) : 0u) + 1;
            at = SkipSubBlocks(data, at);
        } else if (block == 0x21) {
            at = SkipSubBlocks(data, at + 2);
        } else if (block == 0x3B && whole) {
            extent.end = at + 1;
            extent.frames = std::clamp<int64_t>(extent.frames, 1, kCountedPictureFrames);
            return extent;
        } else {
            break;
        }
    }
    if (whole)
        return std::nullopt;
    return extent;
}

bool IsStartOfFrame(unsigned char marker)
{
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The segments from the start of image on. A header takes the size the
// first start-of-frame segment states, within kMaxJpegSegmentsBeforeSize
// segments; a frame whose size comes after its scan, or a stray start or
// end of image, is no picture here. An extent walks every segment, the
// coded data after each scan header to the next marker, up to the end of
// image, taking the size of the first start-of-frame segment that states
// one.
std::optional<PictureExtent> WalkJpeg(std::string_view data, Walk walk)
{
    if (data.size() < 4 || Bytes(data)[0] != 0xFF || Bytes(data)[1] != 0xD8)
        return std::nullopt;
    const bool whole = walk == Walk::Extent;
    const unsigned char* p = Bytes(data);
    PictureExtent extent{PictureKind::Jpeg, 0, 0, 1, 0};
    size_t at = 2;
    // Fill bytes before a marker count as segments.
    for (int steps = 0; whole || steps < kMaxJpegSegmentsBeforeSize; steps += whole ? 0 : 1) {
        if (at + 1 < data.size() && p[at] == 0xFF && p[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        if (at + 2 > data.size() || p[at] != 0xFF)
            return std::nullopt;
        const unsigned char marker = p[at + 1];
        at += 2;
        if (marker == 0xD9 && whole) {
            if (extent.width == 0 || extent.height == 0)
                return std::nullopt;
            extent.end = at;
            return extent;
        }
        // Markers standing alone.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (!whole && (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00))
            return std::nullopt;
        if (at + 2 > data.size())
            return std::nullopt;
        const size_t length = Big16(p + at);
        if (length < 2 || (whole && data.size() - at < length))
            return std::nullopt;
        if (IsStartOfFrame(marker)) {
            if (!whole) {
                if (length < 7 || at + 7 > data.size())
                    return std::nullopt;
                extent.width = Big16(p + at + 5);
                extent.height = Big16(p + at + 3);
                return extent;
            }
            if (length >= 7 && extent.width == 0) {
                extent.width = Big16(p + at + 5);
                extent.height = Big16(p + at + 3);
            }
        }
        at += length;
        if (marker != 0xDA)
            continue;
        // The coded data after a scan header runs to the next marker: a
        // 0xFF that is not a stuffed zero, a restart or a fill.
        for (;; ++at) {
            if (at + 1 >= data.size())
                return std::nullopt;
            if (p[at] != 0xFF)
                continue;
            const unsigned char next = p[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF)
                continue;
            break;
        }
    }
    return std::nullopt;
}

// The file header, then the bitmap header: the old one of 12 bytes with
// 16-bit sides, or one of 40 bytes or more with 32-bit sides and the
// height negative for rows stored top down. An extent ends where the file
// size field says, or, where that is 0 or past the data, past the pixel
// data (its offset, then the rows, each padded to 4 bytes).
std::optional<PictureExtent> WalkBmp(std::string_view data, Walk walk)
{
    const bool whole = walk == Walk::Extent;
    // An extent takes no BMP shorter than the old headers and a row.
    if (data.size() < (whole ? 30u : 18u) || data.substr(0, 2) != "BM")
        return std::nullopt;
    const unsigned char* p = Bytes(data);
    PictureExtent extent{PictureKind::Bmp, 0, 0, 1, 0};
    const uint32_t infoSize = Little32(p + 14);
    if (infoSize == 12) {
        if (data.size() < 14 + 12)
            return std::nullopt;
        extent.width = Little16(p + 18);
        extent.height = Little16(p + 20);
    } else if (infoSize >= 40 && data.size() >= 14 + 40) {
        extent.width = static_cast<int32_t>(Little32(p + 18));
        const int64_t height = static_cast<int32_t>(Little32(p + 22));
        extent.height = height < 0 ? -height : height;
    } else {
        return std::nullopt;
    }
    if (!whole)
        return extent;
    // Sides past what any picture here may have are refused before the
    // pixel data is sized, which they could overflow.
    if (extent.width <= 0 || extent.width > kPictureMaxSide || extent.height > kPictureMaxSide)
        return std::nullopt;
    uint64_t end = Little32(p + 2);
    if (end == 0 || end > data.size()) {
        const uint64_t bits = infoSize == 12 ? Little16(p + 24) : Little16(p + 28);
        const uint64_t stride = (uint64_t(extent.width) * bits + 31) / 32 * 4;
        end = uint64_t(Little32(p + 10)) + stride * uint64_t(extent.height);
    }
    if (end < 14 + uint64_t(infoSize) || end > data.size())
        return std::nullopt;
    extent.end = size_t(end);
    return extent;
}

std::optional<PictureExtent> WalkPicture(std::string_view bytes, Walk walk)
{
    if (bytes.substr(0, kPngSignature.size()) == kPngSignature)
        return WalkPng(bytes, walk);
    if (bytes.substr(0, 3) == "GIF")
        return WalkGif(bytes, walk);
    if (bytes.substr(0, 2) == "\xFF\xD8")
        return WalkJpeg(bytes, walk);
    if (bytes.substr(0, 2) == "BM")
        return WalkBmp(bytes, walk);
    return std::nullopt;
}

bool IsTextChunk(const char* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0
           || std::memcmp(type, "iCCP", 4) == 0;
}

} // namespace

PictureHeader ReadPictureHeader(std::string_view bytes)
{
    const std::optional<PictureExtent> walked = WalkPicture(bytes, Walk::Header);
    if (!walked)
        return {};
    PictureHeader header = Still(walked->kind, walked->width, walked->height);
    if (header.IsPicture())
        header.frames = static_cast<int>(walked->frames);
    return header;
}

std::optional<PictureExtent> ReadPictureExtent(std::string_view bytes)
{
    std::optional<PictureExtent> extent = WalkPicture(bytes, Walk::Extent);
    if (extent && (extent->width <= 0 || extent->height <= 0))
        return std::nullopt;
    return extent;
}

PictureHeader ReadPictureHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A PNG's or a BMP's header stands in its first bytes, and so does a
    // JPEG's frame size as a rule: read first, which costs less than a
    // mapping.
    constexpr qint64 kFirstBytes = 4096;
    char first[kFirstBytes];
    const qint64 read = file.read(first, kFirstBytes);
    if (read <= 0)
        return {};
    const PictureHeader header = ReadPictureHeader(std::string_view(first, static_cast<size_t>(read)));
    const qint64 size = file.size();
    if (header.kind == PictureKind::Png || header.kind == PictureKind::Bmp
        || header.kind == PictureKind::Jpeg || read < kFirstBytes || size <= read)
        return header;
    // A GIF's frames are counted, or a JPEG's frame size is further in:
    // through a mapping, which costs no memory but the pages the walk
    // touches.
    uchar* mapped = file.map(0, size);
    if (!mapped)
        return header;
    const PictureHeader whole =
        ReadPictureHeader(std::string_view(reinterpret_cast<const char*>(mapped), static_cast<size_t>(size)));
    file.unmap(mapped);
    return whole;
}

const char* PictureFormatName(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Png:
        return "png";
    case PictureKind::Gif:
        return "gif";
    case PictureKind::Jpeg:
        return "jpeg";
    case PictureKind::Bmp:
        return "bmp";
    case PictureKind::None:
        break;
    }
    return nullptr;
}

QByteArray PngWithoutTextChunks(const QByteArray& png)
{
    const std::string_view data(png.constData(), static_cast<size_t>(png.size()));
    if (data.substr(0, kPngSignature.size()) != kPngSignature)
        return png;
    // Each chunk: its length, its type, its data and its checksum.
    struct Piece {
        size_t from, length;
    };
    std::vector<Piece> kept;
    size_t at = kPngSignature.size();
    size_t keptBytes = at;
    bool leftOut = false;
    kept.push_back({0, at});
    while (at < data.size()) {
        if (data.size() - at < 12) {
            leftOut = true;
            break;
        }
        const uint32_t length = Big32(Bytes(data) + at);
        if (length > data.size() - at - 12) {
            leftOut = true;
            break;
        }
        const size_t whole = 12 + size_t(length);
        const char* type = data.data() + at + 4;
        if (IsTextChunk(type)) {
            leftOut = true;
        } else if (!kept.empty() && kept.back().from + kept.back().length == at) {
            kept.back().length += whole;
            keptBytes += whole;
        } else {
            kept.push_back({at, whole});
            keptBytes += whole;
        }
        at += whole;
        if (std::memcmp(type, "IEND", 4) == 0) {
            leftOut = leftOut || at < data.size();
            break;
        }
    }
    if (!leftOut)
        return png;
    QByteArray stripped;
    stripped.reserve(static_cast<qsizetype>(keptBytes));
    for (const Piece& piece : kept)
        stripped.append(data.data() + piece.from, static_cast<qsizetype>(piece.length));
    return stripped;
}

} // namespace platform
