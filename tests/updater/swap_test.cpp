// The swap program, run as a process in a folder of its own.
#include "support.h"

#include "platform/process.h"
#include "updater/swap.h"

#include <cstdlib>
#include <sstream>

using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

struct RunResult {
    int code;
    std::string out;
};

// Runs Hollin with `folder` as its current directory.
RunResult RunHollin(const fs::path& folder)
{
    std::string program = std::string(std::getenv("OVIK_BIN_DIR")) + "/Hollin";
    std::string command = "cd '" + folder.string() + "' && '" + program + "' > out.txt 2> err.txt";
    int status = std::system(command.c_str());
    RunResult result{WEXITSTATUS(status), ReadFile(folder / "out.txt")};
    fs::remove(folder / "out.txt");
    fs::remove(folder / "err.txt");
    return result;
}

TEST(Hollin, SwapsTheUpdaterOnceAndOnlyInItsOwnFolder)
{
    testsupport::TempDir dir;
    fs::path client = dir.path() / "client";
    fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    WriteFile(client / "update", "old updater");
    WriteFile(client / "Ravlin", "new updater");

    RunResult other = RunHollin(elsewhere);  // looks only where it runs
    EXPECT_EQ(other.code, 0);
    EXPECT_EQ(other.out, "");
    EXPECT_TRUE(fs::exists(client / "Ravlin"));

    RunResult first = RunHollin(client);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out, "Delete file Update.exe\nRename file Ravlin.exe -> Update.exe\n");
    EXPECT_EQ(ReadFile(client / "update"), "new updater");
    EXPECT_FALSE(fs::exists(client / "Ravlin"));

    RunResult second = RunHollin(client);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "");
}

TEST(Hollin, FailedRenameKeepsBothFilesAndSaysSo)
{
    // Root can write anywhere, so the rename is made to fail another way:
    // "update" is a folder with something in it, which a file cannot replace.
    testsupport::TempDir dir;
    WriteFile(dir.path() / "update/keep", "old updater's folder");
    WriteFile(dir.path() / "Ravlin", "new updater");
    std::ostringstream out, err;
    EXPECT_EQ(updater::SwapUpdater(dir.str(), out, err), updater::SwapResult::Failed);
    EXPECT_NE(err.str().find("cannot replace"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.path() / "Ravlin"), "new updater");
    EXPECT_EQ(ReadFile(dir.path() / "update/keep"), "old updater's folder");

    EXPECT_EQ(RunHollin(dir.path()).code, 1);
    EXPECT_TRUE(fs::exists(dir.path() / "Ravlin"));
}

} // namespace
