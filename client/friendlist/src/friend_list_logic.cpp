#include "friendlist/friend_list_logic.h"

#include <algorithm>
#include <cwctype>

namespace {

// Case-insensitive three-way compare of two texts (simple case folding).
int CompareNoCase(const std::wstring& a, const std::wstring& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t x = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t y = std::towlower(static_cast<wint_t>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A text option: an entry without the text first; two without by uid.
int CompareText(const UserEntry& a, const UserEntry& b, const std::wstring UserEntry::*field)
{
    const bool hasA = !(a.*field).empty(), hasB = !(b.*field).empty();
    if (!hasA && !hasB)
        return CompareNoCase(a.uid, b.uid);
    if (hasA != hasB)
        return hasA ? 1 : -1;
    return CompareNoCase(a.*field, b.*field);
}

// The rules shared by both compares; `unknownOrder` is what an order option
// outside 0-2 gives.
int Compare(const RosterItemData* a, const RosterItemData* b, int orderBy, int unknownOrder, int missing)
{
    if (!a || !b)
        return missing;
    const bool groupA = a->flags & RosterItemData::kGroup, groupB = b->flags & RosterItemData::kGroup;
    if (groupA && groupB) {
        const int pa = a->group ? a->group->pos : 0, pb = b->group ? b->group->pos : 0;
        return pa == pb ? 0 : (pa < pb ? -1 : 1);
    }
    if (groupA != groupB)
        return groupA ? -1 : 1;
    if (!a->user || !b->user)
        return missing;
    const bool onA = a->user->status.load() != kStatusOffline, onB = b->user->status.load() != kStatusOffline;
    if (onA != onB)
        return onA ? -1 : 1;
    switch (orderBy) {
    case kNoSettings:
    case 0: return CompareNoCase(a->user->uid, b->user->uid);
    case 1: return CompareText(*a->user, *b->user, &UserEntry::realName);
    case 2: return CompareText(*a->user, *b->user, &UserEntry::nickname);
    default: return unknownOrder;
    }
}

} // namespace

int CompareRosterItems(const RosterItemData* a, const RosterItemData* b, int orderBy)
{
    const int result = Compare(a, b, orderBy, 1, -1);
    const bool users = a && b && (a->flags & RosterItemData::kUser) && (b->flags & RosterItemData::kUser);
    // Two users never compare equal: a text tie reads as "a first".
    if (users)
        return result > 0 ? 1 : -1;
    return result;
}

int RosterOrder(const RosterItemData* a, const RosterItemData* b, int orderBy)
{
    return Compare(a, b, orderBy, 0, 0);
}

void SortRosterItems(std::vector<RosterItemData*>& rows, int orderBy)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [orderBy](const RosterItemData* a, const RosterItemData* b) { return RosterOrder(a, b, orderBy) < 0; });
}

std::wstring GetDisplayLabel(const UserEntry& entry, int viewLabel)
{
    auto blank = [](const std::wstring& text) {
        return std::all_of(text.begin(), text.end(), [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)); });
    };
    switch (viewLabel) {
    case kNoSettings:
    case 0: return entry.uid;
    case 1: return blank(entry.realName) ? entry.uid : entry.realName;
    case 2: return blank(entry.nickname) ? entry.uid : entry.nickname;
    default: return {};
    }
}

QRect GetIconRect(const QRect& label, bool avatarMode)
{
    const int size = avatarMode ? 48 : 16;
    const int top = label.top() + (label.height() - size) / 2;
    return QRect(label.left() - 16, top, size, size);
}

int ContentHeight(const std::vector<FriendRowView>& topLevel, bool avatarMode)
{
    int height = 0;
    for (const FriendRowView& row : topLevel) {
        height += kGroupRowHeight;
        if (row.group && row.expanded)
            height += row.childCount * (avatarMode ? kAvatarRowHeight : kSmallRowHeight);
    }
    return height;
}

int ScrollStep(const FriendRowView* firstVisible, bool avatarMode)
{
    if (!firstVisible)
        return 0;
    if (firstVisible->group)
        return kGroupRowHeight;
    return avatarMode ? kAvatarRowHeight : kSmallRowHeight;
}

int GetOnlyUser(const std::vector<std::vector<std::wstring>>& uidsByGroup, std::wstring& uid)
{
    uid.clear();
    bool seen = false;
    for (const auto& group : uidsByGroup)
        for (const std::wstring& one : group) {
            if (!seen) {
                uid = one;
                seen = true;
            } else if (one != uid) {
                uid.clear();
                return 0;
            }
        }
    return 1;
}

const std::array<const char*, 6> kExpandedGlyph = {
    "XX.....XX", "XXX...XXX", ".XXX.XXX.", "..XXXXX..", "...XXX...", "....X....",
};
const std::array<const char*, 9> kCollapsedGlyph = {
    "XX....", "XXX...", ".XXX..", "..XXX.", "...XXX", "..XXX.", ".XXX..", "XXX...", "XX....",
};

FriendHoverLogic::Action FriendHoverLogic::MouseOverUser(uintptr_t row, QPoint position)
{
    m_last = position;
    if (row == m_hovered) {
        m_armedAt = m_clock->nowMs();
        return Action::None;
    }
    m_hovered = row;
    m_armedAt = -1;
    return Action::CloseCard;
}

FriendHoverLogic::Action FriendHoverLogic::MouseLeave()
{
    m_armedAt = -1;
    if (!m_hovered)
        return Action::None;
    m_hovered = 0;
    return Action::CloseCard;
}

FriendHoverLogic::Action FriendHoverLogic::Tick(QPoint cursor, const QRect& hoveredIcon)
{
    if (m_armedAt < 0 || m_clock->nowMs() - m_armedAt < kHoverCardDelayMs)
        return Action::None;
    m_armedAt = -1;
    if (cursor != m_last || !m_hovered || !hoveredIcon.contains(cursor))
        return Action::None;
    return Action::ShowCard;
}

std::wstring MailRecipients(const std::vector<std::wstring>& uids)
{
    std::wstring out;
    for (const auto& uid : uids) {
        if (!out.empty())
            out += L";";
        out += uid;
    }
    return out;
}
