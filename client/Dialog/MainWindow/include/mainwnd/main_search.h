// The main window's search box and key filter: the friend search as the
// user types (timer 14, 400 ms after the last key), the organisation search
// on Enter, the search buttons of the front end, Enter on a single friend
// result opening the chat, Escape swallowed, Down into the results, the
// signature committed when its edit loses the focus, and the contact card
// placed beside the hovered row. Owned by the main window; UI thread only.
#pragma once

#include "mainwnd/main_window_rules.h"

#include <QObject>

#include <functional>
#include <string>

class COvikIMDlg;
class QKeyEvent;
class QWidget;
struct RosterItemData;
struct UserEntry;

class CMainSearch : public QObject {
public:
    // Places the (unpinned) card beside the main window, level with the
    // view's row at `itemTop`, inside the work area, and shows it.
    void PlaceCard(QWidget* view, int itemTop);
    // Fills the card for the entry and shows it beside the view's row at
    // `itemTop` (shown once, in its place); a null view: beside the main
    // window.
    void ShowCard(const UserEntry& entry, QWidget* view, int itemTop);
    explicit CMainSearch(COvikIMDlg& window, const platform::Clock& clock = platform::Clock::system());
    ~CMainSearch() override;

    // Edit notifications.
    void OnSearchChanged();
    void OnSearchFocusLost();
    // The signature edit lost the focus: it is committed as a click beside
    // it would (message 2066 with 0), unless the edit's own context menu
    // took the focus or a commit already disabled the edit.
    void OnSignatureFocusLost(Qt::FocusReason reason);
    void OnAccountChanged();

    // Timer 14's body: the window timer calls it, tests call it directly.
    void OnSearchTimer();
    void RunFriendSearch(bool now = false);
    void EndFriendSearch();
    void EndOrgSearch();
    void OpenSearchBox(bool open);
    void StartOrgSearch();
    // 1 when the only result's chat window was opened, else 0.
    int OpenOnlyResult();
    // Places the contact card beside the hovered row of the view of `kind`
    // ("friendlistitem" or "orgaitem"); the core has filled and shown it.
    void PlaceContactCard(const RosterItemData* row, const std::wstring& kind);
    // The card command on the recent page: the card of the panel's
    // selected entry, beside its row.
    void ShowRecentCard();
    // Asks for the online counts of the selected group (or of the selected
    // user's group) and recounts every group's users.
    void RefreshOrgCounts();
    // Collapses an organisation tree item and every item below it.
    void CollapseOrgItem(int item);
    // The key filter before the window's own processing: true consumes it.
    bool FilterKey(QWidget* target, QKeyEvent* key);

    // Set while the box is not in use (a docked window may slide away).
    bool SearchIdle() const { return m_idle; }
    const mainwnd::FriendSearchTiming& Timing() const { return m_timing; }
    void SetClock(const platform::Clock& clock) { m_timing.SetClock(clock); }
    // Opens a chat window for a uid; null when none could be had.
    std::function<void*(const std::wstring& uid)> openChat;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the key is the user's lock hot key (hk_lockmainwnd).
    bool IsLockHotKey(const QKeyEvent* key) const;
    void OpenLockPassword();
    void ShowSearchButtons(bool on);
    QWidget* FriendView() const;
    // The view of `kind` ("friendlistitem" or "orgaitem") whose row the
    // pointer is over, and that row's top in it; null without one.
    QWidget* HoveredRowView(const std::wstring& kind, int& itemTop) const;

    COvikIMDlg& m_window;
    mainwnd::FriendSearchTiming m_timing;
    bool m_idle = true;
};
