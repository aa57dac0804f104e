#include "mainwnd/about_dlg.h"

#include "controls/window_placer.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于 OvikIM"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral("skin/logo.png")).pixmap(48, 48));
    if (icon->pixmap().isNull())
        icon->setPixmap(windowIcon().pixmap(48, 48));
    m_version = new QLabel(QString::fromWCharArray(kAboutVersionLine), this);
    m_version->setObjectName(QStringLiteral("30000"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(m_version, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 14);
    layout->addLayout(row);
    layout->addSpacing(12);
    layout->addWidget(buttons);
    setFixedSize(320, 140);
}

int CAboutDlg::OnInitDialog()
{
    if (!m_text.empty())
        m_version->setText(QString::fromStdWString(m_text));
    return 1;
}

int CAboutDlg::DoModal()
{
    OnInitDialog();
    windowplace::PlaceBox(*this);
    return exec() == QDialog::Accepted ? 1 : 2;
}

CSpecialEdit::CSpecialEdit(QWidget* parent) : QLineEdit(parent), m_hover(new QTimer(this))
{
    // Moves without a button pressed are what the hint follows.
    setMouseTracking(true);
    m_hover->setSingleShot(true);
    m_hover->setInterval(kHintHoverMs);
    connect(m_hover, &QTimer::timeout, this, [this] { ShowHint(); });
}

void CSpecialEdit::SetHintEnabled(bool enabled)
{
    m_hintEnabled = enabled;
    if (!enabled)
        m_hover->stop();
    // Also the box's tooltip, so that the desktop's own tooltip request and
    // a screen reader find the same text.
    setToolTip(enabled ? QString::fromWCharArray(kSearchHint) : QString());
}

bool CSpecialEdit::HintPending() const { return m_hover->isActive(); }

void CSpecialEdit::mouseMoveEvent(QMouseEvent* event)
{
    // The first move on the box asks for the hover report; the pointer must
    // then rest for the hover time (a move restarts the wait). Once it has
    // shown, the hint waits for the pointer to leave and come back.
    if (m_hintEnabled && !m_tracking) {
        m_tracking = true;
        m_hover->start();
    } else if (m_hintEnabled && m_hover->isActive()) {
        m_hover->start();
    }
    QLineEdit::mouseMoveEvent(event);
}

void CSpecialEdit::leaveEvent(QEvent* event)
{
    m_hover->stop();
    if (QToolTip::isVisible() && QToolTip::text() == QString::fromWCharArray(kSearchHint))
        QToolTip::hideText();
    m_tracking = false;
    QLineEdit::leaveEvent(event);
}

void CSpecialEdit::ShowHint()
{
    if (!m_hintEnabled || !isVisible())
        return;
    QToolTip::showText(QCursor::pos(), QString::fromWCharArray(kSearchHint), this);
}
