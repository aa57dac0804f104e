// The recent-contacts page of the main window: CRecentList shows the people
// the user talked with last (64-pixel rows with avatar, name and status
// overlay) and CRecentTalkDlg keeps the list, its file URC.xml and the list
// box current as conversations arrive (5425) and friends move (5426).
// UI thread only.
#pragma once

#include "contactview/contact_view.h"
#include "directory/recent_talk.h"
#include "directory/user_store.h"
#include "platform/winmsg.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CSkinRes;

constexpr uint32_t WM_RECENT_TALK_ADD = 5425;      // sent: wParam the uid text, lParam the time (64 bits)
constexpr uint32_t WM_RECENT_TALK_REFRESH = 5426;  // sent: wParam the uid text
constexpr uint32_t WM_RECENT_SEND_FILE = 5502;     // to the list: send a file to the selected peer
constexpr uint32_t WM_RECENT_CONTEXT_MENU = 4936;  // to the main window: wParam 0, lParam 1
constexpr uint32_t WM_RECENT_HISTORY = 2112;       // to the main window: lParam the uid text
constexpr uint32_t WM_SHOW_SELECTED_CARD = 2098;   // posted to the main window
constexpr int kRecentRowHeight = 64;
inline constexpr wchar_t kBuiltInMailType[] = L"1124";

// The entry's label: the nickname, else the real name, else the uid.
std::wstring GetEntryLabel(const UserEntry& entry);

struct RecentListStyle {
    QColor background{255, 255, 255};
    QColor selectedFill{252, 236, 173};
    QColor hoverFill{210, 234, 246};
    QColor text{0, 0, 0};
    QFont font;                       // 微软雅黑 at 12 pixels
    QPixmap onlineAvatar, offlineAvatar;   // skin images 0 and 2
    QPixmap busy, away;               // skin images 8 and 10
    RecentListStyle();
    static RecentListStyle FromSkin(CSkinRes& skin);
};

// What the panel needs of the rest of the client; tests replace them.
// A painted list: each row is an Entry (the peer's uid and record), the
// record found by findUser and the chat opened by openChat.
struct RecentServices {
    // The peer's record: its first friend-list entry, else its directory entry.
    std::function<UserEntry*(const std::wstring&)> findUser;
    std::function<void(const std::wstring&)> openChat;   // pending messages handed over, then the chat window
    std::function<void(const std::wstring&)> sendFile;
    std::function<void(const std::wstring&)> openSms;
    std::function<void(const std::wstring&)> openMail;     // the built-in composer
    std::function<void(const std::wstring&)> openWebMail;
    std::function<std::wstring()> sendMailType;            // "sendmailtype"
};

class CRecentList : public QWidget, public platform::CWindowBase {
public:
    CRecentList(RecentServices& services, RecentListStyle style = {}, QWidget* parent = nullptr);
    ~CRecentList() override;

    void SetMainWindow(platform::WindowHandle window) { m_mainWindow = window; }
    void SetClock(const platform::Clock& clock) { m_hover.SetClock(clock); }

    // -1 when the peer has no record; else the new entry's index.
    int AddEntry(const std::wstring& uid, int index);
    int FindEntry(const std::wstring& uid) const;
    // Whether the uid has an entry, without a walk over the list.
    bool HasEntry(const std::wstring& uid) const { return m_uidCounts.count(uid) != 0; }
    void DeleteEntry(int index);
    void RemoveAll();
    UserEntry* GetSelectedEntry() const;
    int ItemFromPoint(QPoint point) const;
    int Count() const { return static_cast<int>(m_entries.size()); }
    int Selected() const { return m_selected; }
    // The entry shown at the top: the wheel and the keys scroll the list.
    int TopIndex() const { return m_first; }
    std::vector<std::wstring> Uids() const;
    void OnHoverTick(QPoint cursor);

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        UserEntry* user = nullptr;
        std::wstring uid;
        std::size_t hash = 0; // of uid: a walk for one uid compares whole uids only where it matches
    };
    QRect AvatarRect(int index) const;
    int RowTop(int index) const { return (index - m_first) * kRecentRowHeight; }
    // Entries wholly inside the list's height (at least one).
    int FullRows() const;
    void ScrollTo(int first);
    const QImage* Avatar(const std::wstring& name);

    RecentServices& m_services;
    RecentListStyle m_style;
    platform::WindowHandle m_mainWindow = 0;
    std::deque<Entry> m_entries; // newest first: most inserts are at the front
    // How many entries each uid has: a peer new to the list is told apart
    // without a walk over it.
    std::unordered_map<std::wstring, int> m_uidCounts;
    int m_selected = -1;
    int m_hovered = -1;
    int m_first = 0;
    FriendHoverLogic m_hover;
    QTimer m_hoverTimer;
    std::map<std::wstring, QImage> m_avatars;   // by path: the avatar store's pictures once decoded
};

class CRecentTalkDlg : public QWidget, public platform::CWindowBase {
public:
    explicit CRecentTalkDlg(RecentListStyle style = {}, QWidget* parent = nullptr);
    ~CRecentTalkDlg() override;

    RecentServices& services() { return m_services; }
    CRecentList& recentList() { return *m_list; }
    const CRecentTalkList& nodes() const { return m_nodes; }

    // At sign-in: reads URC.xml from the personal folder and shows every peer
    // but the signed-in account itself, in place of what the list showed.
    void LoadRecentList(const std::wstring& personalDir, const std::wstring& selfUid);
    int AddOrMoveRecent(const std::wstring& uid, int64_t time);
    void RemoveRecent(const std::wstring& uid);
    void SendSmsToSelected();
    void SendMailToSelected();
    void ShowHistoryOfSelected();
    void SetMainWindow(platform::WindowHandle window);

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // URC.xml is written whole at most once a second, not after every
    // change: a change starts the wait and those within it join the same
    // write (a burst of messages from many peers rewrote the whole file once
    // a message on this thread). The list is written at once when another
    // sign-in loads its own file, when the panel goes and at quit.
    void SaveLater();
    void SaveNow();

    RecentServices m_services;
    CRecentList* m_list;
    CRecentTalkList m_nodes;
    std::string m_path;
    QTimer* m_saveTimer;
    bool m_unsaved = false;
    platform::WindowHandle m_mainWindow = 0;
};
