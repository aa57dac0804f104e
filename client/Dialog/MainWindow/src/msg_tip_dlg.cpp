#include "mainwnd/msg_tip_dlg.h"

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
#include <atomic>

namespace {

std::atomic<int> g_hoveredRow{-1};

QFont TipFont()
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    return font;
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

} // namespace

// ---------------------------------------------------------------------------
// List

namespace mainwnd {

CMsgTipListBox::CMsgTipListBox(CMsgTipDlg& owner) : QWidget(&owner), m_owner(owner)
{
    setMouseTracking(true);
}

int CMsgTipListBox::HoveredRow() { return g_hoveredRow.load(); }
void CMsgTipListBox::ResetHoveredRow() { g_hoveredRow.store(-1); }

int CMsgTipListBox::RowAt(QPoint position) const
{
    if (position.y() < 0 || position.x() < 0 || position.x() >= width())
        return -1;
    const int row = position.y() / kRowHeight;
    return row < static_cast<int>(m_owner.RowData().size()) ? row : -1;
}

QRect CMsgTipListBox::IgnoreMarkRect(int row) const
{
    return QRect(width() - 20, row * kRowHeight + 5, 14, 14);
}

void CMsgTipListBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(TipFont());
    const auto& rows = m_owner.RowData();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const QRect row(0, i * kRowHeight, width(), kRowHeight);
        const bool hovered = i == HoveredRow();
        painter.fillRect(row, hovered ? QColor(0xCD, 0xE8, 0xFF) : QColor(255, 255, 255, 235));
        const QIcon icon = clientext::IconFromHandle(rows[size_t(i)].icon);
        if (!icon.isNull())
            icon.paint(&painter, QRect(4, row.top() + 4, 16, 16));
        painter.setPen(QColor(27, 79, 116));
        painter.drawText(row.adjusted(26, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft, Q(m_owner.RowText(i)));
        if (hovered) {
            // The ignore mark: drops this sender's tip without opening it.
            const QRect mark = IgnoreMarkRect(i);
            painter.setPen(QPen(QColor(0x9A, 0x9A, 0x9A), 1.5));
            painter.drawLine(mark.topLeft() + QPoint(3, 3), mark.bottomRight() - QPoint(3, 3));
            painter.drawLine(mark.topRight() + QPoint(-3, 3), mark.bottomLeft() + QPoint(3, -3));
        }
    }
}

void CMsgTipListBox::mouseMoveEvent(QMouseEvent* event)
{
    const int row = RowAt(event->position().toPoint());
    if (row != HoveredRow()) {
        g_hoveredRow.store(row);
        update();
    }
}

void CMsgTipListBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const int row = RowAt(at);
    if (row < 0)
        return;
    if (IgnoreMarkRect(row).contains(at)) {
        platform::SendMessage(m_owner.GetSafeHwnd(), WM_TIP_REMOVE_ROW, 0, row);
        return;
    }
    m_current = row;
    m_owner.OnSelectionChanged(row);
}

void CMsgTipListBox::leaveEvent(QEvent*)
{
    g_hoveredRow.store(-1);
    update();
    platform::PostMessage(m_owner.GetSafeHwnd(), WM_TIP_LIST_LEFT, 0, 0);
}

} // namespace mainwnd

// ---------------------------------------------------------------------------
// New-message tip

CMsgTipDlg::CMsgTipDlg()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_list(new mainwnd::CMsgTipListBox(*this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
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
    m_services.senderName = [](const std::wstring& sender) { return sender; };
    CreateWindowHandle();
}

CMsgTipDlg::~CMsgTipDlg()
{
    DeleteAllRows();
    DestroyWindowHandle();
}

IMMsgCacheMgr* CMsgTipDlg::Cache() const { return m_services.cache ? m_services.cache() : nullptr; }

std::wstring CMsgTipDlg::SenderName(const std::wstring& sender) const
{
    if (sender == kSysMessageSender)
        return L"系统消息";
    return m_services.senderName ? m_services.senderName(sender) : sender;
}

std::wstring CMsgTipDlg::RowText(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rowData.size()))
        return {};
    const std::wstring& sender = m_rowData[size_t(row)].sender;
    IMMsgCacheMgr* cache = Cache();
    const int32_t waiting = cache ? cache->GetUnreadCount(sender) : 0;
    return SenderName(sender) + L" (" + std::to_wstring(waiting) + L")";
}

void CMsgTipDlg::SetAnchor(int x, int y)
{
    m_anchorX = x;
    m_anchorY = y;
}

void CMsgTipDlg::DeleteAllRows()
{
    m_rowData.clear();
    mainwnd::CMsgTipListBox::ResetHoveredRow();
}

void CMsgTipDlg::FillRows(const std::vector<std::wstring>& senders)
{
    DeleteAllRows();
    IMMsgCacheMgr* cache = Cache();
    for (int i = 0; i < m_rows && i < static_cast<int>(senders.size()); ++i)
        m_rowData.push_back({senders[size_t(i)], cache ? cache->GetSenderIcon(senders[size_t(i)]) : 0});
    mainwnd::CMsgTipListBox::ResetHoveredRow();
    m_list->update();
}

int CMsgTipDlg::Prepare()
{
    IMMsgCacheMgr* cache = Cache();
    const std::vector<std::wstring> senders = cache ? cache->GetPendingSenders() : std::vector<std::wstring>();
    m_rows = std::min(static_cast<int>(senders.size()), tiplayout::kMaxRows);
    if (m_rows == 0)
        return 0;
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
        m_rowData.erase(m_rowData.begin() + index);
        mainwnd::CMsgTipListBox::ResetHoveredRow();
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
    const auto* source = static_cast<const CXmlDocument*>(node);
    if (!source)
        return;
    auto copy = std::make_unique<CXmlDocument>(source->GetXml());
    if (copy->Load() != 0)
        return;
    platform::PostRecord(GetSafeHwnd(), WM_TIP_STORED_NODE, 0, std::move(copy));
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
    m_ignoreRect = QRect(QPoint(client.left() + 4, client.bottom() - 20), QPoint(client.left() + linkWidth, client.bottom()));
    m_showAllRect = QRect(QPoint(client.right() - linkWidth, client.bottom() - 20), QPoint(client.right() - 4, client.bottom()));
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
        // The user is in the tip now: the tray's watcher stops.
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
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != m_list)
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
