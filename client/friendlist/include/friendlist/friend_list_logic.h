// What the friend-list view decides, as plain functions and classes tested
// without a screen: the display order of rows, labels, icon places, heights
// and scroll steps, the single shown friend and the expand glyphs. The
// hover-card timing and the mail recipients are shared with the organisation
// views (contactview/contact_view.h).
#pragma once

#include "contactview/contact_view.h"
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

// The expand glyphs, row by row from the top: 'X' a pixel, '.' none.
// Expanded: 9 wide, 6 high, drawn from (x + 2, y + 2); collapsed: 6 wide,
// 9 high, from (x + 3, y).
extern const std::array<const char*, 6> kExpandedGlyph;
extern const std::array<const char*, 9> kCollapsedGlyph;
