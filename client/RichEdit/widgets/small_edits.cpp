/*
 * Small widgets and helpers around the rich edit: an address check, two edits that show text
 * without a caret, drag-and-drop forwarding and a painted tooltip. Drag events of a registered
 * widget become messages to a window, whose answer accepts or refuses the drag. The tooltip
 * watches its controls through an event filter and shows one shared hint window, remembering which
 * control it stands for. Both filters act only on widgets given to them first, by Register and
 * AddTool.
 */
#include "richedit/small_edits.h"

#include "platform/process.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QUrl>

namespace {

// Twips to the document's pixels at the logical 96 dots per inch.
qreal TwipsToPixels(int twips) { return twips * 96.0 / 1440.0; }

} // namespace

// Accepts http and https with a host, and mailto with something after it. Text without a scheme is
// refused, as are other schemes such as file.
bool IsWebOrMailAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto address has no host part; the mailbox is the path.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// ---- CMultilineEdit ----------------------------------------------------------------

CMultilineEdit::CMultilineEdit(QWidget* parent) : QTextEdit(parent)
{
    // Hides the caret.
    setCursorWidth(0);
    viewport()->setCursor(Qt::ArrowCursor);
}

// Replaces the whole text. The block format goes onto the empty first paragraph before the text is
// inserted, because the paragraphs made by its line breaks take their format from that one. The 60
// twips above a paragraph are 4 pixels, the 250 of line height about 16.7.
void CMultilineEdit::SetFormattedText(const std::wstring& text)
{
    clear();
    QTextCharFormat character;
    character.setFontFamilies({QStringLiteral("微软雅黑")});
    character.setFontPointSize(9);
    character.setFontWeight(QFont::Normal);
    QTextBlockFormat paragraph;
    paragraph.setTopMargin(TwipsToPixels(60));
    paragraph.setLineHeight(TwipsToPixels(250), QTextBlockFormat::MinimumHeight);
    QTextCursor cursor(document());
    cursor.setBlockFormat(paragraph);
    cursor.setBlockCharFormat(character);
    cursor.insertText(QString::fromStdWString(text), character);
    // A long text may leave the view further down; it is shown from its start.
    verticalScrollBar()->setValue(0);
    // The arrow stays, also over text.
    viewport()->setCursor(Qt::ArrowCursor);
}

// ---- COleDropDragEx -----------------------------------------------------------------

namespace nsCtrlWnd {
namespace {

uint32_t KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    uint32_t state = 0;
    if (buttons & Qt::LeftButton)
        state |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        state |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        state |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        state |= MK_CONTROL;
    if (modifiers & Qt::AltModifier)
        state |= MK_ALT;
    return state;
}

// Any other Qt action, including IgnoreAction, becomes no effect.
uint32_t ToEffect(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction: return DROPEFFECT_COPY;
    case Qt::MoveAction: return DROPEFFECT_MOVE;
    case Qt::LinkAction: return DROPEFFECT_LINK;
    default: return DROPEFFECT_NONE;
    }
}

// The window's answer as the action to take; none refuses the drag.
void Answer(QDropEvent* event, intptr_t effect)
{
    // When the answer holds several effects the first of copy, move and link wins: copy together
    // with move is a copy.
    Qt::DropAction action = Qt::IgnoreAction;
    if (effect & DROPEFFECT_COPY)
        action = Qt::CopyAction;
    else if (effect & DROPEFFECT_MOVE)
        action = Qt::MoveAction;
    else if (effect & DROPEFFECT_LINK)
        action = Qt::LinkAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The action is set before the event is accepted, so that the drag source learns the window's
    // choice and not the action it proposed.
    event->setDropAction(action);
    event->accept();
}

} // namespace

// Binds to one widget at a time: the filter leaves the old widget first, and a null widget only
// unbinds. Without a window the widget accepts drops but keeps its own handling, as no filter is
// installed.
void COleDropDragEx::Register(QWidget* widget, platform::WindowHandle window)
{
    if (m_widget)
        m_widget->removeEventFilter(this);
    m_widget = widget;
    m_window = window;
    if (!widget)
        return;
    widget->setAcceptDrops(true);
    if (window)
        widget->installEventFilter(this);
}

// The info lives on this stack frame, so the receiving window may use the pointer only while it
// handles the message. The answer is an effect for Answer; without a window it is 0, which refuses
// the drag.
intptr_t COleDropDragEx::OnDragEnter(const QMimeData* data, uint32_t keyState, QPoint point)
{
    CDropDragInfo info{data, keyState, point, 0};
    return m_window ? platform::SendMessage(m_window, kMsgDragEnter, reinterpret_cast<uintptr_t>(&info), 0) : 0;
}

intptr_t COleDropDragEx::OnDragOver(const QMimeData* data, uint32_t keyState, QPoint point)
{
    CDropDragInfo info{data, keyState, point, 0};
    return m_window ? platform::SendMessage(m_window, kMsgDragOver, reinterpret_cast<uintptr_t>(&info), 0) : 0;
}

// Sends no key state, but the effect the drag has settled on.
intptr_t COleDropDragEx::OnDrop(const QMimeData* data, QPoint point, uint32_t dropEffect)
{
    CDropDragInfo info{data, 0, point, dropEffect};
    return m_window ? platform::SendMessage(m_window, kMsgDrop, reinterpret_cast<uintptr_t>(&info), 0) : 0;
}

void COleDropDragEx::OnDragLeave()
{
    if (m_window)
        platform::SendMessage(m_window, kMsgDragLeave, 0, 0);
}

// A handled event returns true, which keeps the widget's own drag handling from running as well.
bool COleDropDragEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget || !m_window)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        Answer(drag, OnDragEnter(drag->mimeData(), KeyState(drag->buttons(), drag->modifiers()),
                                 drag->position().toPoint()));
        return true;
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        Answer(drag, OnDragOver(drag->mimeData(), KeyState(drag->buttons(), drag->modifiers()),
                                drag->position().toPoint()));
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Any answer but zero takes the drop with the proposed action; its bits are not read as an
        // effect, unlike those for enter and move.
        if (OnDrop(drop->mimeData(), drop->position().toPoint(), ToEffect(drop->dropAction())))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    case QEvent::DragLeave:
        OnDragLeave();
        return true;
    default:
        return false;
    }
}

} // namespace nsCtrlWnd

// ---- CExtRichEdit ---------------------------------------------------------------------

CExtRichEdit::CExtRichEdit(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    // The opener is a stored function, and mousePressEvent opens nothing when it is empty.
    m_openUrl = [](const std::string& url) { return platform::OpenUrl(url); };
}

void CExtRichEdit::mousePressEvent(QMouseEvent* event)
{
    // Not passed on: no caret, no selection.
    event->accept();
    // Other buttons are swallowed too, since the event has been accepted by now.
    if (event->button() != Qt::LeftButton)
        return;
    // Only a web or mail address is opened (an empty one opens nothing):
    // the address comes from the space server, and any other text would be
    // handed to whatever program claims it.
    const QString address = QString::fromStdWString(m_address).trimmed();
    if (IsWebOrMailAddress(address) && m_openUrl)
        m_openUrl(address.toStdString());
}

// ---- Tooltips ----------------------------------------------------------------------------

// The hint's own window: a frameless tooltip window that paints the
// gradient, a one-pixel frame and the text.
class CHintTooltip::Window : public QWidget {
public:
    explicit Window(const HintTooltipStyle& style)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_style(style)
    {
        // Showing the hint must not take activation from the window the user works in, and the
        // mouse passes through it to what lies beneath.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("hintTooltip"));
        QFont font(QStringLiteral("微软雅黑"));
        font.setPixelSize(12);
        setFont(font);
    }
    // Wraps the text to the widest line allowed and fits the window around it. With a maxWidth of
    // 200 and a padding of 6 the text gets 188; if it then takes 100 x 30, the window becomes 112
    // x 42. The 10000 is only ample height to measure in.
    void SetText(const QString& text)
    {
        m_text = text;
        setAccessibleName(text);
        const QFontMetrics metrics(font());
        const int inner = m_style.maxWidth - 2 * m_style.padding;
        const QRect bounds = metrics.boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, m_text);
        resize(bounds.width() + 2 * m_style.padding, bounds.height() + 2 * m_style.padding);
        update();
    }
    const QString& Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0.0, m_style.top);
        gradient.setColorAt(0.5, m_style.middle);
        gradient.setColorAt(1.0, m_style.bottom);
        painter.fillRect(rect(), gradient);
        painter.setPen(m_style.border);
        // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it
        // is shrunk by one to stay within the window.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(m_style.text);
        // Must use the same padding and wrapping as SetText, or the text would no longer fit the
        // size worked out there.
        painter.drawText(rect().adjusted(m_style.padding, m_style.padding, -m_style.padding, -m_style.padding),
                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
    }

private:
    // A reference, not a copy: the style handed over must outlive the window.
    const HintTooltipStyle& m_style;
    QString m_text;
};

CHintTooltip::CHintTooltip(QObject* parent, const HintTooltipStyle& style) : QObject(parent), m_style(style) {}

// Controls destroyed earlier have already left m_tools, so each one met here still exists.
CHintTooltip::~CHintTooltip()
{
    for (const auto& [control, hint] : m_tools)
        control->removeEventFilter(this);
}

// Adding a control again only replaces its text, which keeps it to one entry and one connection. A
// hint already on screen keeps the old text until it is next shown.
void CHintTooltip::AddTool(QWidget* control, const std::wstring& hint)
{
    if (!control)
        return;
    for (auto& [known, text] : m_tools)
        if (known == control) {
            text = QString::fromStdWString(hint);
            return;
        }
    m_tools.emplace_back(control, QString::fromStdWString(hint));
    control->installEventFilter(this);
    // The control is already being torn down when this runs, so its pointer is only compared.
    // Passing `this` as the context ends the connection together with the tooltip.
    connect(control, &QObject::destroyed, this, [this, control] {
        std::erase_if(m_tools, [control](const auto& tool) { return tool.first == control; });
        if (m_shownFor == control)
            HideHint();
    });
}

// An unknown control and one with an empty hint give the same answer, and ShowHint shows nothing
// for either.
QString CHintTooltip::HintOf(const QWidget* control) const
{
    for (const auto& [known, text] : m_tools)
        if (known == control)
            return text;
    return {};
}

QWidget* CHintTooltip::HintWindow() const { return m_window.get(); }

void CHintTooltip::ShowHint(QWidget* control, const QPoint& globalPos)
{
    const QString hint = HintOf(control);
    if (hint.isEmpty())
        return;
    // Made at the first hint and reused for every control after that.
    if (!m_window)
        m_window = std::make_unique<Window>(m_style);
    m_window->SetText(hint);
    // Below and right of the pointer, as the platform's tooltips stand.
    m_window->move(globalPos + QPoint(2, 20));
    m_window->show();
    m_window->raise();
    m_shownFor = control;
}

void CHintTooltip::HideHint()
{
    if (m_window)
        m_window->hide();
    m_shownFor = nullptr;
}

// The tooltip request is consumed even when there is no hint, so Qt's own tooltip does not appear
// instead. The events that hide a hint are passed on, as the control still needs them.
bool CHintTooltip::eventFilter(QObject* watched, QEvent* event)
{
    auto* control = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::ToolTip:
        // The platform's tooltip request after the pointer rested: this
        // window's hint takes its place.
        ShowHint(control, static_cast<QHelpEvent*>(event)->globalPos());
        return true;
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::FocusOut:
        // A late event from one control must not hide the hint already shown for another.
        if (m_shownFor == control)
            HideHint();
        return false;
    default:
        return false;
    }
}

void AddControlTooltip(QWidget* control, CHintTooltip* tooltip, const std::wstring& hint)
{
    // Does nothing when either pointer is null.
    if (control && tooltip)
        tooltip->AddTool(control, hint);
}

