/*
 * Turns typed page numbers, stored history records and message details into what a history view
 * needs, without touching a window. GoTo, Previous and Next read the typed text through
 * ParsePageNumber and answer with a page or nothing, leaving the paging state as it is. The
 * ParseHistoryMessage overloads all end in the one that reports damage, where the stored text is
 * really parsed.
 */
#include "chat/history_pane_logic.h"

#include "common/history_body.h"
#include "common/xml_document.h"
#include "message/stanza_readers.h"
#include "platform/text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cwctype>

namespace chat {

int CHistoryPaging::PagesFor(int records)
{
    if (records <= 0)
        return 0;
    // Rounds up, so one record beyond a full page adds a page. The sum is made in 64 bits because
    // a count near INT_MAX plus the page size would overflow an int.
    return static_cast<int>((static_cast<int64_t>(records) + kHistoryPageSize - 1) / kHistoryPageSize);
}

// Reads leading blanks, one optional sign and then digits, stopping at the first other character:
// " 12abc" gives 12, and text without digits gives 0.
int ParsePageNumber(const std::wstring& typed)
{
    size_t i = 0;
    while (i < typed.size() && std::iswspace(typed[i]))
        ++i;
    bool negative = false;
    if (i < typed.size() && (typed[i] == L'-' || typed[i] == L'+'))
        negative = typed[i++] == L'-';
    int64_t value = 0;
    for (; i < typed.size() && typed[i] >= L'0' && typed[i] <= L'9'; ++i) {
        value = value * 10 + (typed[i] - L'0');
        // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however long the typed number is.
        if (value > INT_MAX)
            value = INT_MAX; // far beyond any page count
    }
    return static_cast<int>(negative ? -value : value);
}

std::optional<int> CHistoryPaging::GoTo(const std::wstring& typed) const
{
    const int page = ParsePageNumber(typed);
    if (page < 1 || page > m_pages)
        return std::nullopt;
    return page;
}

// A number typed outside the pages leads to the nearest page that exists:
// the previous page of any number past the last is the last, the next page
// of 0 (or of nothing typed) is the first; 0 has no previous page and a
// number past the last no next one. A page that does not exist is never
// asked for nor its number put in the edit.
std::optional<int> CHistoryPaging::Previous(const std::wstring& typed) const
{
    const int page = ParsePageNumber(typed);
    if (page <= 1)
        return std::nullopt;
    // With 5 pages, a typed 9 is first cut to 6 and so leads to 5, while a typed 3 leads to 2.
    return std::min(page, m_pages + 1) - 1;
}

std::optional<int> CHistoryPaging::Next(const std::wstring& typed) const
{
    const int page = ParsePageNumber(typed);
    if (page >= m_pages)
        return std::nullopt;
    // A negative number is raised to 0 first, so -4 leads to page 1.
    return std::max(page, 0) + 1;
}

std::wstring CHistoryPaging::PagesText() const { return L"/" + std::to_wstring(m_pages) + L"页"; }

std::optional<HistoryMessage> ParseHistoryMessage(const std::wstring& text)
{
    std::optional<HistoryMessage> message = ParseHistoryMessage(platform::W2UTF8(text));
    if (message) {
        message->body = platform::UTF82W(message->bodyUtf8);
        // The caller gets the text in its wide form only; the UTF-8 copy is dropped.
        message->bodyUtf8 = std::string();
    }
    return message;
}

std::optional<HistoryMessage> ParseHistoryMessage(std::string&& stored)
{
    bool damaged = false;
    return ParseHistoryMessage(std::move(stored), damaged);
}

// An empty result has two meanings, told apart by damaged: true for empty input, a parser
// exception or no body, false for a record that was read but holds no text. The stored string is
// moved from and must not be used afterwards.
std::optional<HistoryMessage> ParseHistoryMessage(std::string&& stored, bool& damaged)
{
    damaged = true;
    if (stored.empty())
        return std::nullopt;
    std::optional<history_body::ChatBody> body;
    try {
        body = history_body::TakeChatBody(std::move(stored));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!body)
        return std::nullopt;
    damaged = false;
    if (body->text.empty())
        return std::nullopt;
    HistoryMessage message;
    message.file = body->type == L"FILE_MSG";
    message.bodyUtf8 = std::move(body->text);
    message.font = body->font;
    message.color = body->color;
    return message;
}

std::wstring HistoryHeader(const std::wstring& name, const std::wstring& from, std::time_t when)
{
    wchar_t time[32] = L"";
    std::tm local{};
    // If the time cannot be converted, the buffer stays empty and the header ends after the space.
    if (localtime_r(&when, &local))
        std::wcsftime(time, 32, L"%m/%d %H:%M:%S", &local);
    return (name.empty() ? from : name) + L" " + time;
}

uint32_t HistoryHeaderColor(const std::wstring& from, const std::wstring& account)
{
    // An empty account matches nobody, so an empty sender does not take the own colour.
    return !account.empty() && from == account ? kHistoryOwnColor : kHistoryPeerColor;
}

std::wstring FolderOfPath(const std::wstring& path)
{
    const size_t last = path.find_last_of(L"/\\");
    // The separator is kept: "/a/b.txt" gives "/a/", and a bare file name gives an empty string.
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

std::vector<std::string> HistoryManagerArguments(const std::wstring& personalDir, const std::wstring& account,
                                                 const std::wstring& query, int kind)
{
    return {"-s", platform::W2UTF8(personalDir), "-u", platform::W2UTF8(account),
            "-q", platform::W2UTF8(query),      "-o", kind == 1 ? "1" : "4"};
}

} // namespace chat
