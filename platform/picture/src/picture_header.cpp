#include "platform/picture_header.h"

#include <QFile>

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
// with its checksum.
PictureHeader ReadPng(std::string_view data)
{
    if (data.size() < 8 + 12 + 13 || Big32(Bytes(data) + 8) != 13 || data.substr(12, 4) != "IHDR")
        return {};
    // A PNG's sides are at most 2^31 - 1.
    const uint32_t width = Big32(Bytes(data) + 16);
    const uint32_t height = Big32(Bytes(data) + 20);
    return Still(PictureKind::Png, width, height);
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
// from the first on, up to kCountedPictureFrames. An image counts once its
// descriptor is whole; the walk ends at the trailer, at a block it cannot
// size or where the data ends.
PictureHeader ReadGif(std::string_view data)
{
    if (data.size() < 13 || (data.substr(0, 6) != "GIF87a" && data.substr(0, 6) != "GIF89a"))
        return {};
    const unsigned char* p = Bytes(data);
    int width = Little16(p + 6);
    int height = Little16(p + 8);
    const unsigned char packed = p[10];
    size_t at = 13 + ((packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0u);
    int frames = 0;
    while (at < data.size() && frames < kCountedPictureFrames) {
        const unsigned char block = p[at];
        if (block == 0x2C) {
            if (at + 10 > data.size())
                break;
            // A screen that states no size takes its first image's.
            if (frames == 0 && (width == 0 || height == 0)) {
                width = Little16(p + at + 5);
                height = Little16(p + at + 7);
            }
            ++frames;
            const unsigned char local = p[at + 9];
            // The table, then the code size byte, then the image's data.
            at += 10 + ((local & 0x80) ? 3u << ((local & 0x07) + 1) : 0u) + 1;
            at = SkipSubBlocks(data, at);
        } else if (block == 0x21) {
            at = SkipSubBlocks(data, at + 2);
        } else {
            break;
        }
    }
    PictureHeader header = Still(PictureKind::Gif, width, height);
    if (header.IsPicture())
        header.frames = frames;
    return header;
}

bool IsStartOfFrame(unsigned char marker)
{
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size the first start-of-frame segment states, walking the segments
// from the start of image. A frame whose height is given later (0 here)
// is no picture here, nor one whose size comes after its scan.
PictureHeader ReadJpeg(std::string_view data)
{
    if (data.size() < 4 || Bytes(data)[0] != 0xFF || Bytes(data)[1] != 0xD8)
        return {};
    const unsigned char* p = Bytes(data);
    size_t at = 2;
    // Fill bytes before a marker count as segments.
    for (int steps = 0; steps < kMaxJpegSegmentsBeforeSize; ++steps) {
        if (at + 1 < data.size() && p[at] == 0xFF && p[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        if (at + 2 > data.size() || p[at] != 0xFF)
            return {};
        const unsigned char marker = p[at + 1];
        at += 2;
        // Markers standing alone.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return {};
        if (at + 2 > data.size())
            return {};
        const size_t length = Big16(p + at);
        if (length < 2)
            return {};
        if (IsStartOfFrame(marker)) {
            if (length < 7 || at + 7 > data.size())
                return {};
            return Still(PictureKind::Jpeg, Big16(p + at + 5), Big16(p + at + 3));
        }
        at += length;
    }
    return {};
}

// The file header, then the bitmap header: the old one of 12 bytes with
// 16-bit sides, or one of 40 bytes or more with 32-bit sides and the
// height negative for rows stored top down.
PictureHeader ReadBmp(std::string_view data)
{
    if (data.size() < 14 + 4 || data.substr(0, 2) != "BM")
        return {};
    const unsigned char* p = Bytes(data);
    const uint32_t infoSize = Little32(p + 14);
    if (infoSize == 12) {
        if (data.size() < 14 + 12)
            return {};
        return Still(PictureKind::Bmp, Little16(p + 18), Little16(p + 20));
    }
    if (infoSize < 40 || data.size() < 14 + 40)
        return {};
    const int64_t width = static_cast<int32_t>(Little32(p + 18));
    const int64_t height = static_cast<int32_t>(Little32(p + 22));
    return Still(PictureKind::Bmp, width, height < 0 ? -height : height);
}

bool IsTextChunk(const char* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0
           || std::memcmp(type, "iCCP", 4) == 0;
}

} // namespace

PictureHeader ReadPictureHeader(std::string_view bytes)
{
    if (bytes.substr(0, kPngSignature.size()) == kPngSignature)
        return ReadPng(bytes);
    if (bytes.substr(0, 3) == "GIF")
        return ReadGif(bytes);
    if (bytes.substr(0, 2) == "\xFF\xD8")
        return ReadJpeg(bytes);
    if (bytes.substr(0, 2) == "BM")
        return ReadBmp(bytes);
    return {};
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
