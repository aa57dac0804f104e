#include "richedit/picture_objects.h"

#include "imagectl/image_animation.h"
#include "platform/picture_decode_queue.h"
#include "platform/picture_header.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kControlProperty = QTextFormat::UserProperty + 1;
// The animated-image control's own frame step.
constexpr int kFrameStepMs = 100;

// What a received picture costs, from its header: the box it is shown in,
// for an animation once per frame (each frame is reduced to the box), at
// most what one animation may decode to.
int64_t ReceivedCost(const platform::PictureHeader& header, QSize shown)
{
    const int64_t box = int64_t(shown.width()) * shown.height();
    return header.IsAnimated() ? std::min(box * header.frames, platform::kAnimationPicturePixels) : box;
}

int64_t PixelsOf(const std::vector<QImage>& frames)
{
    int64_t pixels = 0;
    for (const QImage& frame : frames)
        pixels += int64_t(frame.width()) * frame.height();
    return pixels;
}

// What the received pictures of every handler hold; UI thread only.
int64_t g_heldPixels = 0;

} // namespace

CPictureObjects::CPictureObjects(std::function<pictel::IImageAnimation*()> create, QObject* parent)
    : QObject(parent), m_create(std::move(create))
{
}

CPictureObjects::~CPictureObjects()
{
    Clear();
}

void CPictureObjects::Install(QTextDocument* document)
{
    document->documentLayout()->registerHandler(kObjectType, this);
}

bool CPictureObjects::Insert(QTextCursor& cursor, const std::wstring& path)
{
    return InsertAnimated(cursor, path, std::nullopt) == AnimatedResult::Inserted;
}

CPictureObjects::AnimatedResult CPictureObjects::InsertAnimated(QTextCursor& cursor, const std::wstring& path,
                                                                const std::optional<richedit::PictureInfo>& record,
                                                                int* insertionIndex)
{
    if (path.empty())
        return AnimatedResult::NotLoaded;
    pictel::IImageAnimation* control = m_create ? m_create() : nullptr;
    if (!control)
        return AnimatedResult::NoControl;
    if (m_host)
        control->SetHWnd(m_host);
    // The control names its object by this number when it asks the host
    // where to draw. Given for the first object too: the control's own
    // number before it is given is -1, which names no object, so a first
    // picture left without it would never find its line and never play.
    control->SetPreOrder(m_nextInsertion);
    if (control->LoadPictel(path) != pictel::S_OK) {
        control->Release();
        return AnimatedResult::NotLoaded;
    }
    Object object;
    object.control = control;
    object.tag.path = path;
    const int index = Place(cursor, std::move(object), record);
    if (insertionIndex)
        *insertionIndex = index;
    control->DoPlay();
    return AnimatedResult::Inserted;
}

bool CPictureObjects::InsertStill(QTextCursor& cursor, const QImage& image, const std::wstring& path,
                                  const std::optional<richedit::PictureInfo>& record, int* insertionIndex)
{
    if (image.isNull())
        return false;
    Object object;
    object.still = image;
    object.tag.path = path;
    const int index = Place(cursor, std::move(object), record);
    if (insertionIndex)
        *insertionIndex = index;
    return true;
}

bool CPictureObjects::InsertWaiting(QTextCursor& cursor, QSize size, const std::wstring& path,
                                    const std::optional<richedit::PictureInfo>& record, int* insertionIndex)
{
    if (size.isEmpty())
        return false;
    Object object;
    object.waiting = size;
    object.tag.path = path;
    const int index = Place(cursor, std::move(object), record);
    if (insertionIndex)
        *insertionIndex = index;
    return true;
}

CPictureObjects::ReceivedResult CPictureObjects::InsertReceived(QTextCursor& cursor, const std::wstring& path,
                                                                bool fileGoes, platform::PictureBudget& message,
                                                                const std::optional<richedit::PictureInfo>& record)
{
    const QString file = QString::fromStdWString(path);
    // Only the header is read here, by walking the file's blocks: nothing
    // of it is decoded or inflated on this thread.
    const platform::PictureHeader header = platform::ReadPictureHeader(file);
    const QSize shown = platform::BoundedPictureSize(header.size, platform::ShownPictureLimits());
    if (!header.IsPicture() || !shown.isValid())
        return ReceivedResult::Refused;
    const bool animated = header.IsAnimated();
    const int64_t cost = ReceivedCost(header, shown);
    if (!Fits(message, cost))
        return ReceivedResult::NotShown;
    QByteArray bytes;
    if (fileGoes) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly) || (bytes = in.readAll()).isEmpty())
            return ReceivedResult::NotShown;
    }
    // The object is placed only once the queue took its picture; its index
    // is the one the next placement gets.
    const int index = m_nextInsertion;
    const platform::PictureLimits limits = platform::ShownPictureLimits();
    const bool queued =
        animated ? platform::DecodeAnimationLater(file, bytes, limits, platform::kAnimationPicturePixels, this,
                                                  [this, index](const platform::BoundedAnimation& animation) {
                                                      Delivered(index, animation.frames);
                                                  })
                 : platform::DecodePictureLater(file, bytes, limits, this, [this, index](const QImage& image) {
                       Delivered(index, image.isNull() ? std::vector<QImage>{} : std::vector<QImage>{image});
                   });
    if (!queued)
        return ReceivedResult::NotShown;
    int placed = -1;
    InsertWaiting(cursor, shown, path, record, &placed);
    Take(message, cost);
    m_objects[placed].cost = cost;
    return ReceivedResult::Placed;
}

bool CPictureObjects::Fits(const platform::PictureBudget& message, int64_t cost) const
{
    return cost <= message.Left() && cost <= m_documentPixels.Left() && cost <= platform::ClientPictureBudget().Left();
}

void CPictureObjects::Take(platform::PictureBudget& message, int64_t cost)
{
    message.Take(cost);
    m_documentPixels.Take(cost);
    platform::ClientPictureBudget().Take(cost);
    m_clientTaken += cost;
}

CPictureObjects::ReceivedResult CPictureObjects::InsertPacked(QTextCursor& cursor, richedit::PackedPicture packed,
                                                              const std::wstring& peer,
                                                              const std::shared_ptr<PicturesOfMessage>& message,
                                                              const std::optional<richedit::PictureInfo>& record,
                                                              const QString& placeholder)
{
    // A picture that came as its bytes is placed in the box it is shown in
    // and costed now, from its header alone; a zip picture's size is known
    // only once it is unpacked, so it waits in kPackedBox and is costed as
    // it arrives.
    QSize box = kPackedBox;
    bool costed = false;
    int64_t cost = 0;
    int64_t queued = packed.base64.empty() ? static_cast<int64_t>(packed.data.size() * sizeof(wchar_t))
                                           : static_cast<int64_t>(packed.base64.size());
    if (packed.face) {
        // A custom face in Base64: only its first bytes are decoded here,
        // to read its header; the worker decodes the rest. A GIF larger
        // than them may hold more frames than they show: it is costed as
        // it arrives, like a zip picture.
        const bool whole = packed.base64.size() <= kFaceHeadChars;
        const std::string head = richedit::DecodePeerBase64(packed.base64, kFaceHeadChars);
        const platform::PictureHeader header = platform::ReadPictureHeader(std::string_view(head));
        if (header.IsPicture()) {
            box = platform::BoundedPictureSize(header.size, platform::ShownPictureLimits());
            if (!box.isValid())
                return ReceivedResult::Refused;
            if (whole || header.kind != platform::PictureKind::Gif) {
                cost = ReceivedCost(header, box);
                if (!Fits(message->pixels, cost))
                    return ReceivedResult::NotShown;
                costed = true;
            }
        } else if (whole) {
            return ReceivedResult::Refused;
        }
    } else if (!packed.bytes.empty()) {
        const platform::PictureHeader header = platform::ReadPictureHeader(std::string_view(packed.bytes));
        box = platform::BoundedPictureSize(header.size, platform::ShownPictureLimits());
        if (!header.IsPicture() || !box.isValid())
            return ReceivedResult::Refused;
        cost = ReceivedCost(header, box);
        if (!Fits(message->pixels, cost))
            return ReceivedResult::NotShown;
        costed = true;
        queued = static_cast<int64_t>(packed.bytes.size());
    }
    // What the worker makes of it, handed back on the UI thread.
    struct Outcome {
        richedit::StoredPicture stored;
        std::vector<QImage> frames;
    };
    auto outcome = std::make_shared<Outcome>();
    const int index = m_nextInsertion;
    const auto work = [packed = std::move(packed), peer, message, outcome] {
        outcome->stored = richedit::StorePackedPicture(packed, peer, message->disk);
        if (outcome->stored.outcome != richedit::StoredPicture::Stored)
            return;
        // Decoded from the bytes just stored, else from the file that was
        // there already; an animation frame by frame, as a picture read
        // from its file is.
        const QByteArray bytes = QByteArray::fromStdString(outcome->stored.bytes);
        outcome->stored.bytes.clear();
        const QString path = QString::fromStdWString(outcome->stored.path);
        const platform::PictureHeader header =
            bytes.isEmpty() ? platform::ReadPictureHeader(path)
                            : platform::ReadPictureHeader(std::string_view(bytes.constData(), size_t(bytes.size())));
        const platform::PictureLimits limits = platform::ShownPictureLimits();
        constexpr int64_t kMost = platform::kAnimationPicturePixels;
        if (header.IsAnimated()) {
            outcome->frames = (bytes.isEmpty() ? platform::ReadBoundedAnimation(path, limits, kMost)
                                               : platform::ReadBoundedAnimation(bytes, limits, kMost))
                                  .frames;
        } else {
            const QImage image = bytes.isEmpty() ? platform::ReadBoundedPicture(path, limits)
                                                 : platform::ReadBoundedPicture(bytes, nullptr, limits);
            if (!image.isNull())
                outcome->frames.push_back(image);
        }
    };
    const auto done = [this, index, message, outcome, placeholder, costed] {
        if (m_objects.find(index) == m_objects.end())
            return;
        if (outcome->stored.outcome != richedit::StoredPicture::Stored) {
            ShowPlaceholder(index, placeholder);
            return;
        }
        if (!costed) {
            int64_t decoded = 0;
            for (const QImage& frame : outcome->frames)
                decoded += int64_t(frame.width()) * frame.height();
            if (outcome->frames.empty() || !TakeCost(message->pixels, decoded)) {
                ShowPlaceholder(index, placeholder);
                return;
            }
            m_objects.find(index)->second.cost = decoded;
        }
        const auto it = m_objects.find(index);
        it->second.tag.path = outcome->stored.path;
        if (it->second.tag.pictureIndex >= 0)
            m_pictureList[static_cast<size_t>(it->second.tag.pictureIndex)]->path = outcome->stored.path;
        // A stored picture that does not decode shows nothing in its box.
        Delivered(index, std::move(outcome->frames));
    };
    if (!platform::RunPictureJobLater(this, queued, work, done))
        return ReceivedResult::NotShown;
    int placed = -1;
    InsertWaiting(cursor, box, L"", record, &placed);
    if (costed) {
        Take(message->pixels, cost);
        m_objects[placed].cost = cost;
    }
    return ReceivedResult::Placed;
}

void CPictureObjects::ShowPlaceholder(int insertionIndex, const QString& text)
{
    const auto it = m_objects.find(insertionIndex);
    if (it == m_objects.end() || !IsWaiting(it->second))
        return;
    it->second.waiting = QSize();
    it->second.placeholder = text;
    Q_EMIT PictureArrived(insertionIndex, true);
}

bool CPictureObjects::TakeCost(platform::PictureBudget& message, int64_t cost)
{
    if (cost < 0)
        return true;
    if (!Fits(message, cost))
        return false;
    Take(message, cost);
    return true;
}

int64_t CPictureObjects::HeldPixels() { return g_heldPixels; }

void CPictureObjects::Delivered(int insertionIndex, std::vector<QImage> frames)
{
    const auto it = m_objects.find(insertionIndex);
    if (it == m_objects.end())
        return;
    const QSize placed = SizeOf(it->second);
    const int64_t pixels = PixelsOf(frames);
    if (!Arrive(insertionIndex, std::move(frames)))
        return;
    // What the header promised beyond what came out (a picture that did
    // not decode, an animation cut short) goes back to the budgets.
    Object& object = it->second;
    if (const int64_t unused = object.cost - pixels; unused > 0) {
        m_documentPixels.Give(unused);
        platform::ClientPictureBudget().Give(unused);
        m_clientTaken -= unused;
        object.cost = pixels;
    }
    object.held = pixels;
    m_held += pixels;
    g_heldPixels += pixels;
    Q_EMIT PictureArrived(insertionIndex, SizeOf(it->second) != placed);
}

bool CPictureObjects::Arrive(int insertionIndex, const QImage& image)
{
    const auto it = m_objects.find(insertionIndex);
    if (it == m_objects.end() || !IsWaiting(it->second))
        return false;
    it->second.still = image;
    it->second.waiting = image.isNull() ? QSize(0, 0) : QSize();
    return true;
}

bool CPictureObjects::Arrive(int insertionIndex, std::vector<QImage> frames)
{
    if (frames.size() <= 1)
        return Arrive(insertionIndex, frames.empty() ? QImage() : frames.front());
    const auto it = m_objects.find(insertionIndex);
    if (it == m_objects.end() || !IsWaiting(it->second))
        return false;
    it->second.still = frames.front();
    it->second.waiting = QSize();
    it->second.frames = std::move(frames);
    if (!m_frameTimer) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setInterval(kFrameStepMs);
        connect(m_frameTimer, &QTimer::timeout, this, &CPictureObjects::StepFrames);
    }
    m_frameTimer->start();
    return true;
}

void CPictureObjects::StepFrames()
{
    bool any = false;
    for (auto& [index, object] : m_objects) {
        if (object.frames.size() <= 1)
            continue;
        object.frame = (object.frame + 1) % object.frames.size();
        object.still = object.frames[object.frame];
        any = true;
    }
    if (!any) {
        m_frameTimer->stop();
        return;
    }
    Q_EMIT FramesStepped();
}

int CPictureObjects::Place(QTextCursor& cursor, Object object, const std::optional<richedit::PictureInfo>& record)
{
    const int index = m_nextInsertion++;
    object.tag.insertionIndex = index;
    if (record) {
        auto copy = std::make_unique<richedit::PictureInfo>(*record);
        copy->index = static_cast<int>(m_pictureList.size());
        object.tag.pictureIndex = copy->index;
        if (object.tag.path.empty())
            object.tag.path = copy->path;
        m_pictureList.push_back(std::move(copy));
    }
    m_objects.emplace(index, std::move(object));
    QTextCharFormat format;
    format.setObjectType(kObjectType);
    format.setProperty(kControlProperty, index);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    return index;
}

void CPictureObjects::Clear()
{
    for (auto& [index, object] : m_objects)
        if (object.control)
            object.control->Release();
    m_objects.clear();
    m_pictureList.clear();
    if (m_frameTimer)
        m_frameTimer->stop();
    // The pictures still to be decoded for the cleared text are not, and
    // what the shown ones cost is the document's and the client's again.
    platform::CancelPictureDecodes(this);
    m_documentPixels = platform::PictureBudget(platform::kWindowPicturePixels);
    platform::ClientPictureBudget().Give(m_clientTaken);
    m_clientTaken = 0;
    g_heldPixels -= m_held;
    m_held = 0;
}

int CPictureObjects::InsertionIndexOf(const QTextFormat& format)
{
    if (format.objectType() != kObjectType)
        return -1;
    const QVariant index = format.property(kControlProperty);
    return index.isValid() ? index.toInt() : -1;
}

const CPictureObjects::Object* CPictureObjects::ObjectOf(const QTextFormat& format) const
{
    const int index = InsertionIndexOf(format);
    return index < 0 ? nullptr : ObjectByInsertion(index);
}

const CPictureObjects::Object* CPictureObjects::ObjectByInsertion(int insertionIndex) const
{
    const auto it = m_objects.find(insertionIndex);
    return it == m_objects.end() ? nullptr : &it->second;
}

const richedit::PictureInfo* CPictureObjects::RecordOf(const Object& object) const
{
    const int at = object.tag.pictureIndex;
    if (at < 0 || static_cast<size_t>(at) >= m_pictureList.size())
        return nullptr;
    return m_pictureList[static_cast<size_t>(at)].get();
}

QSize CPictureObjects::SizeOf(const Object& object) const
{
    if (!object.placeholder.isEmpty())
        return QFontMetrics(QFont()).size(Qt::TextSingleLine, object.placeholder);
    if (!object.control)
        return object.still.isNull() && object.waiting.isValid() ? object.waiting : object.still.size();
    int32_t width = 0, height = 0;
    object.control->GetSize(&width, &height);
    return QSize(width, height);
}

QSizeF CPictureObjects::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const Object* object = ObjectOf(format);
    return object ? QSizeF(SizeOf(*object)) : QSizeF();
}

void CPictureObjects::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format)
{
    const Object* object = ObjectOf(format);
    if (!object)
        return;
    const QRect area = rect.toAlignedRect();
    if (object->control) {
        object->control->Draw(*painter, {area.left(), area.top(), area.right() + 1, area.bottom() + 1});
    } else if (!object->placeholder.isEmpty()) {
        painter->save();
        painter->setFont(QFont());
        painter->drawText(area, Qt::AlignCenter, object->placeholder);
        painter->restore();
    } else if (IsWaiting(*object)) {
        // A light box with a frame where the picture will be.
        painter->fillRect(area, QColor(0xf2, 0xf2, 0xf2));
        painter->setPen(QColor(0xd0, 0xd0, 0xd0));
        painter->drawRect(area.adjusted(0, 0, -1, -1));
    } else {
        painter->drawImage(area.topLeft(), object->still);
    }
}
