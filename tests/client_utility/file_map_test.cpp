/*
 * Checks the file helpers for Base64, MD5 and mapped access on real files, and then the
 * conversions between narrow and wide text. Each file test works in its own temporary folder,
 * where path builds the wide names that the helpers take. contents and write go through standard
 * streams, so results are compared with bytes that the helpers under test didn't handle. Failures
 * are expected to show as false, a null pointer or empty text, with no partial file left behind.
 */
#include "utility/file_map.h"
#include "utility/text_convert.h"

#include "common/codec.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class FileMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string,
        // and m_dir can be set only after the call.
        std::string pattern = (fs::temp_directory_path() / "file_map_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::wstring path(const char* name) const { return platform::UTF82W((m_dir / name).string()); }
    static std::string contents(const std::wstring& file)
    {
        std::ifstream in(platform::W2UTF8(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::wstring& file, const std::string& bytes)
    {
        std::ofstream(platform::W2UTF8(file), std::ios::binary) << bytes;
    }

    fs::path m_dir;
};

TEST_F(FileMapTest, Base64FileRoundTrip)
{
    std::string bytes;
    // 7 and 256 share no factor, so the first 256 steps already produce every byte value, zero
    // included. Text-only or zero-terminated handling would damage the content.
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7);
    const std::wstring text = Base64EncodeString(bytes);
    const std::wstring file = path("avatar");

    ASSERT_TRUE(WriteBase64ToFile(file, text));
    EXPECT_EQ(contents(file), bytes);
    EXPECT_EQ(ReadFileAsBase64(file), text);

    // A shorter content replaces the file exactly.
    ASSERT_TRUE(WriteBase64ToFile(file, L"YWJj"));
    // YWJj decodes to the three bytes abc. The file held 1000 bytes before, so a tail that wasn't
    // cut off would change both the content and the MD5.
    EXPECT_EQ(contents(file), "abc");
    EXPECT_EQ(GetFileMd5String(file), L"900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileMapTest, TextThatDecodesToNothingWritesNoFile)
{
    // In order: nothing, padding only, characters outside the Base64 alphabet, and a single
    // character whose six bits don't fill one byte.
    for (const wchar_t* text : {L"", L"====", L"!!!!", L"Q"}) {
        const std::wstring file = path("nothing");
        EXPECT_FALSE(WriteBase64ToFile(file, text)) << platform::W2UTF8(text);
        EXPECT_FALSE(fs::exists(platform::W2UTF8(file))) << platform::W2UTF8(text);
    }
}

TEST_F(FileMapTest, WriteFailuresAreReportedAndLeaveNoFile)
{
    fs::create_directory(m_dir / "folder");
    struct Row {
        const char* what;
        std::wstring file;
    } rows[] = {
        {"missing folder", path("no/such/folder/file")},
        {"path is a folder", path("folder")},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(WriteBase64ToFile(row.file, L"YWJj")) << row.what;
    // Cleaning up after a failed write must not remove a folder that was there before.
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
}

TEST_F(FileMapTest, FileTooLargeForTheDiskIsAFailureNotASuccess)
{
    // A file size limit stands in for a full disk: the space cannot be had.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. When it is ignored, going past the limit becomes an
    // ordinary error that the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::wstring file = path("big");
    const bool written = WriteBase64ToFile(file, Base64EncodeString(std::string(4096, 'x')));
    // The limit applies to the whole process, so it is lifted before any expectation is evaluated.
    // The 4096 bytes were well above the 1024 allowed.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(platform::W2UTF8(file)));
}

TEST_F(FileMapTest, MissingOrEmptyFilesGiveEmptyText)
{
    const std::wstring empty = path("empty");
    write(empty, "");
    const std::wstring fifo = path("fifo"); // must not block the caller
    ASSERT_EQ(mkfifo(platform::W2UTF8(fifo).c_str(), 0600), 0);
    // path("") names the test folder itself, so the list also covers a directory.
    for (const std::wstring& file : {empty, path("missing"), fifo, path("")}) {
        EXPECT_EQ(ReadFileAsBase64(file), L"");
        EXPECT_EQ(GetFileMd5String(file), L"");
        MappedFileReader reader(file);
        size_t size = 99;
        EXPECT_EQ(reader.Map(size), nullptr);
    }
}

TEST_F(FileMapTest, ViewsAreMadeOnce)
{
    const std::wstring file = path("data");
    write(file, "hello");
    MappedFileReader reader(file);
    size_t size = 0, again = 0;
    const uint8_t* view = reader.Map(size);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(size, 5u);
    // The second call returns the same view and still fills in the size.
    EXPECT_EQ(reader.Map(again), view);
    EXPECT_EQ(again, 5u);

    MappedFileWriter writer;
    uint8_t* out = writer.Create(path("out"), 3);
    ASSERT_NE(out, nullptr);
    // Once a view exists, the new name and size are ignored: the caller gets the three-byte view
    // of out, not ten bytes.
    EXPECT_EQ(writer.Create(path("other"), 10), out);
    EXPECT_FALSE(fs::exists(m_dir / "other"));
}

TEST_F(FileMapTest, Md5OfAFileIs32LowerCaseDigits)
{
    const std::wstring file = path("bin");
    // The length is given explicitly because the data starts with a zero byte, where a plain C
    // string would end.
    write(file, std::string("\x00\xff\x80", 3));
    const std::wstring md5 = GetFileMd5String(file);
    EXPECT_EQ(md5.size(), 32u);
    EXPECT_EQ(md5.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    EXPECT_EQ(md5, GetMd5String(std::string("\x00\xff\x80", 3)));
}

// ---- Text conversions ---------------------------------------------------------------

TEST(TextConvert, NarrowTextIsUtf8OrElseGbk)
{
    // UTF-8 is tried first. The bytes d6 d0 can't be UTF-8, since d6 needs a continuation byte
    // between 80 and bf, so that row is read as GBK.
    struct Row {
        const char* what;
        std::string narrow;
        std::wstring wide;
    } rows[] = {
        {"ASCII", "abc", L"abc"},
        {"UTF-8 Chinese", "\xe4\xb8\xad\xe6\x96\x87", L"\u4e2d\u6587"},
        {"GBK Chinese", "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
        {"GBK mixed with ASCII", "a\xd6\xd0z", L"a\u4e2dz"},
        {"neither: bad bytes are marked, not dropped", "a\xff", L"a\ufffd"},
        {"empty", "", L""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AnsiToWString(row.narrow), row.wide) << row.what;
}

TEST(TextConvert, SystemNarrowTextIsUtf8)
{
    EXPECT_EQ(WStringToAnsi(L"\u4e2d\u6587"), "\xe4\xb8\xad\xe6\x96\x87");
    // Narrow text is already UTF-8 here, so this conversion returns the same bytes.
    EXPECT_EQ(AnsiToUtf8String("\xe4\xb8\xad"), "\xe4\xb8\xad");
    EXPECT_EQ(WStringToUtf8(L"a\U0001F600"), "a\xf0\x9f\x98\x80");
    EXPECT_EQ(Utf8ToWString("a\xf0\x9f\x98\x80"), L"a\U0001F600");
}

TEST(TextConvert, AnsiToUtf8BytesSizesAndBounds)
{
    // A null buffer only asks for the size, terminator included: three characters need 4 bytes,
    // and empty text needs 1.
    EXPECT_EQ(AnsiToUtf8Bytes("abc", nullptr, 0), 4u);
    EXPECT_EQ(AnsiToUtf8Bytes("", nullptr, 0), 1u);

    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(AnsiToUtf8Bytes("abc", buffer, 3), 0u) << "no room for the terminator";
    EXPECT_EQ(buffer[0], '#') << "nothing written when it does not fit";
    EXPECT_EQ(AnsiToUtf8Bytes("abc", buffer, 4), 4u);
    EXPECT_STREQ(buffer, "abc");
}

} // namespace
