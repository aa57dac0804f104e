// The history manager's command line: the account's data folder (-s), the
// own account (-u), an optional peer to open on (-q) and a value that is
// accepted and ignored (-o).
#pragma once

#include <string>
#include <vector>

// The text and caption of the box shown when -s or -u is missing.
inline constexpr const wchar_t* kBadArgumentsText = L"运行参数不正确";
inline constexpr const wchar_t* kBadArgumentsCaption = L"错误";

// Any thread; plain data.
struct HistoryOptions {
    std::wstring dataFolder; // always ends in "/" or "\" when not empty
    std::wstring account;
    std::wstring peer;
    std::wstring other;      // the -o value, unused
};

// Reads the arguments (args[0] is the program) in pairs: each of "-s", "-u",
// "-q" and "-o" takes the next argument as its value, and any other word
// skips the argument after it as well. An option with no value after it
// leaves its value empty. Returns 0 when the data folder and the account are
// both given, else 1 (the caller then shows kBadArgumentsText and ends).
int ParseCommandLine(const std::vector<std::wstring>& args, HistoryOptions& options);

// The program's folder, always ending in "/".
std::wstring GetAppDir();
