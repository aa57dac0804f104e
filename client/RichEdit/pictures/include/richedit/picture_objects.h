// The pictures of the message view: each picture or face is an
// animated-image control (libPictel.so) placed in the text as an object of
// its own type; the document asks this handler for the object's size and to
// paint it, and the control draws its current frame.
#pragma once

#include <QObject>
#include <QTextObjectInterface>

#include <functional>
#include <string>
#include <vector>

class QTextCursor;
class QTextDocument;

namespace pictel {
class IImageAnimation;
}

// UI thread only. Holds one reference to every control in the document.
class CPictureObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kObjectType = QTextFormat::UserObject + 1;

    // `create` makes a control (null when the class is not available).
    explicit CPictureObjects(std::function<pictel::IImageAnimation*()> create, QObject* parent = nullptr);
    ~CPictureObjects() override;

    // Registers the handler with the document's layout.
    void Install(QTextDocument* document);
    // Loads the picture into a new control and places it at the cursor;
    // false (nothing placed) when no control can be made or the file does
    // not load.
    bool Insert(QTextCursor& cursor, const std::wstring& path);
    // Drops every control (the document is being cleared).
    void Clear();
    size_t Count() const { return m_controls.size(); }

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;

private:
    pictel::IImageAnimation* Control(const QTextFormat& format) const;

    std::function<pictel::IImageAnimation*()> m_create;
    std::vector<pictel::IImageAnimation*> m_controls;
};
