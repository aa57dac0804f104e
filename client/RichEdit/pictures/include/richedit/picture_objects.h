// The pictures of rich text: each picture or face is an object of its own
// type in the text, either an animated-image control (libPictel.so) or a
// still picture (or the frames of an animation decoded elsewhere, shown in
// turn); the document asks this handler for the object's size and to paint
// it, and the control draws its current frame.
//
// Pictures from outside (a peer's, or kept in the history) are placed at
// once as a placeholder of the size they are shown at and decoded on the
// picture decode queue's workers, never on the UI thread; those not yet
// started when the objects are cleared, or when this handler goes, are
// dropped. What the pictures placed here decode to is held to one budget
// (platform::kWindowPicturePixels) and, with the pictures of every other
// handler, to the client's (platform::ClientPictureBudget()); both are
// given back by Clear() and when this handler goes, and what a picture was
// costed beyond what it decoded to as soon as it arrives.
//
// Every object has an insertion index from a counter that never repeats, so
// an animation and its host always find the same object, and may carry the
// record of the picture or file it shows. Objects stay here until Clear():
// text deleted by a key can come back through undo, and then finds its
// object and record again.
#pragma once

#include "platform/bounded_picture.h"
#include "richedit/packed_picture.h"
#include "richedit/rich_format.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTextObjectInterface>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTextCursor;
class QTextDocument;
class QTimer;

namespace pictel {
class IImageAnimation;
class IAnimationHost;
}

// The pictures of one message placed together: what their decoded pixels
// may take (UI thread) and what storing its packed pictures took on disk
// (their workers).
struct PicturesOfMessage {
    platform::PictureBudget pixels{platform::kMessagePicturePixels};
    richedit::MessageDiskShare disk;
};

// What ties an object in the text to its file.
struct ObjectTag {
    int pictureIndex = -1;  // the record's place in the picture list; -1: none
    int insertionIndex = 0; // never repeats within one CPictureObjects
    std::wstring path;      // the file given at insertion (empty for a still without one)
};

// UI thread only. Holds one reference to every control it made.
class CPictureObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kObjectType = QTextFormat::UserObject + 1;

    struct Object {
        ObjectTag tag;
        pictel::IImageAnimation* control = nullptr; // null for a still picture
        QImage still;
        // A still picture being decoded elsewhere: the size it is shown
        // at, drawn as a placeholder until the picture arrives. Empty once
        // it arrived, or when it did not decode (then nothing is shown).
        QSize waiting;
        // The frames of an animation decoded elsewhere, shown in turn (one
        // per tick of the frame timer) as `still`; empty for one frame.
        std::vector<QImage> frames;
        size_t frame = 0;
        // A picture that is not shown (refused, past a bound or a budget)
        // drawn as this text instead; empty otherwise.
        QString placeholder;
        // A received picture: the decoded pixels taken for it from the
        // budgets, and those it holds once it arrived.
        int64_t cost = 0;
        int64_t held = 0;
    };

    // `create` makes a control (null when the class is not available).
    explicit CPictureObjects(std::function<pictel::IImageAnimation*()> create, QObject* parent = nullptr);
    ~CPictureObjects() override;

    // Registers the handler with the document's layout.
    void Install(QTextDocument* document);
    // The window animations report to and ask for their position; set it
    // before inserting. Null: the controls only draw when painted.
    void SetHost(pictel::IAnimationHost* host) { m_host = host; }

    // Loads the picture into a new control and places it at the cursor;
    // false (nothing placed) when no control can be made or the file does
    // not load.
    bool Insert(QTextCursor& cursor, const std::wstring& path);

    enum class AnimatedResult { Inserted, NoControl, NotLoaded };
    // The same with a record (copied into the picture list). NoControl:
    // the control class is not available, nothing placed.
    AnimatedResult InsertAnimated(QTextCursor& cursor, const std::wstring& path,
                                  const std::optional<richedit::PictureInfo>& record, int* insertionIndex = nullptr);
    // Places a still picture; false for a null image.
    bool InsertStill(QTextCursor& cursor, const QImage& image, const std::wstring& path,
                     const std::optional<richedit::PictureInfo>& record, int* insertionIndex = nullptr);
    // Places a still picture that is yet to be decoded, as a placeholder of
    // `size`; false for an empty size. Arrive() gives it its picture.
    bool InsertWaiting(QTextCursor& cursor, QSize size, const std::wstring& path,
                       const std::optional<richedit::PictureInfo>& record, int* insertionIndex = nullptr);
    enum class ReceivedResult {
        Placed,   // a placeholder of the size it is shown at, its picture being decoded
        NotShown, // past a budget, or no room in the decode queue: the caller writes its placeholder text
        Refused,  // no picture, or none that may be shown: nothing is shown
    };
    // Places a picture from outside, the file at `path`, costed from its
    // header before anything is decoded: within what `message` (the budget
    // of the pictures shown together with it) and this document's budget
    // have left, both of which it then draws on, it is placed as a waiting
    // object and its picture (or an animation's frames) decoded on a
    // worker; PictureArrived() tells when it is swapped in. `fileGoes`: the
    // caller removes the file once this returns, so its bytes are read now
    // and decoded instead.
    ReceivedResult InsertReceived(QTextCursor& cursor, const std::wstring& path, bool fileGoes,
                                  platform::PictureBudget& message,
                                  const std::optional<richedit::PictureInfo>& record);
    // The box a packed picture waits in until it is unpacked and decoded.
    static constexpr QSize kPackedBox{120, 90};
    // The Base64 characters of a custom face decoded on the UI thread to
    // read its header: its first 64 KiB.
    static constexpr size_t kFaceHeadChars = 87384;
    // Places a picture a peer sent, as a waiting object whose bytes are
    // unpacked (a zip picture), checked and stored within the disk bounds
    // (for `peer`, and `message`'s share) and then decoded on a picture
    // decode queue's worker, never on the UI thread; the object's path and
    // record then name the stored file. A zip picture waits in kPackedBox
    // and what it decodes to is taken from `message`'s pixels and this
    // document's budget as it arrives. One given as its bytes (a custom
    // face) is costed from its header now, like InsertReceived: Refused
    // (nothing placed) for no picture, NotShown past a budget, else it
    // waits in the box it is shown in. A custom face still in Base64 is
    // read so from its first kFaceHeadChars alone (decoded whole on the
    // worker); a larger one whose header is not among them, or a larger
    // GIF (its frames are not all counted there), waits uncosted and is
    // costed as it arrives, like a zip picture. One that is refused by the worker,
    // stored nowhere or has no room left shows as `placeholder`; NotShown
    // (nothing placed) when the queue has no room.
    ReceivedResult InsertPacked(QTextCursor& cursor, richedit::PackedPicture packed, const std::wstring& peer,
                                const std::shared_ptr<PicturesOfMessage>& message,
                                const std::optional<richedit::PictureInfo>& record, const QString& placeholder);
    // Takes what a picture placed otherwise costs (-1: nothing is decoded,
    // nothing taken) from `message`, from this document's budget and from
    // the client's; false, taking nothing, when any has less left.
    bool TakeCost(platform::PictureBudget& message, int64_t cost);
    // Decoded pixels left to the pictures of this document until Clear().
    int64_t PixelsLeft() const { return m_documentPixels.Left(); }
    // The decoded pixels the received pictures of every handler hold now.
    static int64_t HeldPixels();

    // The decoded picture of a waiting object; a null image shows nothing in
    // its place. False when no object of that index waits (it was cleared
    // away, or already has its picture).
    bool Arrive(int insertionIndex, const QImage& image);
    // The same with the frames of an animation: the first is shown at once,
    // the others in turn while the object stays.
    bool Arrive(int insertionIndex, std::vector<QImage> frames);
    static bool IsWaiting(const Object& object)
    {
        return !object.control && object.still.isNull() && !object.waiting.isEmpty();
    }

    // The insertion index the next object placed gets.
    int NextInsertionIndex() const { return m_nextInsertion; }
    // Drops every control, picture and record (the document is being
    // cleared), and the decodes not yet started of the pictures placed
    // here; those being decoded are not handed over. The document's budget
    // is whole again.
    void Clear();
    size_t Count() const { return m_objects.size(); }

    // The object a character format stands for, or null.
    const Object* ObjectOf(const QTextFormat& format) const;
    const Object* ObjectByInsertion(int insertionIndex) const;
    // The record of an object, or null when it was placed without one.
    const richedit::PictureInfo* RecordOf(const Object& object) const;
    // The object's size in pixels.
    QSize SizeOf(const Object& object) const;
    // The insertion index a character format carries, or -1.
    static int InsertionIndexOf(const QTextFormat& format);

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;

Q_SIGNALS:
    // The animations decoded elsewhere moved to their next frames.
    void FramesStepped();
    // A received picture has been decoded and swapped in (no longer
    // waiting); `resized`: it is not the size its placeholder had (it did
    // not decode, and shows nothing), so its line needs laying out again.
    void PictureArrived(int insertionIndex, bool resized);

private:
    void StepFrames();
    // The picture of a received object has been decoded (no frames: it did
    // not decode); nothing happens when the object has been cleared away.
    void Delivered(int insertionIndex, std::vector<QImage> frames);
    int Place(QTextCursor& cursor, Object object, const std::optional<richedit::PictureInfo>& record);
    // A waiting object that gets no picture shows `text` instead.
    void ShowPlaceholder(int insertionIndex, const QString& text);
    // Whether `cost` fits what `message`, this document and the client have
    // left; Take takes it from all three.
    bool Fits(const platform::PictureBudget& message, int64_t cost) const;
    void Take(platform::PictureBudget& message, int64_t cost);

    std::function<pictel::IImageAnimation*()> m_create;
    pictel::IAnimationHost* m_host = nullptr;
    std::map<int, Object> m_objects;
    std::vector<std::unique_ptr<richedit::PictureInfo>> m_pictureList;
    int m_nextInsertion = 0;
    platform::PictureBudget m_documentPixels{platform::kWindowPicturePixels};
    // What this handler took from the client's budget and has not given
    // back, and what its received pictures hold.
    int64_t m_clientTaken = 0;
    int64_t m_held = 0;
    // Steps the frames of the animations decoded elsewhere while there are
    // any (made at the first).
    QTimer* m_frameTimer = nullptr;
};
