// Small controls of the contact dialogs: the etched separator line, the
// list of pictures with names, the picture preview, and the push button
// drawn as an underlined text link.
#pragma once

#include "controls/control_support.h"

#include <QAbstractButton>
#include <QImage>
#include <QListWidget>
#include <QWidget>

class QPainter;

// ---- Decisions (no screen needed) ----

// The row of the separator's dark line; the light line lies one below. Both
// show on a separator two pixels high.
int SeparatorLineRow(int top, int height);

// Where a picture list entry draws its picture and its name, and how far the
// selection colour reaches (from x 2 to the end of the name).
struct ListEntryLayout {
    QRect picture;
    QRect text;
    QRect selection;
};
ListEntryLayout LayoutListEntry(const QRect& item, int textWidth);

// The hyperlink button's text colour: grey when disabled (even hovered),
// red while hovered, else blue.
QColor HyperButtonTextColour(bool disabled, bool hover);

// ---- Widgets (UI thread) ----

struct PictureControlStyle {
    QColor separatorFace = QColor(240, 240, 240);
    QColor separatorShadow = QColor(160, 160, 160);
    QColor separatorLight = QColor(255, 255, 255);
    int listRowHeight = 38;
    QColor listSelection = QColor(49, 106, 197);
    QSize previewSize = QSize(100, 100);
};
const PictureControlStyle& DefaultPictureControlStyle();

// A horizontal etched line across the control.
class CSeparater : public QWidget {
public:
    explicit CSeparater(QWidget* parent = nullptr, const PictureControlStyle& style = DefaultPictureControlStyle())
        : QWidget(parent), m_style(style)
    {
    }

protected:
    virtual void Draw(QPainter& dc);
    void paintEvent(QPaintEvent* event) override;

private:
    const PictureControlStyle& m_style;
};

// Entries of a small picture and a name, 38 pixels high. The pictures are
// the owner's and must outlive their entries.
class CListBoxEx : public QListWidget {
public:
    explicit CListBoxEx(QWidget* parent = nullptr, const PictureControlStyle& style = DefaultPictureControlStyle());

    // Appends an entry; returns its row.
    int AddEntry(const QString& name, const QImage* picture);
    static const QImage* EntryPicture(const QListWidgetItem* item);

private:
    class Delegate;
    const PictureControlStyle& m_style;
};

// The preview of the chosen picture. Painting resamples the owner's picture
// itself to 100 x 100 (aspect ratio not kept) and shows it at the top left.
class CShowHeadStatic : public QWidget {
public:
    explicit CShowHeadStatic(QWidget* parent = nullptr, const PictureControlStyle& style = DefaultPictureControlStyle())
        : QWidget(parent), m_style(style)
    {
    }

    QImage* picture = nullptr;   // the owner's; may be null

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PictureControlStyle& m_style;
};

// A push button drawn as underlined link text on the colour of the window it
// sits on (sampled once at its first paint unless the owner gives one).
class CHyperButton : public QAbstractButton {
public:
    explicit CHyperButton(QWidget* parent = nullptr);

    bool hover = false;
    bool backgroundResolved = false;
    QColor backgroundColour;
    bool handCursor = false;        // the hand cursor while hovering
    bool backgroundGiven = false;   // the owner put its colour in backgroundColour

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ResolveBackground();
};
