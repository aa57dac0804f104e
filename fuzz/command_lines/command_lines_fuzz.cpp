// The command lines the programs read at start: the first byte picks the
// program (the client, the history manager, the updater), the rest is its
// arguments after the program name, separated by zero bytes. The client's
// reading refuses a password, takes a login link's server only where the
// settings allow it and finds the installer's edition word; the history
// manager's and the updater's readers keep every value whole.
#include "../fuzz_check.h"
#include "history/command_line.h"
#include "mainwnd/main_signin.h"
#include "mainwnd/main_update.h"
#include "updater/command_line.h"

#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const uint8_t* data, size_t size)
{
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    args.push_back(current);
    return args;
}

bool Contains(const std::vector<std::string>& args, const std::wstring& value)
{
    for (const std::string& arg : args)
        if (platform::UTF82W(arg).find(value) != std::wstring::npos)
            return true;
    return false;
}

void Client(const std::vector<std::string>& args)
{
    const mainwnd::ParsedArguments parsed = mainwnd::ParseStartArguments(args);
    Require(parsed.ok == parsed.error.empty());
    if (parsed.ok && parsed.arguments.link) {
        const ClientLoginLink& link = *parsed.arguments.link;
        Require(Contains(args, L"interface/login?"));
        const mainwnd::LinkServer server =
            mainwnd::ResolveLinkServer(link, L"im.example.com", L"5222", L"other.example.com:5223");
        // Only the configured server or an allowed one is ever used.
        if (server.useLinkServer) {
            const std::wstring host = mainwnd::NormaliseAccount(link.host);
            Require(host == L"im.example.com" || host == L"other.example.com");
        }
        Require(!(server.useLinkServer && server.refused));
    }
    std::vector<std::string> argv{"/opt/ovikim/OvikIM"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)mainwnd::EditionFromCommandLine(mainwnd::RawCommandLine(argv));
}

void HistoryManager(const std::vector<std::string>& args)
{
    std::vector<std::wstring> wide{L"Ledra"};
    for (const std::string& arg : args)
        wide.push_back(platform::UTF82W(arg));
    HistoryOptions options;
    const int result = ParseCommandLine(wide, options);
    Require(result == 0 || result == 1);
    if (result == 0)
        Require(!options.dataFolder.empty() && !options.account.empty());
    if (!options.dataFolder.empty())
        Require(options.dataFolder.back() == L'/' || options.dataFolder.back() == L'\\');
}

void Updater(const std::vector<std::string>& args)
{
    updater::UpdaterOptions options;
    const bool bad = updater::ParaseCommandLine(args, options);
    if (!bad)
        Require(options.port != 0 && !options.host.empty() && !options.cname.empty());
    for (const std::string* folder : {&options.sdest, &options.cpath})
        Require(folder->empty() || folder->back() == '/' || folder->back() == '\\');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<std::string> args = Split(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        Client(args);
        break;
    case 1:
        HistoryManager(args);
        break;
    default:
        Updater(args);
        break;
    }
    return 0;
}
