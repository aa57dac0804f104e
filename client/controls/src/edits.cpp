/*
 * Draws and drives three kinds of line editor that report to their parent window by messages.
 * Small state classes decide what a mouse move, timer tick, click or text change means, and the
 * widgets feed them events and repaint when the answer asks for it. In the bordered edit a mouse
 * move lights the inner ring and starts a timer, which polls the cursor until it has left and then
 * puts the ring out. The search box makes its editor on the first click and paints hint,
 * background and clear mark itself. The page-number edit turns Enter into a command for the
 * parent.
 */
#include "controls/edits.h"

#include "controls/paint_manager.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

// True only on the change from cold to hot, so the caller starts the timer and repaints once, not
// on each move.
bool VisEditHover::OnMouseMove(bool hoverEffect)
{
    if (!hoverEffect || m_hot)
        return false;
    m_hot = true;
    return true;
}

// True tells the caller that the cursor has left and the timer must be stopped; while the cursor
// is inside, the timer keeps running.
bool VisEditHover::OnTimer(bool cursorInside)
{
    if (cursorInside)
        return false;
    m_hot = false;
    return true;
}

QRect SearchBoxState::ClearZone(QSize box)
{
    return QRect(box.width() - kClearZoneWidth, 0, kClearZoneWidth, box.height());
}

// Ten pixels are left free on the left and 23 on the right, where the clear mark is painted. A box
// of 200 x 23 gives x 10, y (23 - 13) / 2 = 5, width 167, height 13.
QRect SearchBoxState::EditorRect(QSize box)
{
    return QRect(10, (box.height() - 13) / 2, box.width() - 33, 13);
}

QRect SearchBoxState::ClearMarkSquare(QSize box)
{
    return QRect(box.width() - 18, 5, 13, 13);
}

QPoint SearchBoxState::CrossTopLeft(QSize box)
{
    return QPoint(box.width() - 17, (box.height() - 8) / 2);
}

// The left part of the box opens the editor whether or not it is already shown. The clear zone
// acts only when there is text and the editor is shown, so ClearText guarantees the caller an
// existing editor.
SearchBoxState::ClickAction SearchBoxState::OnClick(int x, QSize box, bool editorShown) const
{
    if (x < box.width() - kClearZoneWidth)
        return ClickAction::ShowEditor;
    if (m_hasText && editorShown)
        return ClickAction::ClearText;
    return ClickAction::None;
}

// The result says whether the clear mark appears or disappears, not whether the text changed:
// typing "a" gives true, going on to "ab" gives false, and emptying the box gives true again.
bool SearchBoxState::OnTextChanged(bool nowEmpty)
{
    if (m_hasText && nowEmpty) {
        m_hasText = false;
        return true;
    }
    if (!m_hasText) {
        // A change that leaves the box empty keeps the mark hidden: a clear
        // mark on an empty box would have nothing to clear.
        m_hasText = !nowEmpty;
        return m_hasText;
    }
    return false;
}

const EditStyle& DefaultEditStyle()
{
    static const EditStyle style;
    return style;
}

// ---- CVisEdit ----

CVisEdit::CVisEdit(QWidget* parent, const EditStyle& style) : QLineEdit(parent), m_style(style)
{
    setFrame(false);
    setContentsMargins(2, 2, 2, 2);
    // Without tracking, Qt reports moves only while a button is held, and the hover ring would not
    // light on a plain pass of the mouse.
    setMouseTracking(true);
    CreateWindowHandle();
}

CVisEdit::~CVisEdit()
{
    DestroyWindowHandle();
}

intptr_t CVisEdit::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    if (message == platform::WM_TIMER && wParam == kHoverTimer) {
        // The position is polled from the global cursor rather than taken from a leave event, and
        // mapped to this widget's coordinates for the test against its rectangle.
        const bool inside = rect().contains(mapFromGlobal(QCursor::pos()));
        if (m_hover.OnTimer(inside)) {
            platform::KillTimer(GetSafeHwnd(), kHoverTimer);
            update();
        }
    }
    return 0;
}

bool CVisEdit::event(QEvent* event)
{
    // Tab has to be caught here: QWidget::event uses it to move the focus before keyPressEvent
    // would see it. Returning true keeps the focus where it is and leaves the next step to the
    // parent.
    if (tabNotifiesParent && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            platform::SendMessage(ParentWindow(this), WM_CTRL_TAB_PRESSED, 0, 0);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CVisEdit::paintEvent(QPaintEvent* event)
{
    // The palette is set only when the colour differs, since setPalette schedules another repaint
    // and doing it on each paint would never settle.
    if (textColour.isValid() && palette().color(QPalette::Text) != textColour) {
        QPalette colours = palette();
        colours.setColor(QPalette::Text, textColour);
        setPalette(colours);
    }
    if (isEnabled()) {
        QLineEdit::paintEvent(event);
        // This painter is opened after the base class has finished with its own, so the rings lie
        // on top of the field.
        QPainter dc(this);
        PaintRings(dc);
        return;
    }
    QPainter dc(this);
    PaintDisabled(dc);
    PaintRings(dc);
}

void CVisEdit::PaintRings(QPainter& dc)
{
    const QRect outer = rect();
    if (leftLineStyle) {
        // A raised frame: light top and left, border-coloured bottom and right,
        // then the left edge in the border colour.
        dc.fillRect(QRect(outer.left(), outer.top(), outer.width(), 1), m_style.leftLineLight);
        dc.fillRect(QRect(outer.left(), outer.top(), 1, outer.height()), m_style.leftLineLight);
        if (borderColour.isValid()) {
            // The order matters at the corners and on the left edge, where the last border strip
            // covers the light one drawn before it. With no valid border colour the light left
            // edge stays.
            dc.fillRect(QRect(outer.left(), outer.bottom(), outer.width(), 1), borderColour);
            dc.fillRect(QRect(outer.right(), outer.top(), 1, outer.height()), borderColour);
            dc.fillRect(QRect(outer.left(), outer.top(), 1, outer.height()), borderColour);
        }
    } else if (borderColour.isValid()) {
        FrameRect(dc, outer, borderColour);
    }
    FrameRect(dc, outer.adjusted(1, 1, -1, -1),
              hoverEffect && m_hover.Hot() ? m_style.innerRingHot : m_style.innerRing);
}

void CVisEdit::PaintDisabled(QPainter& dc)
{
    dc.fillRect(rect(), Qt::white);
    if (text().isEmpty())
        return;
    QString shown = text();
    QRect area = contentsRect();
    // The disabled field is drawn by hand, so the password characters must be masked here: a text
    // of five characters becomes five mask characters.
    if (echoMode() == QLineEdit::Password || echoMode() == QLineEdit::PasswordEchoOnEdit) {
        const QChar mask(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this));
        shown = QString(text().size(), mask);
        area.translate(1, 1);
    }
    dc.setFont(parentWidget() ? parentWidget()->font() : font());
    dc.setPen(textColour.isValid() ? textColour : palette().color(QPalette::Active, QPalette::Text));
    dc.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CVisEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (m_hover.OnMouseMove(hoverEffect)) {
        platform::SetTimer(GetSafeHwnd(), kHoverTimer, m_style.hoverTimerMs);
        update();
    }
    QLineEdit::mouseMoveEvent(event);
}

void CVisEdit::focusOutEvent(QFocusEvent* event)
{
    if (hoverEffect || notifyParentOnFocusLoss) {
        platform::SendMessage(ParentWindow(this), ctl::WM_MOUSEMOVE, 0, 0);
        update();
    }
    QLineEdit::focusOutEvent(event);
}

// ---- CSearchEdit ----

CSearchEdit::CSearchEdit(QWidget* parent, const EditStyle& style) : QWidget(parent), m_style(style) {}

CSearchEdit::~CSearchEdit()
{
    if (m_edit) {
        // Filter and connections are cut before the editor is deleted, so that its last focus or
        // text events cannot call into a box that is being destroyed.
        m_edit->removeEventFilter(this);
        m_edit->disconnect(this);
        delete m_edit;
    }
}

QFont CSearchEdit::SearchFont() const
{
    QFont face = QApplication::font();
    face.setPixelSize(m_style.searchFontPixels);
    return face;
}

void CSearchEdit::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QSize box = size();
    dc.fillRect(rect(), m_style.searchField);
    if (background && !background->isNull()) {
        const int h = background->height();
        const int cap = m_style.capWidth, rightCap = m_style.rightCapWidth;
        // The pixmap holds a left cap, a middle piece of the same width and a right cap, side by
        // side. With capWidth 10, rightCapWidth 10 and a box 105 wide, middle pieces go at 10, 20
        // ... 90 and the right cap at 95, covering the overrun of the last piece. capWidth must be
        // positive, as it is the loop's step.
        dc.drawPixmap(0, 0, *background, 0, 0, cap, h);
        for (int x = cap; x < box.width() - rightCap; x += cap)
            dc.drawPixmap(x, 0, *background, cap, 0, cap, h);
        dc.drawPixmap(box.width() - rightCap, 0, *background, 2 * cap, 0, rightCap, h);
    }
    if (!m_edit || m_edit->isHidden()) {
        dc.setFont(SearchFont());
        dc.setPen(m_style.hintColour);
        dc.drawText(rect().adjusted(m_style.hintIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    m_style.hint);
    }
    if (m_state.HasText()) {
        dc.fillRect(SearchBoxState::ClearMarkSquare(box), m_style.searchField);
        const QPoint cross = SearchBoxState::CrossTopLeft(box);
        PaintManager().DrawGlyph(dc, cross.x(), cross.y(), GetGlyph(GLYPH_BOLD_CROSS), m_style.crossColour);
    }
}

void CSearchEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool editorShown = m_edit && !m_edit->isHidden();
        switch (m_state.OnClick(event->position().toPoint().x(), size(), editorShown)) {
        case SearchBoxState::ClickAction::ShowEditor:
            // The editor is made once and afterwards only hidden and shown, so its text, filter
            // and connection last from one opening to the next.
            if (!m_edit) {
                m_edit = new QLineEdit(this);
                m_edit->setFrame(false);
                m_edit->setFont(SearchFont());
                m_edit->setGeometry(SearchBoxState::EditorRect(size()));
                m_edit->installEventFilter(this);
                connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) { OnTextChanged(text); });
            }
            update();
            m_edit->show();
            m_edit->setFocus(Qt::MouseFocusReason);
            break;
        case SearchBoxState::ClickAction::ClearText:
            // clear() emits textChanged at once when there was text, so OnTextChanged has already
            // told the parent by the time the state is reset below.
            m_edit->clear();
            m_edit->setFocus(Qt::MouseFocusReason);
            m_state.Cleared();
            update();
            break;
        case SearchBoxState::ClickAction::None:
            break;
        }
    }
    QWidget::mousePressEvent(event);
}

void CSearchEdit::OnTextChanged(const QString& text)
{
    // The repaint depends on the clear mark, but the parent is told of each change of the text.
    if (m_state.OnTextChanged(text.isEmpty()))
        update();
    platform::SendMessage(ParentWindow(this), WM_SEARCH_TEXT_CHANGED, 0, 0);
}

bool CSearchEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::FocusOut &&
        m_state.OnEditorFocusLost(!m_edit->isHidden())) {
        m_edit->hide();
        update();
    }
    // The focus event is only watched, not consumed, so the editor still does its own focus
    // handling.
    return QWidget::eventFilter(watched, event);
}

void CSearchEdit::resizeEvent(QResizeEvent* event)
{
    // The width follows the same rule as EditorRect: the box less 33 pixels.
    if (m_edit)
        m_edit->resize(width() - 33, 13);
    QWidget::resizeEvent(event);
}

// ---- CPageNumEdit ----

CPageNumEdit::CPageNumEdit(QWidget* parent, const EditStyle& style) : QLineEdit(parent), m_style(style) {}

void CPageNumEdit::SetPageText(const QString& text)
{
    QFont face(m_style.pageFontFace);
    face.setPixelSize(m_style.pageFontPixels);
    setFont(face);
    setText(text);
}

void CPageNumEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        selectAll();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The command identifier travels in the low word of wParam. QLineEdit does not see this
        // key, so its returnPressed signal is not emitted.
        platform::SendMessage(ParentWindow(this), ctl::WM_COMMAND, ctl::MakeWParam(ID_PAGE_NUMBER_ENTER, 0), 0);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
