/*
 * Pure helpers for the friend list, free of widget state: label choice, icon placement, row-height
 * sums and a test for a single uid. Callers pass in plain row data, so the results rest on the
 * arguments alone.
 */
#include "friendlist/friend_list_logic.h"

#include <algorithm>
#include <cwctype>

std::wstring GetDisplayLabel(const UserEntry& entry, int viewLabel)
{
    // An empty text counts as blank too, because all_of over no characters is true, so a missing
    // name also falls back to the uid.
    auto blank = [](const std::wstring& text) {
        return std::all_of(text.begin(), text.end(), [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)); });
    };
    switch (viewLabel) {
    case kNoSettings:
    case 0: return entry.uid;
    case 1: return blank(entry.realName) ? entry.uid.str() : entry.realName;
    case 2: return blank(entry.nickname) ? entry.uid.str() : entry.nickname;
    default: return {};
    }
}

QRect GetIconRect(const QRect& label, bool avatarMode)
{
    const int size = avatarMode ? 48 : 16;
    // Centres the icon on the label's height: a label at top 100 with height 20 puts a 16-pixel
    // icon at 102.
    const int top = label.top() + (label.height() - size) / 2;
    return QRect(label.left() - 16, top, size, size);
}

int ContentHeight(const std::vector<FriendRowView>& topLevel, bool avatarMode)
{
    int height = 0;
    for (const FriendRowView& row : topLevel) {
        height += kGroupRowHeight;
        // A collapsed group adds just its own row, even when childCount is above zero.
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
    // The same uid in several groups still counts as one; with no uid at all the result is 1 and
    // uid stays empty.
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
