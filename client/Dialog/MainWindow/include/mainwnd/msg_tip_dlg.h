// The main window's two small tip windows.
//
// CMsgTipDlg, the new-message tip: the list that pops up beside the tray
// icon while messages wait unread, one row per waiting sender (five shown at
// most) under the title "您有新消息", with the links "忽略消息" (drop every
// tip) and "全部显示" (open every sender). A click on a row opens that
// sender. It also carries the bridge through which the unread index hands a
// stored stanza back to the message layer (OnNode, which parses it on the
// thread that received it; message 3024, a stanza posted to the window, is
// parsed on the window's own thread).
//
// CNotifyTipDlg, the notice tip: a one-line notice titled "通知".
//
// UI thread, except OnNode (the thread that received the stanza).
#pragma once

#include "common/tip_layout.h"
#include "controls/member_lists.h"
#include "msgflow/node_intake.h"
#include "platform/winmsg.h"

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMessage;
class CXmlDocument;
class IMMsgCacheMgr;
class QLabel;

using IconHandle = intptr_t;

constexpr uint32_t WM_TIP_REMOVE_ROW = 2024;   // lParam the row index
constexpr uint32_t WM_TIP_LIST_LEFT = 2025;    // the pointer left the list
constexpr uint32_t WM_TIP_STORED_NODE = 3024;  // lParam a CXmlDocument*, the receiver's
constexpr uintptr_t kTrayTipTimer = 15;        // the main window's tray-tip watcher

// The sender key of system messages in the unread index.
inline constexpr wchar_t kSysMessageSender[] = L"sysmessage";

// One row of the tip: the sender and the icon the unread index keeps for it
// (the index owns the icon).
struct MsgTipRow {
    std::wstring sender;
    IconHandle icon = 0;
};

// The tip's rows are the control library's notice list (CMsgTipListBox):
// the sender's icon, "name (count)" and a close cross that drops the
// sender's tip without opening it.
class CMsgTipDlg : public QWidget, public platform::CWindowBase, public INodeSubscriber, private INoticeSource {
public:
    // The window's width (the template's 132 dialog units).
    static constexpr int kWidth = 198;

    struct Services {
        // The unread index; null: Prepare finds nobody.
        std::function<IMMsgCacheMgr*()> cache;
        // The main window's message dispatcher; null: 3024 only frees the document.
        std::function<CMessage*()> dispatcher;
        // A sender's name in the friend list, else in the organisation
        // directory; empty when it has none or is in neither, and the row
        // then shows the sender's id up to its "@".
        std::function<std::wstring(const std::wstring&)> senderName;
        // The work area and the screen height (the taskbar-side test).
        std::function<TipRect()> workArea;
        std::function<int()> screenHeight;
        // The main window, whose tray-tip timer stops once the pointer is in the tip.
        platform::WindowHandle mainWindow = 0;
    };

    CMsgTipDlg();
    ~CMsgTipDlg() override;

    Services& services() { return m_services; }

    // Fills the rows from the pending senders and lays the window out: 1; 0
    // when nobody waits (the window stays as it is).
    int Prepare();
    // The row's sender leaves the unread index; the rest are listed again, or
    // the tip hides when none remains.
    void RemoveRow(int index);
    // While the tip shows, it follows the unread index: when the same
    // senders wait, the rows stay and show their new counts; otherwise the
    // senders waiting now are listed (five rows at most) and the window is
    // laid out again; the tip hides when none is left. Nothing happens while
    // it is hidden.
    void Refresh();
    // The unread index's node signal: the stanza is parsed on the calling
    // thread and its record posted to its window (ParseStoredNode). Any
    // thread but the windows' own, where a large body would hold them.
    void OnNode(void* node) override;
    // The pointer position over the tray icon when the tip was asked for.
    void SetAnchor(int x, int y);

    // ---- what the list, the tests and the tray handler read ----
    const std::vector<MsgTipRow>& RowData() const { return m_rowData; }
    int Rows() const { return m_rows; }
    QRect IgnoreLinkRect() const { return m_ignoreRect; }
    QRect ShowAllLinkRect() const { return m_showAllRect; }
    CMsgTipListBox* List() const { return m_list; }
    bool Tracking() const { return m_tracking; }
    // What row `row` shows: the sender's name and, in brackets, how many of
    // the sender's messages wait ("bob (3)"); empty past the rows.
    std::wstring RowText(int row) const;

    // The list's selection: opens the row's sender and removes the row.
    void OnSelectionChanged(int row);

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The list's names and counts.
    std::optional<QString> FindName(const QString& id) const override;
    int UnreadCount(const QString& id) const override;
    IMMsgCacheMgr* Cache() const;
    void FillRows(const std::vector<std::wstring>& senders);
    void DeleteAllRows();
    void Layout();
    void OnStoredNode(std::unique_ptr<CXmlDocument> document);

    Services m_services;
    CMsgTipListBox* m_list;
    std::vector<MsgTipRow> m_rowData;
    int m_rows = 0;
    int m_anchorX = 0;
    int m_anchorY = 0;
    bool m_tracking = false;
    QRect m_ignoreRect;
    QRect m_showAllRect;
    bool m_insideIgnore = false;
    bool m_insideShowAll = false;
    bool m_filling = false;   // rows being replaced: no selection is the user's
};

// The notice tip (template 434): the notice text, an OK button, caption "通知".
class CNotifyTipDlg : public QDialog {
public:
    explicit CNotifyTipDlg(std::wstring text, QWidget* parent = nullptr);
    ~CNotifyTipDlg() override;
    const std::wstring& Text() const { return m_text; }

private:
    std::wstring m_text;
    IconHandle m_icon = 0;
    QLabel* m_label;
};
