// What a picture from outside is, read from its bytes without decoding or
// inflating anything: its kind, its size and (bounded) how many frames it
// has. The picture formats taken from outside are PNG, GIF, JPEG and BMP;
// anything else is no picture here. Reading a header walks the file's
// blocks (PNG chunks before the image data, GIF blocks, JPEG segments) and
// touches no more than their lengths, so it costs microseconds whatever the
// file holds.
//
// A PNG's text chunks (tEXt, zTXt, iTXt) and its embedded colour profile
// (iCCP) are compressed text a decoder would inflate and keep, megabytes
// each from a few bytes: a picture is handed to a decoder without them
// (PngWithoutTextChunks).
//
// Any thread.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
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

    bool IsPicture() const { return kind != PictureKind::None; }
    bool IsAnimated() const { return frames > 1; }
};

// The header of the picture in `bytes`; kind None when they hold none of
// the formats taken or the header does not state a size.
PictureHeader ReadPictureHeader(std::string_view bytes);
// The same for the file at `path`, read through a mapping of it.
PictureHeader ReadPictureHeader(const QString& path);

// The name Qt's image readers know the kind by ("png", "gif", "jpeg",
// "bmp"); null for None.
const char* PictureFormatName(PictureKind kind);

// The PNG in `png` with its text and colour-profile chunks and everything
// after its end chunk left out, every other chunk whole with its checksum.
// A chunk whose length runs past the data ends the copy there. `png` itself
// (no copy) when nothing is left out.
QByteArray PngWithoutTextChunks(const QByteArray& png);

} // namespace platform
