// What the friend-list view decides, as plain functions and classes tested
// without a screen: the display order of rows, labels, icon places, heights
// and scroll steps, the single shown friend, the expand glyphs, and the
// hover-card timing on an injectable clock.
#pragma once

#include "directory/user_store.h"
#include "platform/sync.h"

#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kGroupRowHeight = 24;
constexpr int kSmallRowHeight = 24;
constexpr int kAvatarRowHeight = 64;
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
// stable sort keeps their order.
int RosterOrder(const RosterItemData* a, const RosterItemData* b, int orderBy);
// Stable sort of one group's rows by RosterOrder.
void SortRosterItems(std::vector<RosterItemData*>& rows, int orderBy);

// "FRDViewLabel": 0 uid, 1 real name, 2 nickname (a missing or blank text
// gives the uid), other values an empty label; kNoSettings the uid.
std::wstring GetDisplayLabel(const UserEntry& entry, int viewLabel);

// The icon beside a row's label: 48 x 48 in avatar mode, else 16 x 16,
// 16 pixels left of the label and centred on its height.
QRect GetIconRect(const QRect& label, bool avatarMode);

// Rows as the view shows them.
struct FriendRowView {
    bool group = false;
    bool expanded = false;   // group rows
    int childCount = 0;      // group rows: user rows under it
};
// 24 per top-level row plus, per expanded group, 64 (avatar mode) or 24 per child.
int ContentHeight(const std::vector<FriendRowView>& topLevel, bool avatarMode);
// The scroll step: the first visible row's height; 0 without one.
int ScrollStep(const FriendRowView* firstVisible, bool avatarMode);

// 1 with the uid when every user row shows the same uid (empty when there is
// no user row), 0 when two differ.
int GetOnlyUser(const std::vector<std::vector<std::wstring>>& uidsByGroup, std::wstring& uid);

// Mail and SMS recipients of the friend and organisation views: the uids
// joined by ";", none after the last.
std::wstring MailRecipients(const std::vector<std::wstring>& uids);

// The expand glyphs, row by row from the top: 'X' a pixel, '.' none.
// Expanded: 9 wide, 6 high, drawn from (x + 2, y + 2); collapsed: 6 wide,
// 9 high, from (x + 3, y).
extern const std::array<const char*, 6> kExpandedGlyph;
extern const std::array<const char*, 9> kCollapsedGlyph;

// The hover highlight and the contact card's timing. The view reports mouse
// moves, leaves and timer ticks; the logic says whether to close or show
// the card. UI thread.
class FriendHoverLogic {
public:
    enum class Action { None, CloseCard, ShowCard };
    explicit FriendHoverLogic(const corvan::Clock& clock) : m_clock(&clock) {}
    void SetClock(const corvan::Clock& clock) { m_clock = &clock; }

    // Mouse over a user row (any key identifying the row). A new row closes
    // the card and becomes the hovered row; a move on the hovered row arms
    // the card's timer.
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
    // Rows that go away stop being hovered.
    void Forget(uintptr_t row)
    {
        if (m_hovered == row)
            MouseOverNothing();
    }

    uintptr_t hovered() const { return m_hovered; }
    bool armed() const { return m_armedAt >= 0; }

private:
    const corvan::Clock* m_clock;
    uintptr_t m_hovered = 0;
    QPoint m_last;
    int64_t m_armedAt = -1;
};
