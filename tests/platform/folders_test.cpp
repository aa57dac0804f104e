#include "platform/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

mode_t FolderMode(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

// A folder asked for again is found as it is, a missing one is made with its
// parents, a private one is made private also when it was there already, and
// a path through a file is refused every time.
TEST(MakeDirs, MakesFindsAndRefusesFolders)
{
    const fs::path root = fs::temp_directory_path() / ("ovik-makedirs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "open");
    ::chmod((root / "open").c_str(), 0755);

    const struct {
        const char* name;
        fs::path folder;
        bool privateToUser;
        bool made;
        mode_t mode; // 0: not checked
    } cases[] = {
        {"nested, missing", root / "a/b/c/", false, true, 0},
        {"the same again", root / "a/b/c/", false, true, 0},
        {"private, missing", root / "p/q", true, true, 0700},
        {"private, there already with 0755", root / "open", true, true, 0700},
        {"through a file", root / "file/sub", false, false, 0},
        {"a file itself", root / "file", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::MakeDirs(c.folder.string(), c.privateToUser), c.made);
        EXPECT_EQ(fs::is_directory(c.folder), c.made);
        if (c.mode) {
            EXPECT_EQ(FolderMode(c.folder), c.mode);
        }
    }
    EXPECT_FALSE(platform::MakeDirs(""));
    fs::remove_all(root);
}
