// Edit-like controls: the bordered edit whose inner ring lights up under the
// mouse, the skinned contact search box with its hint and clear mark, and
// the history pager's page-number edit.
#pragma once

#include "controls/control_support.h"

#include <QFont>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

// ---- Decisions (no screen needed) ----

// The bordered edit's hover: a mouse move lights it and starts timer 1;
// each tick while the cursor is outside puts it out and stops the timer.
class VisEditHover {
public:
    // True when timer 1 must start (hover effect on and not yet hot).
    bool OnMouseMove(bool hoverEffect);
    // True when timer 1 must stop and the frame be repainted.
    bool OnTimer(bool cursorInside);
    bool Hot() const { return m_hot; }

private:
    bool m_hot = false;
};

// The search box: which text it shows, when its clear mark is shown, and
// what a click does. Geometry in the box's client coordinates.
class SearchBoxState {
public:
    enum class ClickAction { None, ShowEditor, ClearText };

    static constexpr int kClearZoneWidth = 23;
    static QRect ClearZone(QSize box);
    static QRect EditorRect(QSize box);            // the inner edit's place
    static QRect ClearMarkSquare(QSize box);       // white square behind the cross
    static QPoint CrossTopLeft(QSize box);

    // A left click (a double click is one more click) at x.
    ClickAction OnClick(int x, QSize box, bool editorShown) const;
    // The inner edit's text changed; true when the clear mark appears or
    // goes (repaint). The owner is told of every change either way.
    bool OnTextChanged(bool nowEmpty);
    // After ClearText: the mark goes.
    void Cleared() { m_hasText = false; }
    // The inner edit lost the focus: true when it must hide so the hint
    // shows again.
    bool OnEditorFocusLost(bool editorShown) const { return editorShown && !m_hasText; }
    bool HasText() const { return m_hasText; }

private:
    bool m_hasText = false;
};

// ---- Widgets (UI thread) ----

struct EditStyle {
    QColor innerRing = ColorRef(0xFFFFFF);
    QColor innerRingHot = ColorRef(255);
    QColor leftLineLight = ColorRef(0xFFFFFF);
    uint32_t hoverTimerMs = 50;
    // The search box.
    QColor searchField = ColorRef(0xFFFFFF);
    QColor hintColour = ColorRef(0x99A8AC);
    QColor crossColour = ColorRef(0xA8A8A8);
    QString hint = QStringLiteral("搜索联系人...");
    // The dialog font of the box's hint and inner edit: small enough for the
    // edit's 13 pixels.
    int searchFontPixels = 11;
    int hintIndent = 12;
    int capWidth = 5;
    int rightCapWidth = 18;
    // The page-number edit.
    QString pageFontFace = QStringLiteral("微软雅黑");
    int pageFontPixels = 12;
};
const EditStyle& DefaultEditStyle();

// A single-line edit in two drawn rings. A window of the message layer, for
// its hover timer. The owner sets the fields before showing it.
class CVisEdit : public QLineEdit, public platform::CWindowBase {
public:
    static constexpr uintptr_t kHoverTimer = 1;

    explicit CVisEdit(QWidget* parent = nullptr, const EditStyle& style = DefaultEditStyle());
    ~CVisEdit() override;

    QColor borderColour;              // outer ring; none drawn while invalid
    QColor textColour;                // invalid: the palette's own
    bool hoverEffect = false;         // the inner ring turns red under the mouse
    bool tabNotifiesParent = false;   // Tab sends WM_CTRL_TAB_PRESSED instead of moving the focus
    bool notifyParentOnFocusLoss = true;   // losing the focus sends the owner a mouse move (0, 0)
    bool leftLineStyle = false;

    bool IsHot() const { return m_hover.Hot(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void PaintRings(QPainter& dc);
    void PaintDisabled(QPainter& dc);

    const EditStyle& m_style;
    VisEditHover m_hover;
};

// The skinned contact search box: a background strip, the grey hint while
// empty, an inner edit made on the first click and a clear mark; a Qt widget
// rather than a window of the class "SEARCHEDIT". Sends
// WM_SEARCH_TEXT_CHANGED to its owner on every change of the text.
class CSearchEdit : public QWidget {
public:
    explicit CSearchEdit(QWidget* parent = nullptr, const EditStyle& style = DefaultEditStyle());
    // The inner edit goes first, unwatched, so that its last focus change
    // finds no half-destroyed box.
    ~CSearchEdit() override;

    // 28 x 23: a 5-pixel left cap, a 5-pixel middle tile, an 18-pixel right
    // cap. The owner's; without one the box is a white field.
    const QPixmap* background = nullptr;

    // The inner edit (id 1 of the desktop version), or null before the first
    // click.
    QLineEdit* InnerEdit() const { return m_edit; }
    QString SearchText() const { return m_edit ? m_edit->text() : QString(); }
    bool HasText() const { return m_state.HasText(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnTextChanged(const QString& text);
    QFont SearchFont() const;

    const EditStyle& m_style;
    QLineEdit* m_edit = nullptr;
    SearchBoxState m_state;
};

// The history pager's page number: Enter sends WM_COMMAND 5001 to the owner
// (and never reaches a dialog's default button); Ctrl+A selects all.
class CPageNumEdit : public QLineEdit {
public:
    explicit CPageNumEdit(QWidget* parent = nullptr, const EditStyle& style = DefaultEditStyle());

    // The text in 12-pixel "微软雅黑".
    void SetPageText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    const EditStyle& m_style;
};
