#include "proclaim/sms_dialogs.h"

#include "cards/card_cache.h"
#include "controls/buttons.h"
#include "controls/control_support.h"
#include "controls/edits.h"
#include "controls/panels.h"
#include "controls/window_placer.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "utility/user_set.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr size_t kKeptSends = 8;   // results kept for replies still on their way
const QColor kBackground(214, 223, 230);
const QColor kFrame(121, 143, 164);
const QColor kLabelText(68, 68, 68);

// Draws the result list as a report list with grid lines: each cell's right
// and bottom edge in the button-face colour. Rows are selected whole by the
// view itself. A hot item is underlined only where a click on it activates
// it, which this list never does, so nothing here is underlined.
class GridLineDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Button));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};
} // namespace

QPixmap SmsResultBall(bool ok)
{
    // The program's pictures 146 (queued) and 147 (failed); a picture that
    // cannot be read leaves its rows without one.
    return QPixmap(ProgramResourcePath(ok ? 146 : 147, "png"));
}

CSendPhoneMsgDlg::CSendPhoneMsgDlg(std::wstring receivers, SmsComposerContext context, QWidget* parent)
    : QDialog(parent), m_context(std::move(context))
{
    if (!m_context.userSet)
        m_context.userSet = CurrentUserSet;
    m_queue.Attach();
    CreateWindowHandle();
    setWindowTitle(QStringLiteral("发送手机短信"));
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    setFont(font);
    const FeatureDialogUnits dlu(font);
    setFixedSize(dlu(0, 0, 296, 225).size());

    receiversButton = new CMailTextButton(this);
    receiversButton->setText(QStringLiteral("接收者..."));
    receiversButton->textColour = kLabelText;
    receiversEdit = new CVisEdit(this);
    signatureEdit = new CVisEdit(this);
    countLabel = new CColorStatic(this);
    countLabel->framed = true;
    countLabel->textColour = kLabelText;
    contentEdit = new QPlainTextEdit(this);
    sendButton = new CMailTextButton(this);
    sendButton->setText(QStringLiteral("发送"));
    closeButton = new CMailTextButton(this);
    closeButton->setText(QStringLiteral("关闭"));
    for (CVisEdit* edit : {receiversEdit, signatureEdit}) {
        edit->borderColour = kFrame;
        edit->setMaxLength(static_cast<int>(kSmsFieldMax));
    }
    contentEdit->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 2px outset rgb(121, 143, 164); "
                                              "background: white; }"));
    // The template's places, in dialog units.
    auto* signatureLabel = new QLabel(QStringLiteral("签名："), this);
    receiversButton->setGeometry(dlu(6, 5, 46, 14));
    receiversEdit->setGeometry(dlu(57, 5, 234, 14));
    signatureLabel->setGeometry(dlu(21, 25, 25, 8));
    signatureEdit->setGeometry(dlu(57, 22, 232, 14));
    countLabel->setGeometry(dlu(13, 41, 278, 8));
    contentEdit->setGeometry(dlu(6, 53, 285, 150));
    sendButton->setGeometry(dlu(195, 204, 44, 14));
    closeButton->setGeometry(dlu(245, 204, 44, 14));

    receiversEdit->setText(QString::fromStdWString(receivers));
    if (const CUserSet* user = m_context.userSet())
        signatureEdit->setText(QString::fromStdWString(user->nickname));
    countLabel->SetText(QString::fromStdWString(SmsCountText(0)));

    connect(contentEdit, &QPlainTextEdit::textChanged, this, [this] { OnContentChanged(); });
    connect(receiversButton, &QAbstractButton::clicked, this, [this] { OnChooseReceivers(); });
    connect(sendButton, &QAbstractButton::clicked, this, [this] { OnSend(); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] { CloseComposer(); });
}

CSendPhoneMsgDlg::~CSendPhoneMsgDlg()
{
    m_handlers.dropAll();
    m_result.reset();
    DestroyWindowHandle();
}

void CSendPhoneMsgDlg::OnContentChanged()
{
    QString text = contentEdit->toPlainText();
    if (static_cast<size_t>(text.toStdWString().size()) > kSmsFieldMax) {
        const std::wstring cut = text.toStdWString().substr(0, kSmsFieldMax);
        const QSignalBlocker quiet(contentEdit);
        contentEdit->setPlainText(QString::fromStdWString(cut));
        contentEdit->moveCursor(QTextCursor::End);
        text = contentEdit->toPlainText();
    }
    countLabel->SetText(QString::fromStdWString(SmsCountText(text.toStdWString().size())));
    countLabel->update();
}

void CSendPhoneMsgDlg::OnChooseReceivers()
{
    auto input = std::make_unique<ReceiverPickerInput>();
    input->receiverText = receiversEdit->text().toStdWString();
    CDlgSelectReceiver picker(CDlgSelectReceiver::kPhoneMode, std::move(input),
                              m_context.directory ? m_context.directory() : nullptr, GetSafeHwnd(), this);
    picker.exec();   // OK sends 5026, which fills the receivers field
}

void CSendPhoneMsgDlg::OnSend()
{
    if (!m_context.userSet()) {
        ShowFeatureMessage(this, QString::fromWCharArray(sms_text::kCaption), QString::fromWCharArray(sms_text::kSendFailed));
        CloseComposer();
        return;
    }
    const std::wstring content = contentEdit->toPlainText().toStdWString();
    const std::wstring receivers = TrimReceivers(receiversEdit->text().toStdWString());
    const std::wstring signature = signatureEdit->text().toStdWString();
    if (receivers.empty()) {
        ShowFeatureMessage(this, QString::fromWCharArray(sms_text::kCaption), QString::fromWCharArray(sms_text::kNeedReceivers));
        return;
    }
    if (content.empty()) {
        ShowFeatureMessage(this, QString::fromWCharArray(sms_text::kCaption), QString::fromWCharArray(sms_text::kNeedContent));
        return;
    }

    const int send = ++m_lastSend;
    m_sends[send] = SmsSendResults();
    while (m_sends.size() > kKeptSends)
        m_sends.erase(m_sends.begin());

    for (const std::wstring& part : SplitSmsText(content)) {
        const int id = NextPacketId();
        const std::wstring stanza = GetPhoneMsgPack(signature, part, std::to_wstring(id), receivers);
        const int registered = RegMessageResult(
            id,
            [this, send](CXmlDocument& reply) {
                std::optional<std::vector<SmsResult>> rows = ReadSmsReply(reply);
                if (!rows)
                    return false;
                m_queue.Post([this, send, rows = std::move(*rows)] { OnReply(send, rows); });
                return true;
            },
            &m_handlers);
        if (registered != 0) {
            FeatureLog("SendPhoneMsgDlg", L"注册OnPhoneMsgResult失败");
            break;
        }
        if (SendPacket(stanza) == -1) {
            FeatureLog("SendPhoneMsgDlg", L"发送GetPhoneMsgPack失败");
            platform::UnReg_Message_Result(id);
            break;
        }
    }
}

void CSendPhoneMsgDlg::OnReply(int send, const std::vector<SmsResult>& rows)
{
    auto it = m_sends.find(send);
    if (it == m_sends.end())
        return;   // a send so old that its results were let go
    it->second.Merge(rows);
    m_result.reset();
    std::function<std::wstring(const std::wstring&)> mobileOf;
    if (m_context.userSet())
        mobileOf = [this](const std::wstring& uid) { return MobileOf(uid); };
    m_result = std::make_unique<CSendPhoneMsgResult>(GetSafeHwnd(), it->second, mobileOf);
    // Beside the composer, so the text just sent stays in sight; read at
    // once, it stands with the main window as a box does.
    windowplace::PlaceBeside(*m_result, this, windowplace::Standing::WithMainWindow);
    m_result->show();
    m_result->raise();
    m_result->activateWindow();
}

std::wstring CSendPhoneMsgDlg::MobileOf(const std::wstring& uid) const
{
    if (m_context.mobileOf)
        return m_context.mobileOf(uid);
    const CUserSet* user = m_context.userSet();
    if (!user)
        return {};
    const std::wstring path = BusinessCardCachePath(user->account);
    if (path.empty())
        return {};
    const std::optional<CardCacheEntry> entry = ReadCardCacheEntry(path, uid);
    return entry ? entry->mobphone : std::wstring();
}

intptr_t CSendPhoneMsgDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case WM_RECEIVERS_CHOSEN:
        if (wParam)
            receiversEdit->setText(QString::fromStdWString(*reinterpret_cast<const std::wstring*>(wParam)));
        return 0;
    case WM_SMS_COMPOSER_CLOSE:
        CloseComposer();
        return 0;
    default:
        return 0;
    }
}

void CSendPhoneMsgDlg::CloseComposer()
{
    // Replies still on their way are for a window that is gone.
    m_handlers.dropAll();
    hide();
}

void CSendPhoneMsgDlg::reject()
{
    CloseComposer();
}

void CSendPhoneMsgDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();   // Enter does nothing here
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSendPhoneMsgDlg::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), kBackground);
}

CSendPhoneMsgResult::CSendPhoneMsgResult(platform::WindowHandle owner, const SmsSendResults& results,
                                         const std::function<std::wstring(const std::wstring&)>& mobileOf)
    : QDialog(nullptr), m_owner(owner)
{
    setWindowTitle(QStringLiteral("发送结果"));
    resize(440, 240);   // both columns at their narrowest: 120 + 280 pixels
    auto* group = new QGroupBox(QStringLiteral("发送结果"), this);
    list = new QTreeWidget(group);
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("接受对象"), QStringLiteral("结果")});
    list->setRootIsDecorated(false);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setItemDelegate(new GridLineDelegate(list));
    list->setIconSize(QSize(16, 16));
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(list);
    backButton = new QPushButton(QStringLiteral("返回"), this);
    backButton->setDefault(true);
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    auto* top = new QVBoxLayout(this);
    top->addWidget(group, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(backButton);
    buttons->addWidget(closeButton);
    top->addLayout(buttons);

    const QIcon ok(SmsResultBall(true)), failed(SmsResultBall(false));
    // Rows in the order the replies named the receivers, first at the top:
    // the table keeps them in that order, and no other order means more.
    for (const SmsResult& row : results.Rows()) {
        const std::wstring mobile = !row.ok && mobileOf && !row.general ? mobileOf(row.receiver) : std::wstring();
        auto* item = new QTreeWidgetItem({QString::fromStdWString(row.receiver),
                                          QString::fromWCharArray(SmsStatusText(row, static_cast<bool>(mobileOf), mobile))});
        item->setIcon(0, row.ok ? ok : failed);
        // Whole, for an entry a narrow screen still cuts.
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
        list->addTopLevelItem(item);
    }
    FitColumns();

    connect(backButton, &QPushButton::clicked, this, [this] { close(); });
    connect(closeButton, &QPushButton::clicked, this, [this] {
        if (platform::IsWindow(m_owner))
            platform::PostMessage(m_owner, WM_SMS_COMPOSER_CLOSE, 0, 0);
        close();
    });
}

void CSendPhoneMsgResult::FitColumns()
{
    // Each column as wide as its widest entry, never narrower than it opens
    // (120 and 280 pixels): at those widths alone a receiver's mail address
    // or a long status text was cut, with nothing to read it whole by.
    constexpr int kNarrowest[] = {120, 280};
    QHeaderView* header = list->header();
    const QAbstractItemView* view = list;   // where the column's size hint is public
    int columns = 0;
    for (int column = 0; column < 2; ++column) {
        const int width = std::max({kNarrowest[column], view->sizeHintForColumn(column), header->sectionSizeHint(column)});
        header->resizeSection(column, width);
        columns += width;
    }
    // The window grows by what the columns need beyond the list's inside
    // (room kept for a vertical scroll bar), as far as its screen allows.
    // The layout sizes the list at once; the list's viewport only follows
    // once the window shows, so the list's own width is measured.
    layout()->activate();
    const int inside = list->width() - 2 * list->frameWidth();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    int wanted = width() + std::max(0, columns + scrollBar - inside);
    if (const QScreen* screen = this->screen()) {
        const QMargins frame = windowplace::FrameAllowance(*this);
        wanted = std::min(wanted, screen->availableGeometry().width() - frame.left() - frame.right());
    }
    if (wanted > width())
        resize(wanted, height());
}
