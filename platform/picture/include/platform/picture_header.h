// What a picture from outside is, read from its bytes without decoding or
// inflating anything: its kind, its size and (bounded) how many frames it
// has. The picture formats taken from outside are PNG, GIF, JPEG and BMP;
// anything else is no picture here. Reading a header walks the file's
// blocks (PNG chunks before the image data, GIF blocks, JPEG segments) and
// touches no more than their lengths, so it costs microseconds whatever the
// file holds.
//
// The same walk, continued to the picture's last structure, tells where a
// picture ends (ReadPictureExtent): what a picture carries past its end, or
// beyond what its pixels take, is then measurable before it is decoded.
//
// A PNG's text chunks (tEXt, zTXt, iTXt) and its embedded colour profile
// (iCCP) are compressed text a decoder would inflate and keep, megabytes
// each from a few bytes: a picture is handed to a decoder without them
// (PngWithoutTextChunks). A JPEG's comments and its metadata segments past
// the first Exif block (more Exif, colour profiles) are the same for its
// decoder, up to 64 KB each and any number of them: it is handed over
// without them (JpegWithoutTextSegments).
//
// A header also tells what the decoder holds beside the image it makes
// (PictureHeader::pixelBytes, wholePictureBytes), so that a decode can be
// refused or counted before it starts.
//
// Any thread.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

enum class PictureKind { None, Png, Gif, Jpeg, Bmp };

// Frames are counted up to this many; an animation keeps no more
// (kMaxAnimationFrames).
inline constexpr int kCountedPictureFrames = 1024;
// A JPEG whose size is not stated within this many segments (fill bytes
// between them counted as segments) is no picture: a real one states it
// within a few dozen.
inline constexpr int kMaxJpegSegmentsBeforeSize = 1024;

struct PictureHeader {
    PictureKind kind = PictureKind::None;
    // As the header states it; both sides positive for a picture.
    QSize size;
    // 1 for a still picture; for a GIF its images, counted up to
    // kCountedPictureFrames (0 when it holds none).
    int frames = 0;
    // Bytes per pixel of the images its decoder makes at the picture's own
    // size: 8 for a PNG of 16-bit samples and for a GIF with a frame that
    // puts back what it covered (its decoder keeps a copy of the screen),
    // 4 for the others.
    int pixelBytes = 4;
    // What its decoder holds for the whole picture besides that image,
    // whatever size it is decoded to: a JPEG decoded in more than one pass
    // (progressive, its components in separate scans, or its first scan not
    // within the bytes read) keeps every coefficient of every component, 2
    // bytes each. 0 for a picture decoded in one pass.
    int64_t wholePictureBytes = 0;

    bool IsPicture() const { return kind != PictureKind::None; }
    bool IsAnimated() const { return frames > 1; }
};

// The header of the picture in `bytes`; kind None when they hold none of
// the formats taken or the header does not state a size.
PictureHeader ReadPictureHeader(std::string_view bytes);
// The same for the file at `path`, read through a mapping of it.
PictureHeader ReadPictureHeader(const QString& path);

// What the structure of a picture tells, walked to its end.
struct PictureExtent {
    PictureKind kind = PictureKind::None;
    int64_t width = 0;
    int64_t height = 0;
    // An animated PNG's or a GIF's frames as its structure counts them, 1
    // to kCountedPictureFrames; 1 for a still picture.
    int64_t frames = 1;
    // The offset just past the picture's last structure.
    size_t end = 0;
    // As PictureHeader's.
    int pixelBytes = 4;
    int64_t wholePictureBytes = 0;
};

// Walks the picture in `bytes` to its end: a PNG chunk by chunk to its end
// chunk, a GIF block by block to its trailer (every image counted), a JPEG
// segment by segment to its end-of-image marker (skipping each scan's
// coded data), a BMP by its file size field or, where that is 0 or past the
// data, by the size of its pixel data, an uncompressed one holding all its
// rows within that end. Nullopt for bytes that hold no
// picture of these formats, are cut short before its end, hold a block the
// walk cannot size or state no size. Unlike a header, this touches every
// block of the picture: for a worker, not for the UI thread.
std::optional<PictureExtent> ReadPictureExtent(std::string_view bytes);

// The name Qt's image readers know the kind by ("png", "gif", "jpeg",
// "bmp"); null for None.
const char* PictureFormatName(PictureKind kind);

// The PNG in `png` with its text and colour-profile chunks and everything
// after its end chunk left out, every other chunk whole with its checksum.
// A chunk whose length runs past the data ends the copy there. `png` itself
// (no copy) when nothing is left out.
QByteArray PngWithoutTextChunks(const QByteArray& png);

// The JPEG in `jpeg` without its comment segments and its metadata
// segments (APP1 to APP13 and APP15) but the first Exif block, which tells
// how the camera was turned; the frame, tables, scans and the segments its
// decoder reads itself (JFIF's, Adobe's) kept whole, fill bytes between
// segments left out. A segment whose length runs past the data, or bytes
// where a marker must stand, end the copy there. `jpeg` itself (no copy) when
// nothing is left out.
QByteArray JpegWithoutTextSegments(const QByteArray& jpeg);

} // namespace platform
