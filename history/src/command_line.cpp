/*
 * Turns the program's arguments into options and gives the program folder, both folders ending in
 * a separator so that file names can be appended directly.
 */
#include "history/command_line.h"

#include "platform/folders.h"

int ParseCommandLine(const std::vector<std::wstring>& args, HistoryOptions& options)
{
    options = HistoryOptions{};
    // Index 0 is the program name; the rest is taken in pairs, so an unknown option uses up its
    // value too. With "-s /data -u" the account stays empty and the result is 1, as both -s and -u
    // are required.
    for (size_t i = 1; i < args.size(); i += 2) {
        // A trailing option without its value counts as absent.
        const std::wstring value = i + 1 < args.size() ? args[i + 1] : std::wstring();
        if (args[i] == L"-s")
            options.dataFolder = value;
        else if (args[i] == L"-u")
            options.account = value;
        else if (args[i] == L"-q")
            options.peer = value;
        else if (args[i] == L"-o")
            options.other = value;
    }
    if (!options.dataFolder.empty() && options.dataFolder.back() != L'/' && options.dataFolder.back() != L'\\')
        options.dataFolder += L'/';
    return options.dataFolder.empty() || options.account.empty() ? 1 : 0;
}

std::wstring GetAppDir()
{
    std::wstring dir = platform::GetAppPath();
    if (dir.empty() || dir.back() != L'/')
        dir += L'/';
    return dir;
}
