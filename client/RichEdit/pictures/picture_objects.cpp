#include "richedit/picture_objects.h"

#include "imagectl/image_animation.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kControlProperty = QTextFormat::UserProperty + 1;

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
    if (path.empty() || !m_create)
        return false;
    pictel::IImageAnimation* control = m_create();
    if (!control)
        return false;
    if (!m_controls.empty())
        control->SetPreOrder(static_cast<int32_t>(m_controls.size()));
    if (control->LoadPictel(path) != pictel::S_OK) {
        control->Release();
        return false;
    }
    m_controls.push_back(control);
    QTextCharFormat format;
    format.setObjectType(kObjectType);
    format.setProperty(kControlProperty, static_cast<qulonglong>(m_controls.size() - 1));
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    control->DoPlay();
    return true;
}

void CPictureObjects::Clear()
{
    for (pictel::IImageAnimation* control : m_controls)
        control->Release();
    m_controls.clear();
}

pictel::IImageAnimation* CPictureObjects::Control(const QTextFormat& format) const
{
    const QVariant index = format.property(kControlProperty);
    if (!index.isValid())
        return nullptr;
    const qulonglong at = index.toULongLong();
    return at < m_controls.size() ? m_controls[at] : nullptr;
}

QSizeF CPictureObjects::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    pictel::IImageAnimation* control = Control(format);
    if (!control)
        return {};
    int32_t width = 0, height = 0;
    control->GetSize(&width, &height);
    return QSizeF(width, height);
}

void CPictureObjects::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format)
{
    pictel::IImageAnimation* control = Control(format);
    if (!control)
        return;
    const QRect area = rect.toAlignedRect();
    control->Draw(*painter, {area.left(), area.top(), area.right() + 1, area.bottom() + 1});
}
