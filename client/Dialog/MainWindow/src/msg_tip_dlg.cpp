#include "mainwnd/msg_tip_dlg.h"

#include "qt_text.h"

#include "common/xml_document.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "skinres/skin_icons.h"
#include "skinres/skin_res.h"
#include "trayext/varn.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QFont TipFont()
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    return font;
}

using main_text::Q;

} // namespace

// ---------------------------------------------------------------------------
// New-message tip

CMsgTipDlg::CMsgTipDlg()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_list(new CMsgTipListBox(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    m_list->setObjectName(QStringLiteral("list6579"));
    m_list->source = this;
    // A plain list box: no frame, no scroll bars; the rows past the fifth
    // stay below its bottom edge.
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The tip never takes the keyboard: a list that gained focus would make
    // its first row current, and that selection would open the sender.
    m_list->setFocusPolicy(Qt::NoFocus);
    // A row the user selects opens its sender. Handled after the list's own
    // click processing, since opening refills the list.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_filling || row < 0 || row >= static_cast<int>(m_rowData.size()))
            return;
        const std::wstring sender = m_rowData[size_t(row)].sender;
        QMetaObject::invokeMethod(this, [this, row, sender] {
            if (row < static_cast<int>(m_rowData.size()) && m_rowData[size_t(row)].sender == sender)
                OnSelectionChanged(row);
        }, Qt::QueuedConnection);
    });
    resize(kWidth, tiplayout::WindowHeight(0));
    m_services.workArea = [this] {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        return TipRect{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    };
    m_services.screenHeight = [this] {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->geometry().height() : 768;
    };
    CreateWindowHandle();
}

CMsgTipDlg::~CMsgTipDlg()
{
    DeleteAllRows();
    // The list goes before the rest of the window, so that nothing it emits
    // on its way out reaches a tip being taken apart.
    delete m_list;
    m_list = nullptr;
    DestroyWindowHandle();
}

IMMsgCacheMgr* CMsgTipDlg::Cache() const { return m_services.cache ? m_services.cache() : nullptr; }

std::optional<QString> CMsgTipDlg::FindName(const QString& id) const
{
    // Every waiting sender gets a text: one in neither the friend list nor
    // the directory (a stranger) is named by the id, like a named contact
    // without a name, rather than shown as an empty row.
    return m_services.senderName ? Q(m_services.senderName(id.toStdWString())) : QString();
}

int CMsgTipDlg::UnreadCount(const QString& id) const
{
    IMMsgCacheMgr* cache = Cache();
    return cache ? cache->GetUnreadCount(id.toStdWString()) : 0;
}

std::wstring CMsgTipDlg::RowText(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rowData.size()))
        return {};
    return NoticeText(Q(m_rowData[size_t(row)].sender), *this).toStdWString();
}

void CMsgTipDlg::SetAnchor(int x, int y)
{
    m_anchorX = x;
    m_anchorY = y;
}

void CMsgTipDlg::DeleteAllRows()
{
    m_filling = true;
    m_list->clear();
    m_filling = false;
    m_rowData.clear();
    // Rows going or coming reset the list's hot row.
    SharedNoticeHotState() = NoticeHotState{};
}

void CMsgTipDlg::FillRows(const std::vector<std::wstring>& senders)
{
    DeleteAllRows();
    IMMsgCacheMgr* cache = Cache();
    m_filling = true;
    for (int i = 0; i < m_rows && i < static_cast<int>(senders.size()); ++i) {
        const MsgTipRow row{senders[size_t(i)], cache ? cache->GetSenderIcon(senders[size_t(i)]) : 0};
        m_rowData.push_back(row);
        m_list->AddNotice(Q(row.sender), clientext::IconFromHandle(row.icon));
    }
    m_filling = false;
    SharedNoticeHotState() = NoticeHotState{};
    m_list->viewport()->update();
}

int CMsgTipDlg::Prepare()
{
    IMMsgCacheMgr* cache = Cache();
    const std::vector<std::wstring> senders =
        cache ? cache->GetPendingSenders(tiplayout::kMaxRows) : std::vector<std::wstring>();
    m_rows = std::min(static_cast<int>(senders.size()), tiplayout::kMaxRows);
    if (m_rows == 0)
        return 0;
    m_list->mainWindow = m_services.mainWindow;
    FillRows(senders);
    Layout();
    return 1;
}

void CMsgTipDlg::Layout()
{
    m_rows = std::min(m_rows, tiplayout::kMaxRows);
    const int height = tiplayout::WindowHeight(m_rows);
    const int width = this->width();
    const TipRect placed = tiplayout::Place(m_services.workArea(), m_services.screenHeight(), m_anchorX, m_anchorY,
                                            width, height);
    setGeometry(placed.left, placed.top, width, height);
    raise();
    // The list: one pixel in from the left, two from the right, its bottom
    // 24 pixels above the window's.
    const int listBottom = height - tiplayout::kRowHeight;
    m_list->setGeometry(1, listBottom - m_rows * tiplayout::kRowHeight, width - 3, m_rows * tiplayout::kRowHeight);
    m_list->update();
    QBitmap mask(width, height);
    mask.fill(Qt::color0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(Qt::color1);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRect(0, 0, width, height), 5, 5);
    }
    setMask(mask);
}

void CMsgTipDlg::RemoveRow(int index)
{
    IMMsgCacheMgr* cache = Cache();
    if (!m_rowData.empty() && index >= 0 && index < static_cast<int>(m_rowData.size())) {
        const std::wstring sender = m_rowData[size_t(index)].sender;
        m_filling = true;
        delete m_list->takeItem(index);
        m_filling = false;
        m_rowData.erase(m_rowData.begin() + index);
        SharedNoticeHotState() = NoticeHotState{};
        if (cache)
            cache->RemoveSender(sender, true);
    }
    const std::vector<std::wstring> senders = cache ? cache->GetPendingSenders() : std::vector<std::wstring>();
    m_rows = static_cast<int>(senders.size());
    if (m_rows > 0) {
        FillRows(senders);
        Layout();
        repaint();
    } else {
        hide();
    }
}

void CMsgTipDlg::Refresh()
{
    if (!isVisible())
        return;
    IMMsgCacheMgr* cache = Cache();
    const std::vector<std::wstring> senders =
        cache ? cache->GetPendingSenders(tiplayout::kMaxRows) : std::vector<std::wstring>();
    const int rows = std::min(static_cast<int>(senders.size()), tiplayout::kMaxRows);
    if (rows == 0) {
        m_rows = 0;
        DeleteAllRows();
        hide();
        return;
    }
    // The same senders in the same order: only the counts, names or icons
    // moved, and the rows stay as they are, with the row under the pointer.
    // (A friend's avatar icon is made anew with each message.)
    const bool sameRows = static_cast<int>(m_rowData.size()) == rows &&
                          std::equal(m_rowData.begin(), m_rowData.end(), senders.begin(),
                                     [](const MsgTipRow& row, const std::wstring& sender) { return row.sender == sender; });
    if (sameRows) {
        for (int i = 0; i < rows; ++i) {
            MsgTipRow& row = m_rowData[size_t(i)];
            const IconHandle icon = cache->GetSenderIcon(row.sender);
            if (icon != row.icon) {
                row.icon = icon;
                m_list->item(i)->setData(Qt::DecorationRole, clientext::IconFromHandle(icon));
            }
        }
        m_list->RefreshNotices();
        return;
    }
    m_rows = rows;
    FillRows(senders);
    Layout();
    update();
}

void CMsgTipDlg::OnSelectionChanged(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rowData.size()))
        return;
    if (IMMsgCacheMgr* cache = Cache())
        cache->OpenSender(m_rowData[size_t(row)].sender);
    RemoveRow(row);
}

void CMsgTipDlg::OnNode(void* node)
{
    auto* source = static_cast<CXmlDocument*>(node);
    if (!source)
        return;
    // Parsed here, on the thread that received it: the windows' thread gets
    // the record alone, whatever the size of the message, and never reads
    // or decodes its body.
    ParseStoredNode(*source, Cache(), m_services.dispatcher ? m_services.dispatcher() : nullptr);
}

void CMsgTipDlg::OnStoredNode(std::unique_ptr<CXmlDocument> document)
{
    if (!document)
        return;
    HandStoredNode(*document, Cache(), m_services.dispatcher ? m_services.dispatcher() : nullptr);
}

intptr_t CMsgTipDlg::WindowProc(uint32_t message, uintptr_t, intptr_t lParam)
{
    switch (message) {
    case WM_TIP_REMOVE_ROW:
        RemoveRow(static_cast<int>(lParam));
        return 0;
    case WM_TIP_LIST_LEFT:
        if (!m_tracking)
            hide();
        return 0;
    case WM_TIP_STORED_NODE:
        OnStoredNode(std::unique_ptr<CXmlDocument>(reinterpret_cast<CXmlDocument*>(lParam)));
        return 0;
    default:
        return 0;
    }
}

void CMsgTipDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The current skin background, repeated.
    if (CSkinRes* resources = GetAppSkinRes()) {
        const QPixmap background = resources->GetBitmap(resources->GetBackgroundName(resources->GetCurrentSkin()));
        if (!background.isNull())
            painter.drawTiledPixmap(rect(), background);
        else
            painter.fillRect(rect(), QColor(0x3D, 0x7C, 0xC9));
    } else {
        painter.fillRect(rect(), QColor(0x3D, 0x7C, 0xC9));
    }
    // The title and the links stand on a darker band, so that their white
    // text reads on the light backgrounds as well.
    const QColor band(27, 79, 116, 170);
    painter.fillRect(QRect(0, 0, width(), tiplayout::kRowHeight), band);
    painter.fillRect(QRect(0, height() - tiplayout::kRowHeight, width(), tiplayout::kRowHeight), band);
    painter.setFont(TipFont());
    const QRect client = rect();
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(client.left() + 4, client.top() + 4), QPoint(client.right(), client.top() + 24)),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("您有新消息"));
    const int linkWidth = painter.fontMetrics().averageCharWidth() * 8;
    // The link areas take the client area's width and height as their far
    // edges and, as a window rectangle does, exclude their right and bottom
    // edges.
    const int right = client.left() + client.width();
    const int bottom = client.top() + client.height();
    m_ignoreRect = QRect(QPoint(client.left() + 4, bottom - 20), QPoint(client.left() + linkWidth - 1, bottom - 1));
    m_showAllRect = QRect(QPoint(right - linkWidth, bottom - 20), QPoint(right - 4 - 1, bottom - 1));
    painter.setPen(m_insideIgnore ? QColor(0, 0, 255) : QColor(Qt::white));
    painter.drawText(m_ignoreRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("忽略消息"));
    painter.setPen(m_insideShowAll ? QColor(0, 0, 255) : QColor(Qt::white));
    painter.drawText(m_showAllRect, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("全部显示"));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

void CMsgTipDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_tracking) {
        // The user is in the tip now: the tray's watcher stops. (No trace
        // is written here: nothing on this system reads a debugger's output,
        // and a log line per visit says nothing the log needs.)
        m_tracking = true;
        if (m_services.mainWindow)
            platform::KillTimer(m_services.mainWindow, kTrayTipTimer);
    }
    const QPoint at = event->position().toPoint();
    const bool inIgnore = m_ignoreRect.contains(at);
    const bool inShowAll = m_showAllRect.contains(at);
    if (inIgnore != m_insideIgnore || inShowAll != m_insideShowAll) {
        m_insideIgnore = inIgnore;
        m_insideShowAll = inShowAll;
        update();
    }
}

void CMsgTipDlg::leaveEvent(QEvent*)
{
    m_tracking = false;
    m_insideIgnore = m_insideShowAll = false;
    // Onto its own list (its rows are drawn in the list's viewport) the tip stays.
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != m_list && !m_list->isAncestorOf(under))
        hide();
}

void CMsgTipDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    IMMsgCacheMgr* cache = Cache();
    if (m_ignoreRect.contains(at)) {
        if (cache)
            cache->IgnoreAll();
        hide();
    } else if (m_showAllRect.contains(at)) {
        const std::vector<std::wstring> senders = cache ? cache->GetPendingSenders() : std::vector<std::wstring>();
        if (cache)
            for (const std::wstring& sender : senders)
                cache->OpenSender(sender);
        hide();
        DeleteAllRows();
        if (cache)
            cache->ClearAll();
    }
    QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// Notice tip

CNotifyTipDlg::CNotifyTipDlg(std::wstring text, QWidget* parent)
    : QDialog(parent), m_text(std::move(text)), m_label(new QLabel(this))
{
    // Template 434: 231 x 54 dialog units.
    setFixedSize(347, 88);
    m_icon = CreateIconFromBitmap(GetAppSkinRes() ? GetAppSkinRes()->GetImageName(40) : std::wstring());
    if (m_icon)
        setWindowIcon(clientext::IconFromHandle(m_icon));
    m_label->setObjectName(QStringLiteral("notice"));
    m_label->setGeometry(33, 15, 282, 29);
    m_label->setWordWrap(true);
    m_label->setText(Q(m_text));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(135, 50, 75, 23);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setWindowTitle(QStringLiteral("通知"));
}

CNotifyTipDlg::~CNotifyTipDlg()
{
    if (m_icon)
        DestroySkinIcon(m_icon);
}
