#include "controls/date_controls.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QResizeEvent>
#include <QMouseEvent>

#include <cstdlib>

bool CalendarClickMemory::OnButtonUp(uint32_t now)
{
    if (m_last != kNone) {
        const auto difference = static_cast<int32_t>(now - m_last);
        // The distance as an unsigned value, so that INT32_MIN has one too.
        const uint32_t distance = difference < 0 ? 0u - static_cast<uint32_t>(difference)
                                                 : static_cast<uint32_t>(difference);
        if (distance < static_cast<uint32_t>(kDoubleClickMs))
            return true;
    }
    m_last = now;
    return false;
}

CalendarClickMemory& SharedCalendarClicks()
{
    static CalendarClickMemory memory;
    return memory;
}

CCalComboSel::CCalComboSel(QWidget* parent) : QComboBox(parent)
{
    // A click must not take the focus; Tab still may.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QComboBox::editTextChanged, this, [this] { fitText(); });
}

void CCalComboSel::fitText()
{
    QLineEdit* edit = lineEdit();
    if (!edit || m_fitting)
        return;
    m_fitting = true;
    QFont face = font();
    if (m_pixelSize <= 0)
        m_pixelSize = face.pixelSize() > 0 ? face.pixelSize() : QFontInfo(face).pixelSize();
    // The edit's own margins: its frame-less text rectangle keeps two
    // pixels on each side.
    const int room = edit->contentsRect().width() - edit->textMargins().left() - edit->textMargins().right() - 4;
    const QString text = edit->text();
    int size = m_pixelSize;
    face.setPixelSize(size);
    while (size > 8 && QFontMetrics(face).horizontalAdvance(text) > room)
        face.setPixelSize(--size);
    if (edit->font() != face)
        edit->setFont(face);
    // A text set from outside leaves the cursor at its end, which scrolls
    // the first digits out of sight in a narrow box.
    if (!edit->hasFocus())
        edit->setCursorPosition(0);
    m_fitting = false;
}

void CCalComboSel::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    fitText();
}

void CCalComboSel::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange && !m_fitting) {
        m_pixelSize = 0;
        fitText();
    }
}

void CCalComboSel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        platform::PostMessage(ParentWindow(this), WM_CALENDAR_OPEN, 0, 0);
        event->accept();
        return;
    }
    QComboBox::mousePressEvent(event);
}

CDateSelCalCtrl::CDateSelCalCtrl(QWidget* parent) : QCalendarWidget(parent)
{
    // A month calendar shows no week numbers unless asked to.
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    if (auto* view = findChild<QAbstractItemView*>()) {
        m_days = view->viewport();
        m_days->installEventFilter(this);
    }
}

void CDateSelCalCtrl::OnButtonUp()
{
    const auto now = static_cast<uint32_t>(static_cast<uint64_t>(clock->nowMs()));
    const platform::WindowHandle owner = ParentWindow(this);
    platform::PostMessage(owner, WM_CALENDAR_SELCHANGE, 0, 0);
    if (clicks->OnButtonUp(now)) {
        platform::PostMessage(owner, WM_CALENDAR_CHOSEN, 0, 0);
        hide();
    }
}

bool CDateSelCalCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_days && !m_relaying && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The grid handles the release first, so the selection already
        // reflects the click when the owner is told.
        m_relaying = true;
        QCoreApplication::sendEvent(watched, event);
        m_relaying = false;
        OnButtonUp();
        return true;
    }
    return QCalendarWidget::eventFilter(watched, event);
}
