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
    // Samples of 16 bits decode to 8 bytes a pixel.
    extent.pixelBytes = Bytes(data)[24] == 16 ? 8 : 4;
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
// data ends or at kCountedPictureFrames images. An extent's walk ends at
// the trailer only, every image counted. A GIF's size is its screen's, for
// both: a screen that states none is no picture, whatever its images
// state.
std::optional<PictureExtent> WalkGif(std::string_view data, Walk walk)
{
    if (data.size() < 13 || (data.substr(0, 6) != "GIF87a" && data.substr(0, 6) != "GIF89a"))
        return std::nullopt;
    const bool whole = walk == Walk::Extent;
    const unsigned char* p = Bytes(data);
    // Its decoder keeps the screen, and a copy of it once a frame is to
    // put back what it covered.
    PictureExtent extent{PictureKind::Gif, Little16(p + 6), Little16(p + 8), 0, 0};
    const unsigned char packed = p[10];
    size_t at = 13 + ((packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0u);
    while (at < data.size() && (whole || extent.frames < kCountedPictureFrames)) {
        const unsigned char block = p[at];
        if (block == 0x2C) {
            if (at + 10 > data.size())
                break;
            ++extent.frames;
            const unsigned char local = p[at + 9];
            // The table, then the code size byte, then the image's data.
            at += 10 + ((local & 0x80) ? 3u << ((local & 0x07) + 1) : 0u) + 1;
            at = SkipSubBlocks(data, at);
        } else if (block == 0x21) {
            // A frame's control block: disposal 3 puts back what it covered.
            if (at + 3 < data.size() && p[at + 1] == 0xF9 && ((p[at + 3] >> 2) & 0x07) == 3)
                extent.pixelBytes = 8;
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

bool IsProgressive(unsigned char marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

// What a frame's decoder keeps when it decodes in several passes: for each
// component, its blocks of 8 x 8 coefficients of 2 bytes over the whole
// picture, as its sampling factors size them, rounded up to whole units
// of blocks. `frame` is the frame segment from its length on, `components`
// those it states (a component it does not describe is counted at full
// size).
int64_t CoefficientBytes(const unsigned char* frame, size_t length, int64_t width, int64_t height, int components)
{
    struct Sampling {
        int h = 1, v = 1;
    };
    Sampling sampling[256];
    int hMost = 1, vMost = 1;
    for (int i = 0; i < components && 8 + 3 * size_t(i) + 2 <= length; ++i) {
        const unsigned char factors = frame[8 + 3 * i + 1];
        // The decoder takes factors of 1 to 4 only.
        sampling[i] = {std::clamp(factors >> 4, 1, 4), std::clamp(factors & 0x0F, 1, 4)};
        hMost = std::max(hMost, sampling[i].h);
        vMost = std::max(vMost, sampling[i].v);
    }
    int64_t bytes = 0;
    for (int i = 0; i < components; ++i) {
        const Sampling& s = sampling[i];
        const int64_t across = ((width * s.h + hMost - 1) / hMost + 7) / 8 + s.h;
        const int64_t down = ((height * s.v + vMost - 1) / vMost + 7) / 8 + s.v;
        bytes += across * down * 64 * 2;
    }
    return bytes;
}

// The segments from the start of image on. A header takes the size the
// first start-of-frame segment states, within kMaxJpegSegmentsBeforeSize
// segments, and reads on to the first scan's header to learn whether the
// picture decodes in one pass; a frame whose size comes after its scan, or
// a stray start or end of image, is no picture here. An extent walks every
// segment, the coded data after each scan header to the next marker, up to
// the end of image, taking the size of the first start-of-frame segment
// that states one.
std::optional<PictureExtent> WalkJpeg(std::string_view data, Walk walk)
{
    if (data.size() < 4 || Bytes(data)[0] != 0xFF || Bytes(data)[1] != 0xD8)
        return std::nullopt;
    const bool whole = walk == Walk::Extent;
    const unsigned char* p = Bytes(data);
    PictureExtent extent{PictureKind::Jpeg, 0, 0, 1, 0};
    // The frame: its components and whether its scans are progressive;
    // what its decoder keeps of the whole picture when it decodes in
    // several passes.
    int components = 0;
    bool progressive = false;
    bool scanSeen = false;
    int64_t wholeBytes = 0;
    // A header that knows the size and stops before the first scan's
    // header counts the picture as decoded in several passes.
    const auto header = [&](bool severalPasses) -> std::optional<PictureExtent> {
        if (extent.width == 0 || extent.height == 0)
            return std::nullopt;
        extent.wholePictureBytes = severalPasses ? wholeBytes : 0;
        return extent;
    };
    size_t at = 2;
    // Fill bytes before a marker count as segments. Both walks give up on a
    // size not stated within the first segments; a header also reads no
    // further than them for the first scan.
    for (int steps = 0;; ++steps) {
        if (steps >= kMaxJpegSegmentsBeforeSize && (!whole || extent.width == 0))
            return whole ? std::nullopt : header(true);
        if (at + 1 < data.size() && p[at] == 0xFF && p[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        if (at + 2 > data.size() || p[at] != 0xFF)
            return whole ? std::nullopt : header(true);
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
        if (!whole && (marker == 0xD8 || marker == 0xD9 || marker == 0x00))
            return header(true);
        // A scan, a start of image or a stuffed byte before the frame: no
        // picture here, for both walks.
        if (extent.width == 0 && (marker == 0xDA || marker == 0xD8 || marker == 0x00))
            return std::nullopt;
        if (at + 2 > data.size())
            return whole ? std::nullopt : header(true);
        const size_t length = Big16(p + at);
        if (length < 2 || (whole && data.size() - at < length))
            return whole ? std::nullopt : header(true);
        if (IsStartOfFrame(marker) && extent.width == 0 && (length < 7 || at + 7 > data.size()))
            return std::nullopt;
        if (IsStartOfFrame(marker) && extent.width == 0) {
            extent.width = Big16(p + at + 5);
            extent.height = Big16(p + at + 3);
            progressive = IsProgressive(marker);
            components = at + 8 <= data.size() && length >= 8 ? p[at + 7] : 4;
            const size_t within = std::min(length, data.size() - at);
            wholeBytes = CoefficientBytes(p + at, within, extent.width, extent.height, std::max(components, 1));
        }
        if (marker == 0xDA && !scanSeen && extent.width != 0) {
            scanSeen = true;
            // One pass: a sequential frame whose first scan holds every
            // component.
            const int inScan = at + 3 <= data.size() ? p[at + 2] : 0;
            const bool severalPasses = progressive || inScan < components;
            extent.wholePictureBytes = severalPasses ? wholeBytes : 0;
            if (!whole)
                return extent;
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
    const uint64_t bits = infoSize == 12 ? Little16(p + 24) : Little16(p + 28);
    const uint64_t stride = (uint64_t(extent.width) * bits + 31) / 32 * 4;
    const uint64_t pixelsEnd = uint64_t(Little32(p + 10)) + stride * uint64_t(extent.height);
    uint64_t end = Little32(p + 2);
    if (end == 0 || end > data.size())
        end = pixelsEnd;
    if (end < 14 + uint64_t(infoSize) || end > data.size())
        return std::nullopt;
    // Rows stored as they are (no compression, or masks) are all there: a
    // decoder would make up those missing.
    const uint32_t compression = infoSize == 12 ? 0 : Little32(p + 30);
    if ((compression == 0 || compression == 3 || compression == 6) && pixelsEnd > end)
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
    if (header.IsPicture()) {
        header.frames = static_cast<int>(walked->frames);
        header.pixelBytes = walked->pixelBytes;
        header.wholePictureBytes = walked->wholePictureBytes;
    }
    return header;
}

std::optional<PictureExtent> ReadPictureExtent(std::string_view bytes)
{
    std::optional<PictureExtent> extent = WalkPicture(bytes, Walk::Extent);
    // The sides a header takes (PNG's are at most 2^31 - 1).
    if (extent
        && (extent->width <= 0 || extent->height <= 0 || extent->width > std::numeric_limits<int>::max()
            || extent->height > std::numeric_limits<int>::max()))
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

QByteArray JpegWithoutTextSegments(const QByteArray& jpeg)
{
    const std::string_view data(jpeg.constData(), static_cast<size_t>(jpeg.size()));
    const unsigned char* p = Bytes(data);
    if (data.size() < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return jpeg;
    // The bytes kept, as runs of the original.
    struct Piece {
        size_t from, length;
    };
    std::vector<Piece> kept;
    size_t keptBytes = 0;
    bool leftOut = false;
    const auto keep = [&](size_t from, size_t to) {
        if (to <= from)
            return;
        if (!kept.empty() && kept.back().from + kept.back().length == from)
            kept.back().length += to - from;
        else
            kept.push_back({from, to - from});
        keptBytes += to - from;
    };
    // The coded data from `from` to the next marker, as it is: up to the
    // fill bytes before the marker, which go with it (restarts and stuffed
    // zeros are part of it).
    const auto codedEnd = [&](size_t from) {
        size_t at = from;
        while (at < data.size()) {
            if (p[at] != 0xFF) {
                ++at;
                continue;
            }
            size_t last = at;
            while (last + 1 < data.size() && p[last + 1] == 0xFF)
                ++last;
            if (last + 1 >= data.size())
                return data.size();
            const unsigned char following = p[last + 1];
            if (following != 0x00 && !(following >= 0xD0 && following <= 0xD7))
                return at;
            at = last + 2;
        }
        return data.size();
    };
    keep(0, 2);
    bool exifKept = false;
    size_t at = 2;
    while (at < data.size()) {
        // Where a marker must stand and none does, or a segment runs past
        // the data, the copy ends.
        if (at + 2 > data.size() || p[at] != 0xFF || p[at + 1] == 0x00) {
            leftOut = true;
            break;
        }
        const unsigned char marker = p[at + 1];
        // Fill bytes before a marker are left out: kept beside a segment
        // left out, one would join what follows into another marker.
        if (marker == 0xFF) {
            leftOut = true;
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9) {
            keep(at, at + 2);
            at += 2;
            if (marker == 0xD9)
                break;
            continue;
        }
        // A restart or a temporary marker stands alone, coded data after it.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            const size_t coded = codedEnd(at + 2);
            keep(at, coded);
            at = coded;
            continue;
        }
        if (at + 4 > data.size()) {
            leftOut = true;
            break;
        }
        const size_t length = Big16(p + at + 2);
        if (length < 2 || data.size() - at - 2 < length) {
            leftOut = true;
            break;
        }
        const size_t next = at + 2 + length;
        const bool exif = marker == 0xE1 && length >= 8 && std::memcmp(p + at + 4, "Exif\0\0", 6) == 0;
        const bool text = marker == 0xFE || (marker >= 0xE1 && marker <= 0xED && !(exif && !exifKept))
                          || marker == 0xEF;
        if (text) {
            leftOut = true;
        } else {
            exifKept = exifKept || exif;
            keep(at, next);
        }
        at = next;
        if (marker != 0xDA)
            continue;
        const size_t coded = codedEnd(at);
        keep(at, coded);
        at = coded;
    }
    leftOut = leftOut || at < data.size();
    if (!leftOut)
        return jpeg;
    QByteArray stripped;
    stripped.reserve(static_cast<qsizetype>(keptBytes));
    for (const Piece& piece : kept)
        stripped.append(data.data() + piece.from, static_cast<qsizetype>(piece.length));
    return stripped;
}

} // namespace platform
