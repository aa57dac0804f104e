/*
 * Shows a small frameless box during a send and turns it from a waiting text into a success
 * picture or a failure text. ShowSuccess and ShowFailure record the result and reveal the buttons,
 * and paintEvent picks what to draw from m_succeeded and m_code. OK closes the composer through
 * the callback given at construction, while the continue button sends the composer a message and
 * then removes the box.
 */
#include "mail/send_mail_tip.h"

#include "controls/control_support.h"
#include "mail/mail_files.h"

#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

// The leading space is the text's left margin, as paintEvent draws from the very edge.
const QString kWaiting = QStringLiteral(" 正在发送邮件，请稍候...");

// The success picture: a green tick and "邮件发送成功", 160 x 20. Drawn
// here rather than shipped as a picture file: the build's picture scripts
// draw shapes only and have no font, and these words need one with their
// characters; drawn at run time they take the font the desktop gives the
// rest of the program's Chinese text, at the picture's size and place.
void PaintSuccess(QPainter& dc, const QRect& box, const QFont& font)
{
    // Centred on the middle of the band: one 36 pixels high starting at 0 has its centre at 17, so
    // the picture starts at 7.
    const QRect area(box.left() + 6, box.center().y() - 10, 160, 20);
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x2E, 0x9E, 0x3A), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    dc.setPen(pen);
    QPainterPath tick;
    tick.moveTo(area.left() + 3, area.top() + 10);
    tick.lineTo(area.left() + 8, area.top() + 16);
    tick.lineTo(area.left() + 17, area.top() + 4);
    dc.drawPath(tick);
    QFont bold = font;
    bold.setBold(true);
    dc.setFont(bold);
    dc.setPen(QColor(0x1F, 0x7A, 0x2B));
    dc.drawText(area.adjusted(24, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("邮件发送成功"));
    dc.restore();
}

} // namespace

CSendMailTip::CSendMailTip(QWidget* parent, platform::WindowHandle composer, std::function<void()> closeComposer)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_composer(composer),
      m_closeComposer(std::move(closeComposer))
{
    // 207 x 45 dialog units.
    setFixedSize(310, 68);
    // Qt does not clear the background with this set, so paintEvent must fill the whole box.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(QFont(QStringLiteral("宋体"), 9));
    continueButton = new QPushButton(QStringLiteral("继续写信"), this);
    continueButton->setGeometry(140, 40, 75, 22);
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setGeometry(225, 40, 75, 22);
    continueButton->hide();
    okButton->hide();
    // Push buttons in a QDialog are auto-default, and Enter would press them without this.
    continueButton->setAutoDefault(false);
    okButton->setAutoDefault(false);
    connect(okButton, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(continueButton, &QPushButton::clicked, this, [this] { OnContinue(); });
    m_timer = startTimer(500);
}

CSendMailTip::~CSendMailTip() { StopTimer(); }

void CSendMailTip::StopTimer()
{
    // Zero marks a stopped timer, so the destructor can call this again after a result was shown.
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void CSendMailTip::timerEvent(QTimerEvent*) {}

void CSendMailTip::ShowSuccess()
{
    StopTimer();
    m_finished = true;
    m_succeeded = true;
    okButton->show();
    update();
}

// The code must not be 0, which paintEvent takes to mean that the send is still running.
void CSendMailTip::ShowFailure(int code)
{
    StopTimer();
    m_finished = true;
    m_code = code;
    okButton->show();
    continueButton->show();
    update();
}

void CSendMailTip::OnOK()
{
    if (m_closeComposer)
        m_closeComposer();
}

void CSendMailTip::OnContinue()
{
    // The composer must drop its pointer and enable its controls before this box goes away.
    platform::SendMessage(m_composer, WM_MAIL_CONTINUE, 0, 0);
    hide();
    deleteLater();
}

void CSendMailTip::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QRect box = rect();
    dc.setPen(QPen(ColorRef(0xEDCEA9), 1));
    dc.setBrush(ColorRef(0xE1FFFF));
    dc.drawRect(box.adjusted(0, 0, -1, -1));
    dc.setFont(font());
    dc.setPen(Qt::black);
    // Once the buttons show, the text keeps to the top 36 pixels, clear of the button row at 40.
    const QRect textBand(box.left(), box.top(), box.width(), okButton->isVisible() ? 36 : box.height());
    if (m_succeeded) {
        PaintSuccess(dc, textBand, font());
        return;
    }
    if (m_code != 0) {
        dc.drawText(textBand, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QString::fromStdWString(SendTipText(m_code)));
        return;
    }
    dc.drawText(textBand, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, kWaiting);
}

void CSendMailTip::keyPressEvent(QKeyEvent* event)
{
    // Escape is swallowed too, because QDialog would hide the box and leave the composer disabled
    // with no button to go on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
