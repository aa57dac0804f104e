// The plain decisions of file transfers: texts, ids, paths, limits, rights
// and the offline-file checks, on real files in a per-test folder.
#include "chatfile/chat_file_logic.h"

#include "common/codec.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

using namespace chatfile;

namespace {

// Exercises the plain file-transfer functions with literal values and with real files, asserting
// exact texts, numbers and results. A test that needs files makes its own TempDir, fills it
// through WriteFile or SparseFile, passes the resulting paths to the function under test, and
// loses the folder when the TempDir goes out of scope. No state is shared between tests, so their
// order does not matter. Within a test the order often does matter, because later checks build on
// files that earlier lines created, renamed or locked.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X's in place, so this must be a writable array, not a pointer
        // to a literal. The returned pointer is this same buffer, which m_path copies before it
        // goes out of scope.
        char pattern[] = "/tmp/chatfiles-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    const std::string& root() const { return m_path; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The unnamed stream dies at the end of the statement, which flushes and closes it, so the
    // bytes can be read as soon as this returns. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, because the iterator then equals the
    // end iterator at once.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the given size without its bytes on disk.
void SparseFile(const std::string& path, int64_t size)
{
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // ASSERT macros need a void function and leave only this helper; the calling test carries on
    // after a failure here.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

} // namespace

// The unit changes at 1000 of the smaller one, yet the division is by 1024: 1000 bytes is already
// 1.0K, and 1023999 / 1024 rounds to 1000.0K. One byte more switches to M, where four significant
// digits are kept: 1024000 / 1048576 = 0.9766M. M is the largest unit, so 5 GiB is 5120M.
TEST(ChatFileTexts, SizesUseTheThresholdsOfTheList)
{
    struct Row {
        int64_t size;
        const char* text;
    } rows[] = {
        {0, "0B"}, {999, "999B"}, {1000, "1.0K"}, {1023999, "1000.0K"}, {1024000, "0.9766M"},
        {1073741823, "1024M"}, {2147483648LL, "2048M"}, {5LL << 30, "5120M"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SizeText(row.size), row.text) << row.size;
}

TEST(ChatFileTexts, LongNamesAreCutKeepingTheExtension)
{
    std::wstring seventy = std::wstring(65, L'n') + L".docx";
    ASSERT_EQ(seventy.size(), 70u);
    // The 70 characters become the first 50, a tilde and the extension without its dot.
    EXPECT_EQ(RowDisplayName(seventy), std::wstring(50, L'n') + L"~docx");
    EXPECT_EQ(RowDisplayName(L"/home/u/" + seventy), std::wstring(50, L'n') + L"~docx");
    // 64 characters is the shortest length that is cut; 63 stays whole. Without an extension
    // nothing follows the tilde.
    EXPECT_EQ(RowDisplayName(std::wstring(64, L'x')), std::wstring(50, L'x') + L"~");
    EXPECT_EQ(RowDisplayName(std::wstring(63, L'y')), std::wstring(63, L'y'));
    EXPECT_EQ(RowDisplayName(L"/a/b/report.txt"), L"report.txt");
}

TEST(ChatFileTexts, SpeedProgressAndPercent)
{
    EXPECT_EQ(SpeedText(500), "500B/S");
    // Speeds keep one decimal, unlike the four digits of SizeText: 2000000 / 1048576 = 1.907,
    // shown as 1.9M.
    EXPECT_EQ(SpeedText(2000000), "1.9M/S");
    EXPECT_EQ(SpeedText(2000), "2.0K/S");
    EXPECT_EQ(ProgressText(300, 1000), "300B/1000 B");
    // A total of exactly 1024 is still written in bytes, with a space before the B, while 2048
    // below becomes 2.0K.
    EXPECT_EQ(ProgressText(300, 1024), "300B/1024 B");
    EXPECT_EQ(ProgressText(1024, 2048), "1.0K/2.0K");
    EXPECT_EQ(ProgressText(1048576, 2097152), "1.0M/2.0M");
    EXPECT_EQ(ProgressText(5, -1), "5B/-1 B");
    EXPECT_EQ(ProgressPercent(50, 200), 25);
    // 199 * 100 / 200 is 99.5 and is cut down, so an unfinished transfer does not show 100 here.
    EXPECT_EQ(ProgressPercent(199, 200), 99);
    EXPECT_EQ(ProgressPercent(3000000000LL, 4000000000LL), 75); // no 32-bit overflow
    // A peer's size of 0 (or less) must not divide by zero: complete.
    EXPECT_EQ(ProgressPercent(0, 0), 100);
    EXPECT_EQ(ProgressPercent(10, -5), 100);
}

TEST(ChatFileIds, CrcOverHeadNameAndSize)
{
    TempDir dir;
    std::string bytes(3 * 1048576, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    WriteFile(dir.path("data.bin"), bytes);

    // The same recipe by hand: the first 2 MiB, the UTF-16LE name, 8 size bytes.
    uint32_t crc = 0xFFFFFFFFu;
    // The register is passed by reference and inverted only once, at the comparison, so the three
    // calls give the same result as one call over the joined bytes.
    UpdateCrc32(2097152, reinterpret_cast<const uint8_t*>(bytes.data()), crc);
    // Only the file name is hashed, not its folder: 8 characters make 16 bytes.
    std::string name = platform::ToUtf16LE(L"data.bin");
    UpdateCrc32(static_cast<long>(name.size()), reinterpret_cast<const uint8_t*>(name.data()), crc);
    uint64_t size = bytes.size();
    uint8_t sizeBytes[8];
    // Lowest byte first: 3 MiB is 0x300000, so the bytes are 00 00 30 followed by five zeros.
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = static_cast<uint8_t>(size >> (8 * i));
    UpdateCrc32(8, sizeBytes, crc);
    EXPECT_EQ(MakeTransferFileId(dir.path("data.bin")), static_cast<int32_t>(~crc));

    // Bytes past 2 MiB do not count; the name does.
    bytes[2097152 + 10] ^= 1;
    WriteFile(dir.path("data2.bin"), bytes);
    WriteFile(dir.path("copy.bin"), bytes);
    // Both files hold the same bytes and have the same size, so only the name can make the ids
    // differ.
    EXPECT_NE(MakeTransferFileId(dir.path("data2.bin")), MakeTransferFileId(dir.path("copy.bin")));
    ::rename(dir.path("data2.bin").c_str(), dir.path("data.bin").c_str());
    // The rename replaced the first data.bin with the altered copy. Name, size and first 2 MiB are
    // equal again, so the id is the original one.
    EXPECT_EQ(MakeTransferFileId(dir.path("data.bin")), static_cast<int32_t>(~crc));
    EXPECT_EQ(MakeTransferFileId(dir.path("missing")), 0);
}

TEST(ChatFilePaths, SizesOfFilesLargeAndMissing)
{
    TempDir dir;
    // 2147483648 is one more than a signed 32-bit integer holds, and the low 32 bits of 4 GiB are
    // all zero, so a size narrowed on the way would show up below.
    SparseFile(dir.path("big"), 2147483648LL);
    SparseFile(dir.path("huge"), 4LL << 30);
    WriteFile(dir.path("empty"), "");
    EXPECT_EQ(QueryFileSize(dir.path("big")), 2147483648LL);
    EXPECT_EQ(QueryFileSize(dir.path("huge")), 4LL << 30);
    EXPECT_EQ(QueryFileSize(dir.path("empty")), 0);
    // Negative results keep a missing file (-1) and a folder (-2) apart from an empty file, whose
    // size is a valid 0.
    EXPECT_EQ(QueryFileSize(dir.path("missing")), -1);
    EXPECT_EQ(QueryFileSize(dir.root()), -2);
}

TEST(ChatFilePaths, UniquePathsCountUp)
{
    TempDir dir;
    EXPECT_EQ(MakeUniqueFilePath(dir.root(), "a.txt"), dir.path("a.txt"));
    WriteFile(dir.path("a.txt"), "x");
    WriteFile(dir.path("a(1).txt"), "x");
    // Both a.txt and a(1).txt are taken, so the count reaches 2. The slash at the end of the
    // folder must not be doubled in the result.
    EXPECT_EQ(MakeUniqueFilePath(dir.root() + "/", "a.txt"), dir.path("a(2).txt"));
    WriteFile(dir.path("README"), "x");
    // Without an extension the number goes at the very end.
    EXPECT_EQ(MakeUniqueFilePath(dir.root(), "README"), dir.path("README(1)"));
    ::mkdir(dir.path("folder.d").c_str(), 0700);
    // A folder occupies a name just as a file does.
    EXPECT_EQ(MakeUniqueFilePath(dir.root(), "folder.d"), dir.path("folder(1).d"));
}

TEST(ChatFilePaths, FoldersAreMadeAndTheResultIsTrue)
{
    TempDir dir;
    std::string deep = dir.path("one/two/three/");
    // Three missing levels are made by one call, and the slash at the end is accepted.
    EXPECT_TRUE(EnsureFolderExists(deep));
    struct stat st{};
    EXPECT_EQ(::stat(deep.c_str(), &st), 0);
    // A folder that already exists counts as success, so callers need not test for it first.
    EXPECT_TRUE(EnsureFolderExists(deep));
    // Below a file nothing can be made; the walk stops and says so.
    WriteFile(dir.path("file"), "x");
    EXPECT_FALSE(EnsureFolderExists(dir.path("file/sub/deeper")));
    EXPECT_FALSE(EnsureFolderExists(""));
    EXPECT_TRUE(EnsureFolderExists("/"));
}

TEST(ChatFilePaths, OfferedNamesStayInsideTheFolder)
{
    // A bad name is refused, not repaired: "../../.profile" gives no value instead of ".profile".
    // Both kinds of slash count, as do a colon and a line break; a leading dot or non-ASCII text
    // is fine.
    struct Row {
        const wchar_t* offered;
        bool accepted;
    } rows[] = {
        {L"report.txt", true},     {L".profile", true},   {L"名单 2024.xlsx", true},
        {L"../../.profile", false}, {L"/etc/x", false},    {L"a/b", false},
        {L"a\\b", false},          {L"..", false},         {L".", false},
        {L"", false},              {L"bad\nname", false}, {L"c:evil", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SafeOfferedName(row.offered).has_value(), row.accepted) << platform::W2UTF8(row.offered);
}

TEST(ChatFileOffers, LimitsAndDrops)
{
    // Values from 1 to 2048 are taken as they are; a missing value or one outside that range falls
    // back to 500.
    EXPECT_EQ(TransferLimitMb(std::nullopt), 500);
    EXPECT_EQ(TransferLimitMb(0), 500);
    EXPECT_EQ(TransferLimitMb(2049), 500);
    EXPECT_EQ(TransferLimitMb(1), 1);
    EXPECT_EQ(TransferLimitMb(2048), 2048);

    TempDir dir;
    ::mkdir(dir.path("folder").c_str(), 0700);
    ::mkdir(dir.path("folder/sub").c_str(), 0700);
    // b.txt is written before a.txt but expected after it, so the result must not depend on the
    // order of creation.
    WriteFile(dir.path("folder/b.txt"), "b");
    WriteFile(dir.path("folder/a.txt"), "a");
    WriteFile(dir.path("folder/.hidden"), "h");
    WriteFile(dir.path("folder/sub/deep.txt"), "d");
    WriteFile(dir.path("loose.txt"), "l");
    // The dropped paths keep their order, and a folder is replaced by its own visible files;
    // .hidden and sub/deep.txt are left out.
    std::vector<std::string> files = CollectDroppedFiles({dir.path("loose.txt"), dir.path("folder")});
    EXPECT_EQ(files, (std::vector<std::string>{dir.path("loose.txt"), dir.path("folder/a.txt"),
                                               dir.path("folder/b.txt")}));

    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        std::string key = MakeRelayKey();
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(key);
    }
    // A repeated key would be stored once and leave the set smaller than 20.
    EXPECT_EQ(keys.size(), 20u);
}

TEST(ChatFileRights, GroupRulesComeBeforeTheGeneralRight)
{
    // Departments: sales (own) and its sub-team; support is a sibling.
    auto peerIn = [](std::set<std::wstring> trees) {
        // The set is captured by value because the returned function outlives the parameter it was
        // made from.
        return [trees](const std::wstring& group) { return trees.count(group) > 0; };
    };
    SendFileRights own;
    own.inGroupOnly = true;
    own.allowTransfers = true;
    own.ownGroup = L"sales";
    EXPECT_TRUE(CanSendFileTo(own, peerIn({L"sales", L"company"})));
    // A peer in the sibling department is refused although the general right is granted.
    EXPECT_FALSE(CanSendFileTo(own, peerIn({L"support", L"company"})));

    SendFileRights designated;
    designated.designatedGranted = true;
    // Entries are split at semicolons and trimmed, giving "12" and "40"; the empty piece after the
    // last semicolon matches nothing. The general right is not set here, so the designated groups
    // alone decide.
    designated.designatedGroups = L" 12 ; 40;";
    EXPECT_TRUE(CanSendFileTo(designated, peerIn({L"40"})));
    EXPECT_TRUE(CanSendFileTo(designated, peerIn({L"12"})));
    EXPECT_FALSE(CanSendFileTo(designated, peerIn({L"41"})));

    SendFileRights general;
    EXPECT_FALSE(CanSendFileTo(general, peerIn({})));
    general.allowTransfers = true;
    EXPECT_TRUE(CanSendFileTo(general, peerIn({})));
}

TEST(ChatFileOffline, ShownNamesAndLimits)
{
    EXPECT_EQ(OfflineShownName(L"abcd.txt"), L"abcd.txt");
    // A stem of eight letters is cut to four plus "~1", while the four letters of abcd above stay
    // whole.
    EXPECT_EQ(OfflineShownName(L"/x/abcdefgh.txt"), L"abcd~1.txt");
    EXPECT_EQ(OfflineShownName(L"abcdefghij"), L"abcd~1");
    // Zero is kept, not replaced by the default of 3: CheckOfflineFile takes it as no limit, as
    // the over.bin row with 0 in the next test shows. Other values outside 1 to 12 become 3.
    EXPECT_EQ(OfflineLimitMb(0), 0);
    EXPECT_EQ(OfflineLimitMb(13), 3);
    EXPECT_EQ(OfflineLimitMb(-1), 3);
    EXPECT_EQ(OfflineLimitMb(std::nullopt), 3);
    EXPECT_EQ(OfflineLimitMb(12), 12);
}

TEST(ChatFileOffline, ChecksInTheirOrder)
{
    TempDir dir;
    // Exactly 3145728 bytes still pass a limit of 3; one byte more does not.
    SparseFile(dir.path("exact.bin"), 3 * 1048576);
    SparseFile(dir.path("over.bin"), 3 * 1048576 + 1);
    SparseFile(dir.path("fourgig.bin"), 4LL << 30);
    WriteFile(dir.path("empty.txt"), "");
    WriteFile(dir.path(std::string(151, 'n')), "x");
    ::mkdir(dir.path("folder").c_str(), 0700);
    // No writer ever opens it: a check that waited on it would never end.
    ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);

    struct Row {
        std::string path;
        int limit;
        OfflineCheck expected;
    } rows[] = {
        {dir.path("exact.bin"), 3, OfflineCheck::Ok},
        {dir.path("over.bin"), 3, OfflineCheck::TooLarge},
        {dir.path("over.bin"), 0, OfflineCheck::Ok},
        // 4 GiB is 0 in 32 bits: it must still be measured as too large.
        {dir.path("fourgig.bin"), 12, OfflineCheck::TooLarge},
        {dir.path("empty.txt"), 3, OfflineCheck::Empty},
        {dir.path(std::string(151, 'n')), 3, OfflineCheck::NameTooLong},
        {dir.path("folder"), 3, OfflineCheck::Folder},
        {dir.path("pipe"), 3, OfflineCheck::Unreadable},
        {dir.path("missing"), 3, OfflineCheck::TooLarge},
        // With the limit 0 a file that cannot be opened is still refused.
        {dir.path("missing"), 0, OfflineCheck::Unreadable},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CheckOfflineFile(row.path, row.limit).result, row.expected) << row.path << " " << row.limit;
    EXPECT_EQ(CheckOfflineFile(dir.path("empty.txt"), 3).notice, L"“empt~1.txt”为空文件，无法发送，请您重新选择。");
    EXPECT_EQ(CheckOfflineFile(dir.path("over.bin"), 3).notice, L" 文件大小超过3M, 请重新选择一个。");

    // A locked file is refused before the length and folder tests.
    WriteFile(dir.path("locked-empty.txt"), "");
    // flock belongs to the open file description, so a second open in this same process conflicts
    // with it. The holder must stay open until the check has returned, since closing it releases
    // the lock.
    int holder = ::open(dir.path("locked-empty.txt").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    OfflineCheckResult locked = CheckOfflineFile(dir.path("locked-empty.txt"), 3);
    ::close(holder);
    EXPECT_EQ(locked.result, OfflineCheck::Locked);
    EXPECT_EQ(locked.notice, L"“lock~1.txt”正在被其他程序占用，无法发送该文件。");
}

TEST(ChatFileOffline, SavingAReceivedFileReportsOnlyWhatHappened)
{
    TempDir dir;
    const std::string stored = dir.path("stored.txt");
    WriteFile(stored, "the received bytes");
    ASSERT_EQ(::symlink(stored.c_str(), dir.path("alias.txt").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0755), 0);
    struct Row {
        std::string chosen;
        bool saved;
    };
    const Row rows[] = {
        {stored, true},                       // the stored file itself: nothing copied, nothing lost
        {dir.root() + "/sub/../stored.txt", true}, // the same, named another way
        {dir.path("alias.txt"), true},        // a link to it
        {dir.path("copy.txt"), true},
        {dir.path("missing/copy.txt"), false}, // the copy cannot be written
        {dir.path("sub"), false},              // a folder is not replaced
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen);
        EXPECT_EQ(SaveStoredFileAs(stored, row.chosen), row.saved);
        // Read again after each row, because opening the target for writing would empty the source
        // when both names lead to one file.
        EXPECT_EQ(ReadFile(stored), "the received bytes");
    }
    EXPECT_EQ(ReadFile(dir.path("copy.txt")), "the received bytes");
    EXPECT_FALSE(SaveStoredFileAs(dir.path("gone.txt"), dir.path("copy2.txt")));
    EXPECT_FALSE(SaveStoredFileAs(stored, ""));

    // Deleting comes last, as the checks above need the stored file.
    EXPECT_TRUE(DeleteStoredFile(stored));
    EXPECT_FALSE(std::ifstream(stored).good());
}
