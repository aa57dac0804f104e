// What the history pane of the conversation windows decides, without a
// screen: the pages of a conversation (20 records a page, the pager's
// buttons), the reading of a stored record body, the header of a record and
// the argument vector that starts the history manager for the same
// conversation.
#pragma once

#include "common/font_record.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace chat {

inline constexpr int kHistoryPageSize = 20;
inline constexpr const wchar_t* kHistoryBadPage = L"请输入正确的页码";
inline constexpr const wchar_t* kHistoryFileLine = L"接收文件：";
inline constexpr const wchar_t* kHistoryOpenFile = L"打开文件";
inline constexpr const wchar_t* kHistoryOpenFolder = L"打开文件夹";
// Shown in the place of a record whose body cannot be read (damaged in the
// store, or no record body), as the history manager shows one.
inline constexpr const wchar_t* kHistoryUnreadable = L"不能解析的消息";
// Link kinds of the view for a received file and its folder.
inline constexpr int kLinkOpenFile = 8;
inline constexpr int kLinkOpenFolder = 9;
// Header colours (COLORREF 0x00BBGGRR): the user's own records, everyone else's.
inline constexpr uint32_t kHistoryOwnColor = 0x00408000;  // RGB(0, 128, 64)
inline constexpr uint32_t kHistoryPeerColor = 0x00FF0000; // RGB(0, 0, 255)
inline constexpr uint32_t kHistoryFileColor = 0x00744F1B; // RGB(27, 79, 116)

// The pager of one conversation. Every button reads the number in the page
// edit, not the page last shown, as the user may have typed over it. Plain
// class; any thread.
class CHistoryPaging {
public:
    // Pages for a record count: (count + 19) / 20; 0 for no records.
    static int PagesFor(int records);
    // The store offset of a page's first record; negative for page 0 and
    // below (the pane then asks the store for nothing).
    static int OffsetOf(int page) { return (page - 1) * kHistoryPageSize; }

    void SetRecordCount(int records) { m_pages = PagesFor(records); }
    int Pages() const { return m_pages; }

    // The page a typed number goes to; nullopt (the "wrong page" box) when it
    // is not between 1 and the page count or not a number.
    std::optional<int> GoTo(const std::wstring& typed) const;
    // The buttons: the page to show, or nullopt when the button does nothing
    // (the previous page from page 1 or below, the next from the last page
    // or beyond).
    std::optional<int> Previous(const std::wstring& typed) const;
    std::optional<int> Next(const std::wstring& typed) const;
    int First() const { return 1; }
    int Last() const { return m_pages; }

    // "/%d页" beside the page edit.
    std::wstring PagesText() const;

private:
    int m_pages = 0;
};

// A page number as typed: its leading decimal digits (an optional sign
// first), 0 when there are none.
int ParsePageNumber(const std::wstring& typed);

// A stored record body ("historymessage" document).
struct HistoryMessage {
    bool file = false;        // "FILE_MSG": the body is the received file's full path
    std::wstring body;
    // Of a body read as stored (UTF-8), the body's text in its own bytes,
    // where `body` stays empty.
    std::string bodyUtf8;
    FontRecord font;
    uint32_t color = 0;       // COLORREF
};
// Reads a record body; nullopt when it is no such document or its body is
// empty (the record is then skipped).
std::optional<HistoryMessage> ParseHistoryMessage(const std::wstring& text);
// The same for a body as stored (UTF-8), taken over: its text is handed on
// in bodyUtf8 without a copy (history_body::TakeChatBody), never widened
// whole, since a peer may have sent megabytes.
std::optional<HistoryMessage> ParseHistoryMessage(std::string&& stored);
// The same; `damaged` is set when the body is no such document (or cannot
// be parsed), not when it is one whose body is empty.
std::optional<HistoryMessage> ParseHistoryMessage(std::string&& stored, bool& damaged);

// "%s %s": the sender's name (the id itself when it has none) and the time
// in local time, "%m/%d %H:%M:%S".
std::wstring HistoryHeader(const std::wstring& name, const std::wstring& from, std::time_t when);
uint32_t HistoryHeaderColor(const std::wstring& from, const std::wstring& account);
// The folder of a received file: the path up to and including its last
// separator ('/' or '\'); empty when it has none.
std::wstring FolderOfPath(const std::wstring& path);

// The arguments (without the program) that start the history manager on
// one conversation: "-s" folder, "-u" account, "-q" peer or room id, "-o" 1
// (one-to-one, kind 1) or 4 (group). Each value is an argument of its own,
// exactly as given, so no character in an id can change the others; Windows
// formats one command line instead ("Ledra.exe -s " and the quoted values,
// then " -o 1" or " -o 4"), with a backslash doubled before a closing quote.
std::vector<std::string> HistoryManagerArguments(const std::wstring& personalDir, const std::wstring& account,
                                                 const std::wstring& query, int kind);

} // namespace chat
