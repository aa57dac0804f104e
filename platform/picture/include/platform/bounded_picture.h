// Decoding pictures that come from outside without letting a small file
// become a large image. A blank picture of 5000 x 5000 pixels packs into
// 100 KB and decodes to 100 MB: what a picture costs is what it decodes to,
// not its bytes. So every picture's kind and size are read from its header
// (platform/picture_header.h, which inflates nothing) before anything is
// decoded; only PNG, GIF, JPEG and BMP are decoded, each by its own reader
// and a PNG without its text chunks; a picture with no readable size, a side over
// kPictureMaxSide or more pixels than the limits allow is refused undecoded;
// a picture larger than the box it is shown in is decoded scaled to fit
// (JPEG while reading; other formats read whole, within that bound, and
// reduced at once, so only the reduced picture is kept); what a decoder
// holds, its own working memory included, is counted from the header
// before it starts, refused past kPictureDecodeBytes and drawn from one
// budget for the whole process; no text of a picture (a PNG's text chunks,
// a JPEG's comments) reaches its decoder, so none is kept with the image;
// and pictures that
// are shown together (one message, one skin package) draw on one budget of
// decoded pixels, and those shown in all windows together on one more.
//
// Any thread; a budget belongs to one thread at a time.
#pragma once

#include <QSize>
#include <QString>

#include <QImage>

#include <cstdint>
#include <vector>

class QByteArray;

namespace platform {

// No side of a picture may exceed this, whatever else allows.
inline constexpr int kPictureMaxSide = 16384;
// The most pixels a picture's header may state for it to be decoded at all.
// A decoder that cannot scale while reading holds the whole picture for a
// moment: 64 Mi pixels, 256 MiB.
inline constexpr int64_t kPictureMaxSourcePixels = int64_t(1) << 26;
// The largest box a received picture is shown in (about the widest a
// conversation view stands); a larger picture is decoded scaled to fit it.
inline constexpr int kShownPictureSide = 800;
// The largest box an avatar is shown in (lists, cards and chat headers show
// them far smaller); a larger one is decoded scaled to fit it.
inline constexpr int kAvatarPictureSide = 256;
// What the pictures of one message may decode to in all: 64 Mi pixels, as
// much as the animated-image control lets one animation decode to, so any
// one picture it shows also fits a message.
inline constexpr int64_t kMessagePicturePixels = int64_t(1) << 26;
// What the pictures shown in one window may decode to in all, across its
// messages, until the window is emptied: as much as one message, so a
// message that fits its own budget fits an empty window.
inline constexpr int64_t kWindowPicturePixels = kMessagePicturePixels;
// What the received pictures shown in all windows of the process together
// may decode to, however many windows and peers there are: as much as one
// window, 64 Mi pixels, 256 MiB. Pictures past it are not decoded.
inline constexpr int64_t kClientPicturePixels = kWindowPicturePixels;
// What the frames of one received animation may decode to in all (each
// frame scaled to the box it is shown in): 16 Mi pixels, 64 MiB.
inline constexpr int64_t kAnimationPicturePixels = int64_t(1) << 24;
// The most frames an animation keeps, whatever their size.
inline constexpr int kMaxAnimationFrames = 1024;

struct PictureLimits {
    // The box the picture is decoded to fit, keeping its proportions; an
    // empty box keeps the picture's own size.
    QSize fitIn;
    // The most pixels the header may state.
    int64_t maxSourcePixels = kPictureMaxSourcePixels;
};

// The limits of a received picture shown in a conversation, and of an
// avatar.
PictureLimits ShownPictureLimits();
PictureLimits AvatarPictureLimits();
// An avatar's limits for a place that shows it no larger than `shownAt`
// (an empty size leaves the avatar's own limits).
PictureLimits AvatarPictureLimits(QSize shownAt);

// What one decode may hold in all (the image its decoder makes at the
// picture's own size or the size it decodes to, the decoder's working
// memory, the reduced copy): 128 MiB. A picture whose header says its
// decoder would hold more is refused undecoded: an 8-bit picture of more
// than 32 Mi pixels read whole, a 16-bit PNG of more than 16 Mi, a
// progressive JPEG whose coefficients for the whole picture take more
// (about 24 Mi pixels in colour, 4:2:0 about 42 Mi), however small the box.
inline constexpr int64_t kPictureDecodeBytes = int64_t(128) << 20;
// The picture decodes that run at once (the decode queue's workers).
inline constexpr int kPictureDecodeWorkers = 2;
// What the decodes of the process's workers may hold together: every
// decode takes its share before its decoder starts and waits while it is
// not there, so however many workers decode, no more than this is held by
// their decoders. The application's own thread never waits on them (its
// window would not answer): its decodes, one at a time, hold one share of
// their own.
inline constexpr int64_t kProcessPictureDecodeBytes = kPictureDecodeWorkers * kPictureDecodeBytes;

// What decoding the picture whose header is `header` to `target` holds at
// most, counted before its decoder starts.
struct PictureHeader;
int64_t PictureDecodeBytes(const PictureHeader& header, QSize target);
// The most the decodes of this copy of the helper have held together on
// threads other than the application's.
int64_t PeakPictureDecodeBytes();

// Decoded pixels shared by the pictures shown together.
class PictureBudget {
public:
    explicit PictureBudget(int64_t pixels) : m_total(pixels), m_left(pixels) {}
    // Takes `pixels`; false, taking nothing, when fewer are left.
    bool Take(int64_t pixels);
    // Gives back `pixels` taken before (never more than the whole).
    void Give(int64_t pixels);
    int64_t Left() const { return m_left; }
    int64_t Total() const { return m_total; }

private:
    int64_t m_total;
    int64_t m_left;
};

// The budget of kClientPicturePixels that the received pictures of every
// window draw on. UI thread only.
PictureBudget& ClientPictureBudget();

// The size a picture whose header states `source` decodes to under
// `limits`: its own, or scaled down to fit the box; invalid when it is
// refused.
QSize BoundedPictureSize(QSize source, const PictureLimits& limits);

// The size the header of the picture in the file states; invalid when the
// file is no picture or its header gives none. The kind is read from the
// bytes: `format` is ignored.
QSize PictureHeaderSize(const QString& path);
QSize PictureHeaderSize(const QByteArray& data, const char* format = nullptr);

// What showing the picture in the file costs, in decoded pixels: its
// bounded size, or for an animation every frame at the header's size, at
// most `animationPixels`. -1 when the picture is refused.
int64_t PictureCost(const QString& path, const PictureLimits& limits, int64_t animationPixels);

// Whether a photo that states how the camera was turned is turned so.
enum class PictureTurn { AsStored, AsTaken };

// Decodes the picture, held to `limits` and, when given, taken from
// `budget`; a null image when it is refused, does not fit what the budget
// has left, would make its decoder hold more than kPictureDecodeBytes or
// does not decode. Qt's allocation limit (one for the process) is set to
// what one decode may hold, so a decoder that ignores the header still
// cannot allocate more. The kind is read from the bytes: `format` is ignored.
QImage ReadBoundedPicture(const QString& path, const PictureLimits& limits, PictureBudget* budget = nullptr,
                          PictureTurn turn = PictureTurn::AsStored);
QImage ReadBoundedPicture(const QByteArray& data, const char* format, const PictureLimits& limits,
                          PictureBudget* budget = nullptr);

// The frames of an animation, in the order they are shown.
struct BoundedAnimation {
    std::vector<QImage> frames;
};

// Decodes the frames of the picture (one for a still picture), each held to
// `limits` and scaled to fit its box, until they would decode to more than
// `maxPixels` in all or kMaxAnimationFrames: the frames that fit are kept.
// No frames when the picture is refused or its first frame does not
// decode.
BoundedAnimation ReadBoundedAnimation(const QString& path, const PictureLimits& limits, int64_t maxPixels);
BoundedAnimation ReadBoundedAnimation(const QByteArray& data, const PictureLimits& limits, int64_t maxPixels);

// The pixels this copy of the helper has decoded since the process started;
// the program and each plug-in hold a copy of their own.
int64_t DecodedPicturePixels();
// The same, of the calling thread only.
int64_t DecodedPicturePixelsOnThisThread();

} // namespace platform
