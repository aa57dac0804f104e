// What the contact views (the friend list, the organisation tree, the
// recent-contacts page) share: the display order of users, the hover-card
// messages and timing, the mail recipients of a selection, and opening a
// user's chat window.
#pragma once

#include "directory/user_store.h"
#include "platform/sync.h"

#include <QPoint>
#include <QRect>

#include <cstdint>
#include <string>
#include <vector>

// Messages a contact view sends to the main window about its hover card.
constexpr uint32_t WM_SHOW_HOVER_CARD = 58;   // wParam the hovered RosterItemData, lParam the view's kind text
constexpr uint32_t WM_HIDE_HOVER_CARD = 59;
constexpr int kHoverCardDelayMs = 1000;

// The option values the order and the labels follow ("FRDOrderBY",
// "FRDViewLabel"); kNoSettings when there is no settings object.
constexpr int kNoSettings = -1;

// The display compare: negative when `a` comes first. Groups by pos (0 when
// equal), groups before users, online users before offline ones, then by
// uid (order 0), real name (1) or nickname (2), case-insensitively, a
// missing text first; any other order 1. Never 0 for two users.
int CompareRosterItems(const RosterItemData* a, const RosterItemData* b, int orderBy);
// The same order with ties (equal texts, an unknown order option) as 0, so a
// stable sort keeps their order. The views sort with this one: a compare
// that never answers 0 gives a sort no consistent order to follow.
int RosterOrder(const RosterItemData* a, const RosterItemData* b, int orderBy);
// Stable sort of one group's rows by RosterOrder.
void SortRosterItems(std::vector<RosterItemData*>& rows, int orderBy);

// Mail and SMS recipients of the friend and organisation views: the uids
// joined by ";", none after the last.
std::wstring MailRecipients(const std::vector<std::wstring>& uids);

// The hover highlight and the contact card's timing. The view reports mouse
// moves, leaves and timer ticks; the logic says whether to close or show
// the card. UI thread.
class FriendHoverLogic {
public:
    enum class Action { None, CloseCard, ShowCard };
    explicit FriendHoverLogic(const platform::Clock& clock) : m_clock(&clock) {}
    void SetClock(const platform::Clock& clock) { m_clock = &clock; }

    // Mouse over a user row (any key identifying the row). Every move arms
    // the card's timer; a new row also closes the card and becomes the
    // hovered row.
    Action MouseOverUser(uintptr_t row, QPoint position);
    // A group row closes the card; the highlighted user row stays.
    Action MouseOverGroup() { return Action::CloseCard; }
    // Over no row: the highlight goes (the card stays).
    void MouseOverNothing() { m_hovered = 0; m_armedAt = -1; }
    // Leaving the control: timer off, highlight gone; CloseCard when a row was hovered.
    Action MouseLeave();
    // The window's timer: ShowCard once the timer ran its delay with the
    // cursor exactly where the last move left it, on the hovered row's icon.
    Action Tick(QPoint cursor, const QRect& hoveredIcon);
    // A window opened from the view (a chat by a double click, a composer
    // from the row's menu): the card's timer is off, so no card comes up
    // over the new window until the pointer moves again; CloseCard when a
    // row was hovered, as its open card would lie over the window as well.
    Action WindowOpened()
    {
        m_armedAt = -1;
        return m_hovered ? Action::CloseCard : Action::None;
    }
    // Rows that go away stop being hovered.
    void Forget(uintptr_t row)
    {
        if (m_hovered == row)
            MouseOverNothing();
    }

    uintptr_t hovered() const { return m_hovered; }
    bool armed() const { return m_armedAt >= 0; }

private:
    const platform::Clock* m_clock;
    uintptr_t m_hovered = 0;
    QPoint m_last;
    int64_t m_armedAt = -1;
};

// Opens the chat window of a uid: the one in use, else one handed out by the
// application's dialog manager; restored, raised, its input box focused and
// its show state 1. Null without a uid, dialog manager or chat window class.
void* OpenChatDialog(const std::wstring& uid);
