#include "history/command_line.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::vector<std::wstring> args; // without the program name
    int result;
    std::wstring dataFolder;
    std::wstring account;
    std::wstring peer;
};

TEST(HistoryCommandLine, OptionsArePairedAndBothRequiredValuesChecked)
{
    const Case cases[] = {
        {{L"-s", L"/data/u1", L"-u", L"u1"}, 0, L"/data/u1/", L"u1", L""},
        {{L"-s", L"/data/u1/", L"-u", L"u1", L"-q", L"p1"}, 0, L"/data/u1/", L"u1", L"p1"},
        {{L"-s", L"D:\\data", L"-u", L"a"}, 0, L"D:\\data/", L"a", L""},
        {{L"-s", L"D:\\data\\", L"-u", L"a"}, 0, L"D:\\data\\", L"a", L""},
        {{L"-o", L"5", L"-u", L"a", L"-s", L"/d"}, 0, L"/d/", L"a", L""},
        {{L"-u", L"a"}, 1, L"", L"a", L""},
        {{L"-q", L"p"}, 1, L"", L"", L"p"},
        {{}, 1, L"", L"", L""},
        // A stray word shifts the pairing: x skips -s, /d skips -u, a skips nothing.
        {{L"x", L"-s", L"/d", L"-u", L"a"}, 1, L"", L"", L""},
        // Options are case-sensitive.
        {{L"-S", L"/d", L"-U", L"a"}, 1, L"", L"", L""},
        // A trailing option without its value, and an empty value, count as absent.
        {{L"-u", L"a", L"-s"}, 1, L"", L"a", L""},
        {{L"-s", L"", L"-u", L"a"}, 1, L"", L"a", L""},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args{L"Ledra"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HistoryOptions options;
        options.peer = L"stale";
        SCOPED_TRACE(testing::PrintToString(args.size()) + " args, first folder " + testing::PrintToString(c.dataFolder));
        EXPECT_EQ(ParseCommandLine(args, options), c.result);
        EXPECT_EQ(options.dataFolder, c.dataFolder);
        EXPECT_EQ(options.account, c.account);
        EXPECT_EQ(options.peer, c.peer);
    }
}

TEST(HistoryCommandLine, AppDirEndsWithSlash)
{
    const std::wstring dir = GetAppDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), L'/');
}

} // namespace
