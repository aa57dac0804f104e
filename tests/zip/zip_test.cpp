// The zip layer: round trips, the safety checks on hostile packages, size
// caps and enciphered entries.
#include "platform/zip.h"
#include "testsupport/zip_bomb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using platform::ZipReader;

namespace {

// Reads the whole file as raw bytes, so NULs and line ends come back unchanged. A file that cannot
// be opened gives an empty string instead of an error, so a comparison with the expected text is
// what reports a missing file.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a fresh directory of its own. Packages are written to m_root and unpacked into
// m_out one level below it, so an entry that climbs out with a single ".." lands in m_root, where
// a test can look for it and TearDown still removes it.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array; after the
        // call it holds the name of the directory that was made.
        char pattern[] = "/tmp/ziptest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_out = m_root / "out";
        fs::create_directories(m_out);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // libzip itself takes any name, so hostile packages are made with it
    // directly; `unixMode` (when non-zero) goes into the external attributes.
    std::string makeRaw(const std::vector<std::pair<std::string, std::string>>& entries, uint32_t unixMode = 0)
    {
        // The name is fixed, so a second call in the same test replaces the package made by the
        // first.
        std::string path = (m_root / "raw.zip").string();
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        EXPECT_NE(archive, nullptr);
        for (const auto& [name, bytes] : entries) {
            // The final 0 tells libzip not to free the buffer. It does not copy it either: the
            // bytes are read when zip_close writes the archive, so `entries` must stay alive and
            // unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
            EXPECT_GE(index, 0) << name;
            // The Unix mode sits in the upper 16 bits of the attributes. S_IFREG | 0755 is 0x81ED
            // and is stored as 0x81ED0000; with 0 the entry keeps the attributes libzip gives it.
            if (unixMode)
                zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 unixMode << 16);
        }
        // Only here is the package compressed and written to disk, so a problem with a source can
        // also show up at this call.
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }

    fs::path m_root;
    fs::path m_out;
};

TEST_F(ZipTest, WrittenPackageReadsBackFromFileAndMemory)
{
    std::string big(300000, 'x');
    // The trailing slash makes "sub/" a folder entry, while "sub/deeper" has no entry of its own
    // and must be created on the way to file.bin. The explicit length 3 is needed because the
    // literal starts with a NUL and would otherwise give an empty string.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"top.txt", "top"}, {"sub/", ""}, {"sub/deeper/file.bin", std::string("\0\1\2", 3)}, {"big", big}};
    std::string path = (m_root / "a.zip").string();
    std::string error;
    ASSERT_TRUE(platform::WriteZip(path, entries, &error)) << error;

    ZipReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.error();
    auto list = reader.entries();
    // The indexes below rely on entries() keeping the order in which the entries were written.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].name, "sub/");
    EXPECT_TRUE(list[1].isDirectory);
    EXPECT_EQ(list[3].size, big.size());
    EXPECT_TRUE(reader.contains("sub/deeper/file.bin"));
    EXPECT_FALSE(reader.contains("missing"));
    std::string out;
    ASSERT_TRUE(reader.read("big", out)) << reader.error();
    EXPECT_EQ(out, big);
    EXPECT_FALSE(reader.read("missing", out));
    EXPECT_FALSE(reader.error().empty());

    std::vector<std::string> written;
    ASSERT_TRUE(reader.extractAll(m_out.string(), &written)) << reader.error();
    // Four entries give three written paths: the folder entry "sub/" is not reported among the
    // files.
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(ReadFile(m_out / "top.txt"), "top");
    EXPECT_EQ(ReadFile(m_out / "sub/deeper/file.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(ReadFile(m_out / "big"), big);

    ZipReader memory;
    // The string passed in is a temporary that is gone after this statement, so the read below
    // works only if the reader holds the package bytes itself.
    ASSERT_TRUE(memory.openMemory(ReadFile(path))) << memory.error();
    ASSERT_TRUE(memory.read("top.txt", out));
    EXPECT_EQ(out, "top");
}

TEST(ZipNames, SafeEntryNames)
{
    struct Row {
        const char* name;
        bool safe;
        const char* why;
    } rows[] = {
        {"file.txt", true, "plain name"},
        {"a/b/c.txt", true, "nested"},
        {"./a", true, "leading dot part"},
        {"a..b", true, "dots inside a part"},
        {"dir/", true, "folder entry"},
        {"", false, "empty"},
        {"/etc/passwd", false, "absolute"},
        {"\\windows", false, "absolute with backslash"},
        {"C:/x", false, "drive letter"},
        {"..", false, "parent alone"},
        {"../x", false, "leading parent"},
        {"a/../../x", false, "parent in the middle"},
        {"a\\..\\..\\x", false, "parent with backslashes"},
        {"a/..", false, "trailing parent"},
        {"./", false, "nothing but dots"},
        {"a\nb", false, "control character"},
    };
    // The table treats both slash kinds as separators and refuses ".." only as a whole part:
    // "a..b" passes, "a\..\..\x" does not. A leading "./" is allowed if a real name follows, so
    // "./a" passes and "./" fails.
    for (const auto& row : rows)
        EXPECT_EQ(platform::IsSafeEntryName(row.name), row.safe) << row.why << ": " << row.name;
}

TEST_F(ZipTest, HostileNamesAreRefusedAndWriteNothingOutside)
{
    for (const char* name : {"../escaped", "sub/../../escaped", "..\\escaped", "/tmp/ziptest-absolute-escaped"}) {
        // A harmless entry comes first, so one bad name is shown to fail the extraction even when
        // it is not the first entry.
        std::string path = makeRaw({{"ok.txt", "fine"}, {name, "evil"}});
        ZipReader reader;
        // Opening succeeds: names are judged on extraction, not when the package is opened.
        ASSERT_TRUE(reader.open(path)) << reader.error();
        EXPECT_FALSE(reader.extractAll(m_out.string())) << name;
        EXPECT_NE(reader.error().find("unsafe"), std::string::npos) << reader.error();
        // From m_out, "../escaped" and "sub/../../escaped" both resolve to this path, as would the
        // backslash form if its separator were honoured.
        EXPECT_FALSE(fs::exists(m_root / "escaped"));
        EXPECT_FALSE(fs::exists("/tmp/ziptest-absolute-escaped"));
    }
}

TEST_F(ZipTest, LinksAreNeverFollowedOrCreated)
{
    fs::path outside = m_root / "outside";
    fs::create_directories(outside);

    // A link entry in the package.
    std::string path = makeRaw({{"link", outside.string()}}, S_IFLNK | 0777);
    ZipReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_FALSE(reader.extractAll(m_out.string()));
    // symlink_status looks at the link itself without following it, so even a link whose target is
    // missing would be noticed here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_out / "link")));

    // Links already in the folder: as a folder on the way and as the file itself.
    fs::create_directory_symlink(outside, m_out / "dirlink");
    // The target does not exist, so writing through this link would create outside/target; writing
    // "dirlink/x" would create outside/x. The check that `outside` is still empty catches both.
    fs::create_symlink(outside / "target", m_out / "filelink");
    for (const char* name : {"dirlink/x", "filelink"}) {
        ASSERT_TRUE(reader.open(makeRaw({{name, "evil"}})));
        EXPECT_FALSE(reader.extractAll(m_out.string())) << name;
    }
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipTest, SizeCapsCountUnpackedBytes)
{
    // Runs of one letter pack to a tiny fraction of 40000 bytes, so caps applied to the packed
    // size would let all of this through.
    std::string path = makeRaw({{"a", std::string(40000, 'a')}, {"b", std::string(40000, 'b')}});
    ZipReader reader;
    ASSERT_TRUE(reader.open(path));
    std::string out;
    // The cap is inclusive: 39999 refuses the 40000-byte entry and leaves `out` empty, while
    // exactly 40000 reads it.
    EXPECT_FALSE(reader.read("a", out, 39999));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(reader.read("a", out, 40000));

    platform::ZipLimits limits;
    limits.maxEntrySize = 1000;
    reader.setLimits(limits);
    EXPECT_FALSE(reader.extractAll(m_out.string()));

    // New limits apply to the package already open. Each entry's 40000 bytes are within 50000, but
    // the two add up to 80000, over the total of 60000.
    limits.maxEntrySize = 50000;
    limits.maxTotalSize = 60000; // each entry fits, both together do not
    reader.setLimits(limits);
    EXPECT_FALSE(reader.extractAll(m_out.string()));
    EXPECT_NE(reader.error().find("larger than allowed"), std::string::npos) << reader.error();

    // The entry count is checked by open() itself, unlike the size caps above, so the package of
    // two entries is refused before anything can be read from it.
    limits.maxEntries = 1;
    reader.setLimits(limits);
    EXPECT_FALSE(reader.open(path));
}

TEST_F(ZipTest, DeclaredSizesAreCheckedBeforeWritingAndRealBytesAgainstThem)
{
    const uint64_t MiB = 1ull << 20;
    platform::ZipLimits open;   // caps out of the way, ratio off
    // A quarter of the 64-bit range is far above even the 1 << 50 bytes declared in the table, so
    // the row using these limits can only be stopped by the free-space check.
    open.maxEntrySize = open.maxTotalSize = UINT64_MAX / 4;
    platform::ZipLimits ratio = open;
    ratio.maxRatio = 100;
    // Sizes up to this are exempt from the ratio: 1 MiB of zeros packs far better than 100 to 1
    // and still unpacks, while 64 MiB of zeros is refused.
    ratio.ratioFreeSize = 16 * MiB;
    platform::ZipLimits total;
    total.maxTotalSize = 300 * MiB;
    // The two refusals are told apart by what happens to the first.txt placed in the folder
    // beforehand: it survives a refusal made before writing, but is replaced and then removed when
    // unpacking fails midway.
    enum When { Unpacks, RefusedBeforeWriting, RefusedWhileUnpacking };
    struct Row {
        const char* what;
        // In each entry the first number is the size the data really unpacks to and the second the
        // size its header declares. 8 MiB declared as 4096 passes the checks made in advance and
        // is caught only while unpacking.
        std::vector<testsupport::BombEntry> entries;
        platform::ZipLimits limits;
        When when;
        const char* error;
    } rows[] = {
        {"honest bomb", {{"first.txt", 10, 10}, {"zeros", 64 * MiB, 64 * MiB}}, ratio, RefusedBeforeWriting,
         "times its packed size"},
        {"beyond any free space", {{"first.txt", 10, 10}, {"huge", 1024, 1ull << 50}}, open, RefusedBeforeWriting,
         "bytes free"},
        {"beyond the entry cap", {{"first.txt", 10, 10}, {"big", 1024, 300 * MiB}}, platform::ZipLimits{},
         RefusedBeforeWriting, "larger than allowed"},
        {"beyond the total cap", {{"first.txt", 10, 10}, {"a", 1024, 200 * MiB}, {"b", 1024, 200 * MiB}}, total,
         RefusedBeforeWriting, "larger than allowed"},
        {"false small size", {{"first.txt", 10, 10}, {"sub/deep/zeros", 8 * MiB, 4096}}, ratio,
         RefusedWhileUnpacking, "longer than it declares"},
        {"false larger size", {{"first.txt", 10, 10}, {"zeros", 4096, 8192}}, ratio, RefusedWhileUnpacking,
         "shorter than it declares"},
        {"small and packing well", {{"first.txt", 10, 10}, {"sub/zeros", MiB, MiB}}, ratio, Unpacks, ""},
    };
    const std::string path = (m_root / "bomb.zip").string();
    for (const auto& row : rows) {
        // Rows leave the folder in different states, so it is rebuilt for each one; leftovers
        // would spoil the emptiness check below.
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        // Anything written would replace this file, and a failure would then
        // take it away with the rest.
        std::ofstream(m_out / "first.txt") << "kept";
        testsupport::WriteZipBomb(path, row.entries);
        ZipReader reader;
        reader.setLimits(row.limits);
        ASSERT_TRUE(reader.open(path)) << row.what << ": " << reader.error();
        std::vector<std::string> written, folders;
        bool unpacked = reader.extractAll(m_out.string(), &written, &folders);
        if (row.when == Unpacks) {
            EXPECT_TRUE(unpacked) << row.what << ": " << reader.error();
            EXPECT_EQ(written.size(), row.entries.size()) << row.what;
            // Only folders the extraction created are listed: "sub" is new, but m_out was there
            // before.
            EXPECT_EQ(folders, std::vector<std::string>{(m_out / "sub").string()}) << row.what;
            EXPECT_EQ(fs::file_size(m_out / "sub/zeros"), MiB) << row.what;
            continue;
        }
        EXPECT_FALSE(unpacked) << row.what;
        EXPECT_NE(reader.error().find(row.error), std::string::npos) << row.what << ": " << reader.error();
        // A failed extraction reports no paths, even if some files had been written before it
        // stopped.
        EXPECT_TRUE(written.empty() && folders.empty()) << row.what;
        if (row.when == RefusedBeforeWriting) {
            EXPECT_EQ(ReadFile(m_out / "first.txt"), "kept") << row.what;
        } else {   // nothing of what was unpacked is left
            EXPECT_TRUE(fs::is_empty(m_out)) << row.what;
        }
    }
}

// read() serves the updater's notes, the theme and face packages and the
// history manager's packages: an entry gives the bytes it declares or
// nothing, and a false small size stops the inflating just past it.
TEST_F(ZipTest, ReadStopsAtTheDeclaredSize)
{
    const uint64_t MiB = 1ull << 20;
    struct Row {
        const char* what;
        testsupport::BombEntry entry;
        const char* error;   // empty: read whole
    } rows[] = {
        {"true size", {"zeros", 64 * 1024, 64 * 1024}, ""},
        {"empty entry", {"zeros", 0, 0}, ""},
        {"8 MiB declared as 4 KiB", {"zeros", 8 * MiB, 4096}, "longer than it declares"},
        {"one byte more than declared", {"zeros", 4097, 4096}, "longer than it declares"},
        {"4 KiB declared as 8 KiB", {"zeros", 4096, 8192}, "shorter than it declares"},
    };
    const std::string path = (m_root / "lying.zip").string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::WriteZipBomb(path, {row.entry});
        for (bool fromMemory : {false, true}) {
            ZipReader reader;
            // Both ways of opening run through the same rows, so file and memory packages must
            // give the same result.
            ASSERT_TRUE(fromMemory ? reader.openMemory(ReadFile(path)) : reader.open(path)) << reader.error();
            // Old content shows that read() replaces the string: the empty entry must turn it into
            // "", and a refused read must clear it.
            std::string out = "stale";
            const bool ok = reader.read("zeros", out);
            if (*row.error == '\0') {
                EXPECT_TRUE(ok) << reader.error();
                EXPECT_EQ(out, std::string(row.entry.realSize, '\0'));
            } else {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(out.empty()) << out.size() << " bytes handed out";
                EXPECT_NE(reader.error().find(row.error), std::string::npos) << reader.error();
            }
        }
    }
}

TEST_F(ZipTest, EncipheredEntriesNeedTheirPassword)
{
    std::string path = (m_root / "aes.zip").string();
    ASSERT_TRUE(platform::WriteEncryptedZip(path, {{"secret.txt", "inside"}}, "pass word"));
    // The path is built from the source directory given at build time, so the test does not depend
    // on the working directory.
    std::string traditional = std::string(OVIK_SOURCE_DIR) + "/tests/zip/data/traditional.zip";

    struct Row {
        std::string path, password, entry;
        bool readable;
    } rows[] = {
        {path, "pass word", "secret.txt", true},
        {path, "wrong", "secret.txt", false},
        {path, "", "secret.txt", false},
        {traditional, "secret", "hello.txt", true},
        {traditional, "wrong", "hello.txt", false},
    };
    for (const auto& row : rows) {
        ZipReader reader;
        // A wrong or empty password does not stop the package from opening; it shows only when the
        // entry is read.
        ASSERT_TRUE(reader.open(row.path, row.password)) << reader.error();
        std::string out;
        EXPECT_EQ(reader.read(row.entry, out), row.readable) << row.path << " / " << row.password;
        if (row.readable) {
            EXPECT_FALSE(out.empty());
        }
    }
}

// Entries marked as packed or enciphered in a way libzip cannot undo are
// refused with an error before they are opened (opening them leaked memory).
TEST_F(ZipTest, EntriesOfUnknownMethodsAreRefusedUnopened)
{
    std::string path = (m_root / "methods.zip").string();
    ASSERT_TRUE(platform::WriteZip(path, {{"a.txt", std::string(300, 'a')}}));
    const std::string plain = ReadFile(path);
    // Each row rewrites the general-purpose flags and the method of every
    // local and central header.
    struct Row {
        // The first two rows share their flags and differ in method. When both are unsupported,
        // the compression method is the one reported, so the encryption error needs a method that
        // can be unpacked.
        const char* what;
        uint16_t flags, method;
        const char* error;
    } rows[] = {
        {"enciphered, unknown method", 0x41, 80, "compression method not supported"},
        {"strong encryption", 0x41, 8, "encryption method not supported"},
        {"unknown method", 0x00, 80, "compression method not supported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = plain;
        // The flags start at byte 6 of a local header and byte 8 of a central one, and the method
        // follows directly in both. Values are little-endian: flags 0x41 and method 80 become the
        // bytes 41 00 50 00.
        for (const auto& [signature, flagsAt] : {std::pair<std::string, size_t>{"PK\3\4", 6}, {"PK\1\2", 8}}) {
            for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
                bytes[at + flagsAt] = static_cast<char>(row.flags & 0xFF);
                bytes[at + flagsAt + 1] = static_cast<char>(row.flags >> 8);
                bytes[at + flagsAt + 2] = static_cast<char>(row.method & 0xFF);
                bytes[at + flagsAt + 3] = static_cast<char>(row.method >> 8);
            }
        }
        ZipReader reader;
        // The password is supplied so that the read cannot be refused merely for lacking one;
        // opening must still succeed, as the error is expected from read().
        ASSERT_TRUE(reader.openMemory(bytes, "secret")) << reader.error();
        std::string out;
        EXPECT_FALSE(reader.read("a.txt", out));
        EXPECT_NE(reader.error().find(row.error), std::string::npos) << reader.error();
    }
}

TEST_F(ZipTest, DamagedPackagesFailWithAnError)
{
    std::string path = (m_root / "a.zip").string();
    ASSERT_TRUE(platform::WriteZip(path, {{"a.txt", std::string(5000, 'q')}}));
    std::string bytes = ReadFile(path);
    ZipReader reader;
    // The halved package still begins like a real one, but a zip's directory lies at its end, so
    // the cut removes what is needed to find the entries.
    for (const std::string& input : {std::string(), std::string("PK\3\4 not really"), bytes.substr(0, bytes.size() / 2),
                                     std::string("<html>404</html>")}) {
        EXPECT_FALSE(reader.openMemory(input));
        EXPECT_FALSE(reader.error().empty());
    }
    EXPECT_FALSE(reader.open((m_root / "missing.zip").string()));
    // The temporary stream creates a file of zero length and closes it at once.
    std::ofstream((m_root / "empty.zip").string());
    EXPECT_FALSE(reader.open((m_root / "empty.zip").string()));
    // No open has succeeded on this reader, so extraction must fail cleanly with no package behind
    // it.
    EXPECT_FALSE(reader.extractAll(m_out.string()));
}

TEST_F(ZipTest, ExecutableBitSurvives)
{
    std::string path = makeRaw({{"program", "#!/bin/sh\n"}}, S_IFREG | 0755);
    ZipReader reader;
    ASSERT_TRUE(reader.open(path));
    ASSERT_TRUE(reader.extractAll(m_out.string())) << reader.error();
    // X_OK asks whether this process may execute the file. Even root needs at least one execute
    // bit for that, so the check holds whichever user runs the tests.
    EXPECT_EQ(access((m_out / "program").c_str(), X_OK), 0);
}

} // namespace
