#include "mainwnd/about_dlg.h"

#include "controls/window_placer.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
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

CSpecialEdit::CSpecialEdit(QWidget* parent) : QLineEdit(parent) {}

void CSpecialEdit::SetHintEnabled(bool enabled)
{
    m_hintEnabled = enabled;
    // The hint is the box's tooltip: it shows after the desktop's usual
    // tooltip delay where the pointer rests and goes when it leaves.
    setToolTip(enabled ? QString::fromWCharArray(kSearchHint) : QString());
}
