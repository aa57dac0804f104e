// The vote window's decisions, without a screen: dates as the panels show
// and check them, the deadline of a new vote, the result bars of the detail
// panel, the status-line summary of a vote and the request throttle that the
// list and detail panels share.
#pragma once

#include "message/records.h"

#include <QColor>
#include <QRect>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// ---- Dates ----

// A decimal seconds-since-1970 text as "%m/%d/%Y" in local time. A text
// that is not a number (or empty) counts as time 0.
std::wstring FormatVoteDate(const std::wstring& secondsText);

// A calendar day as the create panel reads it from its date box.
struct VoteDay {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const VoteDay&) const = default;
};

// The local date of a moment.
VoteDay LocalDay(std::time_t moment);
// "%d-%d-%d": year, month and day without leading zeros.
std::wstring FormatDateBox(const VoteDay& day);
// Splits the date box text at the first "-" into the year and the rest, the
// rest at its first "-" into month and day; each part is read as a decimal
// integer from its leading digits (none: 0). Nothing when a "-" is missing.
std::optional<VoteDay> ParseDateBox(const std::wstring& text);
// The check before the user picker: every part positive, year at least 1900,
// month at most 12, day at most 31, and not before `today`.
bool DeadlineAcceptable(const VoteDay& deadline, const VoteDay& today);
// Days of the month in the Gregorian calendar (0 for a month outside 1-12).
int DaysInMonth(int year, int month);
// The check after the user picker: the day exists in its month.
bool DayFitsMonth(const VoteDay& deadline);
// The deadline day at 23:59:59 local time, seconds since 1970 (64-bit).
int64_t DeadlineSeconds(const VoteDay& deadline);

// ---- A new vote ----

// What the create panel hands over once the form passed its checks.
struct NewVoteForm {
    std::wstring subject;
    std::array<std::wstring, 5> optionEdits; // the five option edits, in order
    bool multipleChoice = false;
    std::wstring dateBox;
};

// The option texts in edit order, empty edits left out.
std::vector<std::wstring> CollectOptions(const std::array<std::wstring, 5>& edits);

// The checks of OK before the user picker, in their order.
enum class NewVoteCheck {
    Ok,
    NoSubject,      // "请填写投票主题!"
    TooFewOptions,  // "至少要输入两个选项内容!"
    NotSignedIn,    // stops without a message
    BadDeadline,    // "请输入有效的截止日期"
};
// `signedInUser` empty means nobody is signed in.
NewVoteCheck CheckNewVote(const NewVoteForm& form, const std::wstring& signedInUser, const VoteDay& today);

// Every chosen user's id followed by ";".
std::wstring JoinRecipients(const std::vector<std::wstring>& users);

// The record sent to the server: the subject as typed, the owner, the
// deadline as decimal text, the options in order, the single-choice flag.
VoteRecord BuildNewVote(const NewVoteForm& form, const std::wstring& owner, const VoteDay& deadline);

// ---- The detail panel ----

constexpr int kVoteOptionPitch = 46;     // pixels from one option to the next
constexpr int kVoteBarFullWidth = 300;   // the bar of an option holding every vote
constexpr int kVoteChoiceButtons = 5;    // options past the fifth cannot be chosen

// The sum of the option totals (an option without a total counts 0).
int64_t VoteTotal(const VoteRecord& vote);
// Option i's count, 0 when it has none.
int32_t OptionCount(const VoteRecord& vote, size_t i);
// trunc(count x 300.0 / total); 0 when total is 0.
int VoteBarWidth(int64_t count, int64_t total);
// "%d%%" of count x 100 / total (integer division); "0%%" (which prints
// "0%") when total is 0.
std::wstring VotePercentText(int64_t count, int64_t total);
// "%d票".
std::wstring VoteCountText(int64_t count);

// What the detail panel paints, as one text for a screen reader (the panel
// is drawn, so it has no text objects of its own): "主题：%s", then
// "参与人数：%d", then one line per option "%s：%d票 %d%%", lines joined by
// "\n", counts and shares as the bars show them.
std::wstring VoteDetailText(const VoteRecord& vote);

// The twelve one-pixel lines of a result bar, top to bottom.
const std::array<QColor, 12>& VoteBarColours();

// Where option i of the detail panel is drawn.
struct OptionPlaces {
    QRect upper;      // the option's text band
    QRect lower;      // the band with its bar
    QPoint text;      // the option text
    int barTop = 0;   // the first line of the bar (x from 13)
    QPoint count;     // "%d票"
    QPoint percent;   // "%d%%"
    QRect choice;     // the radio button (check boxes are 4 pixels narrower)
};
OptionPlaces VoteOptionPlaces(int i);

// Which choice button option i shows.
enum class ChoiceKind { None, Radio, Check };
ChoiceKind VoteChoiceKind(bool voting, bool singleChoice, int i, int optionCount);

// ---- Status line ----

// "主题：%s\r\n发起人：%s\r\n参与人数：%d\r\n创建日期：%s\r\n有效期至：%s".
std::wstring VoteSummaryText(const VoteRecord& vote);
std::wstring CurrentCountText(int rows);   // "当前投票:%d个"
std::wstring HistoryCountText(int rows);   // "历史投票:%d个"

// ---- Throttle ----

// One request per 30 seconds: a request is taken when none was taken before
// or 30000 ms or more have passed since the last one taken. Ticks are 32-bit
// milliseconds that may wrap; the difference is taken unsigned. A tick of 0
// stands for "none yet", as the panels' first tick does. UI thread.
class VoteRequestThrottle {
public:
    static constexpr uint32_t kIntervalMs = 30000;
    // True (and the tick remembered) when the request may go.
    bool Accept(uint32_t nowTick);
    uint32_t LastTick() const { return m_last; }

private:
    uint32_t m_last = 0;
};
