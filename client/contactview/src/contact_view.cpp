#include "contactview/contact_view.h"

#include "dialog/manager_dialog.h"
#include "msgflow/context.h"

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

// Sorted with RosterOrder: CompareRosterItems never calls two users equal
// and answers 1 for an unknown order option, which no sort can use as an
// ordering; such ties keep the rows' order here.
void SortRosterItems(std::vector<RosterItemData*>& rows, int orderBy)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [orderBy](const RosterItemData* a, const RosterItemData* b) { return RosterOrder(a, b, orderBy) < 0; });
}

FriendHoverLogic::Action FriendHoverLogic::MouseOverUser(uintptr_t row, QPoint position)
{
    m_last = position;
    // Every move, also the one that arrives on a row, starts the wait anew:
    // a pointer that comes to rest right where it arrived gets its card.
    m_armedAt = m_clock->nowMs();
    if (row == m_hovered)
        return Action::None;
    m_hovered = row;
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

void* OpenChatDialog(const std::wstring& uid)
{
    CManagerDialog* manager = GetAppDialogManager();
    if (uid.empty() || !manager)
        return nullptr;
    COvikIMDialogBase* window = manager->Find(DLG_CHAT, uid);
    if (!window)
        window = manager->GetOrCreate(DLG_CHAT, uid);
    auto* chat = dynamic_cast<IMsgWindow*>(window);
    if (!chat)
        return nullptr;
    chat->OpenChatDialog();
    window->SetShowState(1);
    return window;
}
