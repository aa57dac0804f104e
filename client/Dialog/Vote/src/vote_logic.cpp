/*
 * Turns the vote dialogs' raw input into checked values, and vote records into display texts and
 * geometry, without touching a window itself. For a new vote, the date box text is parsed into a
 * VoteDay, compared with today and stored in the record as seconds at the end of that day. For a
 * received vote, option counts are summed once and the sum feeds the percentages and bar widths.
 * Days are read and shown in local time. Apart from the request throttle, which remembers a tick,
 * nothing here changes state between calls.
 */
#include "vote/vote_logic.h"

#include <cwchar>
#include <cwctype>

namespace {

// The leading decimal digits of a text (after blanks and a "+"), capped so
// that no later arithmetic overflows; 0 when there are none.
int LeadingNumber(const std::wstring& text)
{
    // A minus sign is not skipped, so "-5" gives 0, while " +12abc" gives 12.
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    if (i < text.size() && text[i] == L'+')
        ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Capping after each digit keeps the next step within 64 bits (999999999 * 10 + 9) and the
        // final cast within int.
        if (value > 999999999)
            value = 999999999;
    }
    return static_cast<int>(value);
}

// The local moment of a day at the given time of day; -1 when the day
// cannot be represented.
std::time_t LocalMoment(const VoteDay& day, int hour, int minute, int second)
{
    std::tm parts{};
    parts.tm_year = day.year - 1900;
    parts.tm_mon = day.month - 1;
    parts.tm_mday = day.day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // With -1, mktime works out itself whether daylight saving applies on that day. It also
    // normalises the fields, so 31 February 2023 becomes 3 March.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

std::wstring Printed(const wchar_t* format, int64_t value)
{
    wchar_t buffer[64];
    // The format must consume exactly one %lld; the cast makes the argument match it.
    std::swprintf(buffer, 64, format, static_cast<long long>(value));
    return buffer;
}

} // namespace

std::wstring FormatVoteDate(const std::wstring& secondsText)
{
    wchar_t* end = nullptr;
    long long seconds = std::wcstoll(secondsText.c_str(), &end, 10);
    // Text without a leading number counts as 0 and so prints the epoch's local day, not an empty
    // string.
    if (end == secondsText.c_str())
        seconds = 0;
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!localtime_r(&moment, &parts))
        return {};
    wchar_t buffer[32];
    if (std::wcsftime(buffer, 32, L"%m/%d/%Y", &parts) == 0)
        return {};
    return buffer;
}

VoteDay LocalDay(std::time_t moment)
{
    std::tm parts{};
    localtime_r(&moment, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::wstring FormatDateBox(const VoteDay& day)
{
    return std::to_wstring(day.year) + L"-" + std::to_wstring(day.month) + L"-" + std::to_wstring(day.day);
}

std::optional<VoteDay> ParseDateBox(const std::wstring& text)
{
    // Splits at the first two dashes: "2024-2-30" gives 2024, 2 and 30. Only a missing dash fails
    // here; an empty or non-numeric part becomes 0, which DeadlineAcceptable refuses.
    const size_t first = text.find(L'-');
    if (first == std::wstring::npos)
        return std::nullopt;
    const std::wstring rest = text.substr(first + 1);
    const size_t second = rest.find(L'-');
    if (second == std::wstring::npos)
        return std::nullopt;
    return VoteDay{LeadingNumber(text.substr(0, first)), LeadingNumber(rest.substr(0, second)),
                   LeadingNumber(rest.substr(second + 1))};
}

bool DeadlineAcceptable(const VoteDay& deadline, const VoteDay& today)
{
    if (deadline.year <= 0 || deadline.month <= 0 || deadline.day <= 0 || deadline.year < 1900 ||
        deadline.month > 12 || deadline.day > 31)
        return false;
    // Compared as moments, as the day would be read: a 31st of a shorter
    // month rolls into the next one here and is refused after the picker.
    const std::time_t chosen = LocalMoment(deadline, 0, 0, 0);
    const std::time_t start = LocalMoment(today, 0, 0, 0);
    // Both moments are local midnight, so today itself is still an acceptable deadline.
    return chosen != static_cast<std::time_t>(-1) && chosen >= start;
}

int DaysInMonth(int year, int month)
{
    switch (month) {
    case 2: {
        // Century years are leap years only when divisible by 400: 1900 has 28 days in February,
        // 2000 has 29.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    default:
        // A limit of 0 makes DayFitsMonth refuse every day of an impossible month.
        return 0;
    }
}

bool DayFitsMonth(const VoteDay& deadline)
{
    return deadline.day >= 1 && deadline.day <= DaysInMonth(deadline.year, deadline.month);
}

int64_t DeadlineSeconds(const VoteDay& deadline)
{
    // Using the last second lets a vote that ends today run until midnight. A day that cannot be
    // represented comes out as -1.
    return static_cast<int64_t>(LocalMoment(deadline, 23, 59, 59));
}

std::vector<std::wstring> CollectOptions(const std::array<std::wstring, 5>& edits)
{
    std::vector<std::wstring> options;
    // Gaps close up and order is kept: "A", "", "B", "", "" gives two options, A and B. An edit
    // holding only blanks still counts as filled.
    for (const std::wstring& text : edits)
        if (!text.empty())
            options.push_back(text);
    return options;
}

NewVoteCheck CheckNewVote(const NewVoteForm& form, const std::wstring& signedInUser, const VoteDay& today)
{
    // The first failing check decides the result, so the order sets which problem is reported. Ok
    // does not include DayFitsMonth: a future 30 February can pass here.
    if (form.subject.empty())
        return NewVoteCheck::NoSubject;
    if (CollectOptions(form.optionEdits).size() < 2)
        return NewVoteCheck::TooFewOptions;
    if (signedInUser.empty())
        return NewVoteCheck::NotSignedIn;
    const std::optional<VoteDay> deadline = ParseDateBox(form.dateBox);
    if (!deadline || !DeadlineAcceptable(*deadline, today))
        return NewVoteCheck::BadDeadline;
    return NewVoteCheck::Ok;
}

std::wstring JoinRecipients(const std::vector<std::wstring>& users)
{
    std::wstring text;
    for (const std::wstring& user : users)
        text += user + L";";
    return text;
}

VoteRecord BuildNewVote(const NewVoteForm& form, const std::wstring& owner, const VoteDay& deadline)
{
    VoteRecord vote;
    vote.title = form.subject;
    vote.owner = owner;
    // The expiry travels as decimal text, the form FormatVoteDate reads back. The id, creation
    // time and counts stay at their empty defaults.
    vote.expireTime = std::to_wstring(DeadlineSeconds(deadline));
    vote.optionTexts = CollectOptions(form.optionEdits);
    vote.single = form.multipleChoice ? 0 : 1;
    return vote;
}

int64_t VoteTotal(const VoteRecord& vote)
{
    int64_t total = 0;
    // Sums the picks per option, which is not vote.total, the number shown as participants; with
    // multiple choice the two can differ.
    for (size_t i = 0; i < vote.optionTexts.size(); ++i)
        total += OptionCount(vote, i);
    return total;
}

int32_t OptionCount(const VoteRecord& vote, size_t i)
{
    // The totals may be shorter than the option texts, or empty as in a new vote; a missing one
    // reads as 0.
    return i < vote.optionTotals.size() ? vote.optionTotals[i] : 0;
}

int VoteBarWidth(int64_t count, int64_t total)
{
    if (total == 0)
        return 0;
    // A full bar is 300 wide and fractions are cut off: 1 of 7 gives 42. The zero check above
    // avoids a division by zero.
    return static_cast<int>(static_cast<double>(count) * 300.0 / static_cast<double>(total));
}

std::wstring VotePercentText(int64_t count, int64_t total)
{
    // Integer division rounds down, so three options with one vote each show 33% and add up to 99.
    return Printed(L"%lld%%", total == 0 ? 0 : count * 100 / total);
}

std::wstring VoteCountText(int64_t count)
{
    return Printed(L"%lld票", count);
}

const std::array<QColor, 12>& VoteBarColours()
{
    static const std::array<QColor, 12> colours{
        QColor(203, 145, 63), QColor(243, 213, 139), QColor(249, 217, 120), QColor(249, 209, 84),
        QColor(249, 200, 52), QColor(249, 190, 30),  QColor(248, 177, 11),  QColor(245, 158, 0),
        QColor(241, 151, 0),  QColor(237, 144, 0),   QColor(221, 130, 1),   QColor(159, 95, 8)};
    return colours;
}

OptionPlaces VoteOptionPlaces(int i)
{
    const int y = kVoteOptionPitch * i;
    OptionPlaces places;
    // Rectangles given as left, top, right, bottom with the right and bottom
    // edges outside, as the panel's drawing names them.
    places.upper = QRect(3, 35 + y, 323 - 3, 23);
    places.lower = QRect(3, 58 + y, 323 - 3, 23);
    places.text = QPoint(27, 40 + y);
    places.barTop = 63 + y;
    places.count = QPoint(283, 40 + y);
    places.percent = QPoint(283, 63 + y);
    places.choice = QRect(12, 40 + y, 14, 12);
    return places;
}

ChoiceKind VoteChoiceKind(bool voting, bool singleChoice, int i, int optionCount)
{
    // Options beyond the available choice buttons get none, even while voting.
    if (!voting || i < 0 || i >= optionCount || i >= kVoteChoiceButtons)
        return ChoiceKind::None;
    return singleChoice ? ChoiceKind::Radio : ChoiceKind::Check;
}

std::wstring VoteDetailText(const VoteRecord& vote)
{
    std::wstring text = L"主题：" + vote.title + L"\n参与人数：" + std::to_wstring(vote.total);
    // Computed once before the loop so that every option's percentage shares the same base.
    const int64_t total = VoteTotal(vote);
    for (size_t i = 0; i < vote.optionTexts.size(); ++i) {
        const int64_t count = OptionCount(vote, i);
        text += L"\n" + vote.optionTexts[i] + L"：" + VoteCountText(count) + L" " + VotePercentText(count, total);
    }
    return text;
}

std::wstring VoteSummaryText(const VoteRecord& vote)
{
    return L"主题：" + vote.title + L"\r\n发起人：" + vote.owner + L"\r\n参与人数：" + std::to_wstring(vote.total) +
           L"\r\n创建日期：" + FormatVoteDate(vote.createTime) + L"\r\n有效期至：" + FormatVoteDate(vote.expireTime);
}

std::wstring CurrentCountText(int rows)
{
    return L"当前投票:" + std::to_wstring(rows) + L"个";
}

std::wstring HistoryCountText(int rows)
{
    return L"历史投票:" + std::to_wstring(rows) + L"个";
}

bool VoteRequestThrottle::Accept(uint32_t nowTick)
{
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. A
    // refused request leaves m_last alone, so repeated attempts do not prolong the wait.
    if (m_last != 0 && static_cast<uint32_t>(nowTick - m_last) < kIntervalMs)
        return false;
    m_last = nowTick;
    return true;
}
