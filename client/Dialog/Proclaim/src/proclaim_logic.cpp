/*
 * Decides, without a window, where a new announcement goes in the list, which page can be turned
 * to, how a chosen day becomes a deadline and why a send is refused. The functions keep no state;
 * the clock is passed in as well. ProclaimDeadlineText and CheckProclaim belong together: the
 * empty text the first returns for an unusable day is what the second reports as BadDeadline.
 */
#include "proclaim/proclaim_logic.h"

#include "platform/text.h"

#include <ctime>

bool ProclaimGoesOnTop(const std::wstring& published, const std::wstring* firstPublished)
{
    // Strictly later only: an equal time, or a null pointer for an empty list, gives false.
    return firstPublished && platform::CompareUtf16(published, *firstPublished) > 0;
}

std::wstring ProclaimCountText(int unread, int total)
{
    return std::to_wstring(unread) + L"条未读/共" + std::to_wstring(total) + L"条公告";
}

PageButtons ProclaimPageButtons(int current, int last)
{
    // With rows 0 to 4, row 0 allows only next and row 4 only previous; a single row allows
    // neither.
    return PageButtons{current != 0, current != last};
}

std::optional<int> ProclaimPageTarget(int current, int count, int step)
{
    if (step < 0) {
        if (current < 1)
            return std::nullopt;
        return current - 1;
    }
    // With 5 rows, row 3 leads to 4 and row 4 to nothing. A current index of -1 has no target
    // either way.
    if (current < 0 || current >= count - 1)
        return std::nullopt;
    return current + 1;
}

std::wstring ProclaimDeadlineText(int year, int month, int day, int64_t now)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // The last second of the day in local time, so today can still be chosen.
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    // -1 lets mktime work out whether daylight saving applies on that day.
    local.tm_isdst = -1;
    const std::time_t converted = std::mktime(&local);
    if (converted == static_cast<std::time_t>(-1))
        return {};
    // mktime normalises a day that does not exist (30 February) into the next
    // month: such a day is not a day the user could have chosen.
    if (local.tm_year != year - 1900 || local.tm_mon != month - 1 || local.tm_mday != day)
        return {};
    // The whole 64-bit number: cut to 32 bits, a day after January 2038
    // would go out as a negative time.
    const int64_t deadline = static_cast<int64_t>(converted);
    if (deadline < now)
        return {};
    return std::to_wstring(deadline);
}

// The first fault found is the one reported, so the order of the tests decides which message the
// user sees.
ProclaimFault CheckProclaim(const std::wstring& subject, const std::wstring& body, const std::wstring& deadline,
                            const std::wstring& groupsField)
{
    if (subject.empty() || body.empty())
        return ProclaimFault::MissingSubjectOrBody;
    if (deadline.empty())
        return ProclaimFault::BadDeadline;
    if (subject.size() > kProclaimSubjectMax)
        return ProclaimFault::SubjectTooLong;
    if (groupsField.empty())
        return ProclaimFault::NoGroups;
    return ProclaimFault::None;
}

const wchar_t* ProclaimFaultText(ProclaimFault fault)
{
    switch (fault) {
    case ProclaimFault::MissingSubjectOrBody: return proclaim_text::kNeedSubjectAndBody;
    case ProclaimFault::BadDeadline: return proclaim_text::kBadDeadline;
    case ProclaimFault::SubjectTooLong: return proclaim_text::kSubjectTooLong;
    case ProclaimFault::NoGroups: return proclaim_text::kNeedGroups;
    case ProclaimFault::None: break;
    }
    return L"";
}

const wchar_t* ProclaimFaultCaption(ProclaimFault fault)
{
    return fault == ProclaimFault::MissingSubjectOrBody ? proclaim_text::kSendCaption : proclaim_text::kHint;
}
