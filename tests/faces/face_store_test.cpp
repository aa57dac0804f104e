/*
 * Runs the custom face store and its package format against real files in temporary folders. The
 * format tests work on strings and streams alone. The store tests add, delete, export or import
 * faces, then read the index back from disk and compare it with what lies in the folder. That
 * comparison is the central rule here: after an operation that stops halfway, index and folder
 * must still name the same files. Sources and packages are kept in a second folder, so they cannot
 * be mistaken for strays in the face folder.
 */
#include "faces/face_package.h"
#include "faces/face_store.h"

#include "faces_fixture.h"

#include <dirent.h>
#include <set>
#include <sstream>

using namespace faces;
using namespace faces_test;

namespace {

// One package record: tip length, tip, file length, file bytes. A length field takes eight bytes,
// so Record("abc", "xyz") is 8 + 3 + 8 + 3 = 22 bytes.
std::string Record(std::string_view tip, std::string_view bytes)
{
    return FormatLengthField(tip.size()) + std::string(tip) + FormatLengthField(bytes.size()) + std::string(bytes);
}

// Names of all entries in the folder except the index itself. A half-written face or an index
// moved aside would show up here and make the comparison in ExpectConsistent fail. A folder that
// cannot be opened gives an empty set.
std::set<std::string> FolderFiles(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != kFaceIndexName) {
                names.insert(n);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// Every file named by the index exists, and every face file is named.
void ExpectConsistent(const std::string& folder)
{
    // A new FaceIndex reads the file again, so the check covers what was saved and not what some
    // object still holds in memory.
    FaceIndex index(folder);
    index.Load();
    std::set<std::string> listed;
    for (const FaceEntry& e : index.Entries()) {
        listed.insert(e.file);
    }
    EXPECT_EQ(listed, FolderFiles(folder));
}

class FaceStoreTest : public ::testing::Test {
protected:
    // Both paths end in a slash, so a file name can be appended directly.
    std::string folder = MakeTempFolder();
    std::string sources = MakeTempFolder();

    std::string Source(const std::string& name, const std::string& bytes)
    {
        WriteFile(sources + name, bytes);
        return sources + name;
    }
};

} // namespace

TEST(FacePackageFormat, LengthFieldsAreSevenDigitsAndANul)
{
    // The explicit length 8 is needed: without it the string would end at the first NUL and the
    // padding would go unchecked.
    EXPECT_EQ(FormatLengthField(0), std::string("0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(FormatLengthField(3), std::string("3\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(FormatLengthField(9999999), std::string("9999999\0", 8));
    // Ten million needs eight digits, which leaves no room for the NUL, so the result is empty
    // instead of a cut number.
    EXPECT_EQ(FormatLengthField(10000000), "");

    struct Case {
        std::string field;
        bool ok;
        uint64_t value;
    } cases[] = {
        {std::string("12\0xxxxx", 8), true, 12},       // bytes after the NUL are not read
        {std::string("9999999\0", 8), true, 9999999},
        {std::string("12345678", 8), false, 0},        // eight digits, no NUL
        {std::string("\0\0\0\0\0\0\0\0", 8), false, 0}, // no digit
        {std::string("-1\0\0\0\0\0\0", 8), false, 0},
        {std::string(" 1\0\0\0\0\0\0", 8), false, 0},
        {std::string("1x\0\0\0\0\0\0", 8), false, 0},
    };
    for (const Case& c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(ParseLengthField(c.field, v), c.ok) << c.field;
        // The value counts only after a successful parse; what v holds after a refusal is left
        // open.
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(FacePackageFormat, ReaderRefusesOversizedAndCutRecords)
{
    // The TooLarge bodies are one byte over each limit. The tip case carries all its bytes, so its
    // length alone is the reason for refusal. The file case carries none, which shows that the
    // limit is judged before the missing data. Both limits plus one must fit in seven digits, or
    // FormatLengthField would give an empty field and the cases would test something else.
    struct Case {
        std::string body;
        FacePackageReader::Result result;
    } cases[] = {
        {"", FacePackageReader::Result::End},
        {Record("abc", "xyz"), FacePackageReader::Result::Face},
        {FormatLengthField(kMaxFaceTipBytes + 1) + std::string(kMaxFaceTipBytes + 1, 'a'),
         FacePackageReader::Result::TooLarge},
        {FormatLengthField(0) + FormatLengthField(kMaxFaceFileBytes + 1), FacePackageReader::Result::TooLarge},
        {std::string("3\0\0", 3), FacePackageReader::Result::Damaged},               // cut inside a length
        {FormatLengthField(5) + "ab", FacePackageReader::Result::Damaged},            // cut inside the tip
        {FormatLengthField(0) + FormatLengthField(100) + "abc", FacePackageReader::Result::Damaged},
        {FormatLengthField(1) + "a", FacePackageReader::Result::Damaged},             // no file length
    };
    for (const Case& c : cases) {
        std::istringstream in(std::string(kFacePackageHeader) + c.body);
        FacePackageReader reader(in);
        ASSERT_TRUE(reader.ReadHeader());
        std::string tip, bytes;
        uint64_t length = 0;
        // The callback appends, so the check holds whether the file's bytes come in one piece or
        // in several.
        const auto r = reader.Next(tip, length, [&](std::string_view b) {
            bytes.append(b);
            return true;
        });
        // The body size tells which case failed, since the bodies themselves contain NULs and can
        // be very long.
        EXPECT_EQ(r, c.result) << c.body.size();
        if (r == FacePackageReader::Result::Face) {
            EXPECT_EQ(tip, "abc");
            EXPECT_EQ(bytes, "xyz");
        }
        // Nothing is read beyond the data: a refused record never yields bytes past the end.
        EXPECT_LE(bytes.size(), c.body.size());
    }
    std::istringstream wrong("expf 1.1 ");
    EXPECT_FALSE(FacePackageReader(wrong).ReadHeader());
}

TEST(FaceNames, FreshHexNamesKeepTheSourceExtension)
{
    const std::string a = MakeFaceFileName(".gif");
    const std::string b = MakeFaceFileName();
    // 32 hex digits plus the four characters of ".gif".
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a.substr(32), ".gif");
    EXPECT_EQ(b.size(), 32u);
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Without cutting off the extension the two names would differ even if their digits were the
    // same.
    EXPECT_NE(a.substr(0, 32), b);
    // The last dot decides, and the case of the letters is kept.
    EXPECT_EQ(SourceExtension("/x/y/pic.large.PNG"), ".PNG");
    // A dot in a folder never makes a name with a path in it.
    EXPECT_EQ(SourceExtension("/home/a.b/picture"), "");
}

TEST_F(FaceStoreTest, IndexRoundTripsAndIgnoresNamesWithPaths)
{
    WriteFile(folder + kFaceIndexName,
              "<customface><face tip=\"笑\">a.gif</face><face tip=\"\">../../etc/passwd</face>"
              "<face>b.png</face></customface>");
    FaceIndex index(folder);
    // Three faces go in and two come out: the name with a path in it is dropped while the rest of
    // the index still loads. The face without a tip attribute gets an empty tip, which ToXml
    // writes out as tip="".
    ASSERT_EQ(index.Load(), FaceIndex::LoadResult::Loaded);
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[0].tip, L"笑");
    EXPECT_EQ(index.Entries()[1].file, "b.png");
    EXPECT_EQ(index.ToXml(), "<customface><face tip=\"笑\">a.gif</face><face tip=\"\">b.png</face></customface>");

    // An external entity is never resolved.
    WriteFile(folder + kFaceIndexName,
              "<!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><customface><face tip=\"&x;\">a</face></customface>");
    // The loop also holds for an index without entries, so the document may be refused or loaded.
    // Account files normally contain "root", so finding it in a tip would mean the entity had been
    // read.
    index.Load();
    for (const FaceEntry& e : index.Entries()) {
        EXPECT_EQ(e.tip.find(L"root"), std::wstring::npos);
    }
}

TEST_F(FaceStoreTest, DamagedIndexGoesAsideBeforeANewOneIsWritten)
{
    WriteFile(folder + kFaceIndexName, "<customface><face>");
    FaceIndex index(folder);
    EXPECT_EQ(index.Load(), FaceIndex::LoadResult::Damaged);
    EXPECT_FALSE(Exists(folder + kFaceIndexName));
    bool asideFound = false;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            // The name goes on after this prefix, so just the start is compared; rfind with
            // position 0 matches nowhere else. The |= keeps a match when later entries differ.
            asideFound |= std::string(e->d_name).rfind("face.xml.damaged-", 0) == 0;
        }
        ::closedir(dir);
    }
    EXPECT_TRUE(asideFound);
}

TEST_F(FaceStoreTest, AddingTwoFilesGivesEachItsOwnNameAndExtension)
{
    const auto out = AddCustomFaces(folder, {Source("one.gif", "GIF1"), Source("two.PNG", "PNG2")}, L"");
    EXPECT_EQ(out.result, AddFacesResult::Added);
    ASSERT_EQ(out.added.size(), 2u);
    EXPECT_NE(out.added[0].substr(0, 32), out.added[1].substr(0, 32));
    EXPECT_EQ(out.added[0].substr(32), ".gif");
    EXPECT_EQ(out.added[1].substr(32), ".PNG");
    // The second file is read to show that names and contents stay paired in the order of the
    // sources.
    EXPECT_EQ(ReadFile(folder + out.added[1]), "PNG2");
    FaceIndex index(folder);
    ASSERT_EQ(index.Load(), FaceIndex::LoadResult::Loaded);
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[0].tip, L"");
    EXPECT_EQ(index.Entries()[0].file, out.added[0]);
}

TEST_F(FaceStoreTest, AddChecksEmptyFilesAndStopsAtAMissingOneWithTheIndexTrue)
{
    // No index yet: the empty file is not tested and the index is created.
    auto out = AddCustomFaces(folder, {Source("empty.gif", "")}, L"x");
    EXPECT_EQ(out.result, AddFacesResult::Added);
    EXPECT_EQ(out.added.size(), 1u);
    // With an index, a single empty file is refused.
    out = AddCustomFaces(folder, {Source("empty2.gif", "")}, L"x");
    EXPECT_EQ(out.result, AddFacesResult::EmptyFile);
    EXPECT_TRUE(out.added.empty());
    // A missing source stops the add; what came before it is indexed and nothing stray is left.
    out = AddCustomFaces(folder, {Source("a.gif", "A"), sources + "missing.gif", Source("c.gif", "C")}, L"");
    EXPECT_EQ(out.result, AddFacesResult::NotFound);
    // This is a.gif alone: c.gif exists but comes after the missing file. The index now holds two
    // faces, as the empty one from the first add is still there.
    EXPECT_EQ(out.added.size(), 1u);
    ExpectConsistent(folder);
}

TEST_F(FaceStoreTest, DeleteRemovesTheNamedFacesOnly)
{
    const auto out = AddCustomFaces(folder, {Source("a.gif", "A"), Source("b.gif", "B"), Source("c.gif", "C")}, L"");
    ASSERT_EQ(out.added.size(), 3u);
    // The middle face goes, so the checks below also show that its neighbours keep their order.
    ASSERT_TRUE(DeleteCustomFaces(folder, {out.added[1]}));
    FaceIndex index(folder);
    index.Load();
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[0].file, out.added[0]);
    EXPECT_EQ(index.Entries()[1].file, out.added[2]);
    EXPECT_FALSE(Exists(folder + out.added[1]));
    ExpectConsistent(folder);
    EXPECT_FALSE(DeleteCustomFaces(MakeTempFolder(), {out.added[0]}));   // no index: nothing happens
}

TEST_F(FaceStoreTest, ExportWritesTheRecordsOfTheSelectedFaces)
{
    // An add takes one tip for all its files, so two tips need two calls.
    auto first = AddCustomFaces(folder, {Source("a.gif", "AAAA")}, L"");
    auto second = AddCustomFaces(folder, {Source("b.gif", "BB")}, L"abc");
    const std::string package = sources + "out.expf";

    EXPECT_EQ(ExportFacePackage(folder, {}, package), ExportResult::NothingSelected);
    EXPECT_FALSE(Exists(package));

    ASSERT_EQ(ExportFacePackage(folder, {first.added[0], second.added[0]}, package), ExportResult::Exported);
    // Spelled out byte by byte instead of through Record, so a mistake in FormatLengthField cannot
    // hide on both sides. The header is 9 bytes and the records 20 and 21, 50 in all.
    const std::string expected = std::string("expf 1.0 ") + std::string("0\0\0\0\0\0\0\0", 8) +
                                 std::string("4\0\0\0\0\0\0\0", 8) + "AAAA" + std::string("3\0\0\0\0\0\0\0", 8) +
                                 "abc" + std::string("2\0\0\0\0\0\0\0", 8) + "BB";
    EXPECT_EQ(ReadFile(package), expected);
}

TEST_F(FaceStoreTest, ExportAndImportMoveFacesBetweenUsers)
{
    auto added = AddCustomFaces(folder, {Source("a.gif", "AAAA")}, L"微笑");
    const std::string package = sources + "p.expf";
    ASSERT_EQ(ExportFacePackage(folder, added.added, package), ExportResult::Exported);

    const std::string other = MakeTempFolder();
    std::vector<std::string> told;
    const auto out = ImportFacePackage(other, package, [&](const std::string& f) { told.push_back(f); });
    EXPECT_EQ(out.result, ImportResult::Imported);
    ASSERT_EQ(out.added.size(), 1u);
    // The callback hears each added name once, in the order of the result.
    EXPECT_EQ(told, out.added);
    EXPECT_EQ(out.added[0].size(), 32u);   // no extension from a package
    FaceIndex index(other);
    ASSERT_EQ(index.Load(), FaceIndex::LoadResult::Loaded);
    EXPECT_EQ(index.Entries()[0].tip, L"微笑");
    EXPECT_EQ(ReadFile(other + out.added[0]), "AAAA");
}

TEST_F(FaceStoreTest, HeaderOnlyPackageImportsNothingAndCreatesTheIndex)
{
    const std::string package = Source("h.expf", "expf 1.0 ");
    const auto out = ImportFacePackage(folder, package);
    EXPECT_EQ(out.result, ImportResult::Imported);
    EXPECT_TRUE(out.added.empty());
    // The index is written even with no face to list, as an empty root element.
    EXPECT_EQ(ReadFile(folder + kFaceIndexName), "<customface/>");

    EXPECT_EQ(ImportFacePackage(folder, Source("bad.expf", "expf 2.0 ")).result, ImportResult::NotPackage);
    EXPECT_EQ(ImportFacePackage(folder, sources + "none.expf").result, ImportResult::NotOpened);
}

TEST_F(FaceStoreTest, DuplicateStopsTheImportWithIndexAndFolderConsistent)
{
    AddCustomFaces(folder, {Source("old.gif", "OLD")}, L"");
    const std::string package =
        Source("d.expf", std::string(kFacePackageHeader) + Record("new", "NEW") + Record("old", "OLD") + Record("late", "LATE"));
    const auto out = ImportFacePackage(folder, package);
    // The second record has another tip than the stored face but the same bytes, and the bytes
    // decide. "NEW" before it stays, and "LATE" after it is not imported.
    EXPECT_EQ(out.result, ImportResult::Duplicate);
    ASSERT_EQ(out.added.size(), 1u);
    FaceIndex index(folder);
    index.Load();
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[1].file, out.added[0]);
    EXPECT_EQ(ReadFile(folder + out.added[0]), "NEW");
    ExpectConsistent(folder);
}

TEST_F(FaceStoreTest, CutPackageKeepsWhatWasReadIndexed)
{
    // The second record promises 1000 bytes and brings five. Its partial file must not remain,
    // which ExpectConsistent would notice.
    const std::string package = Source("c.expf", std::string(kFacePackageHeader) + Record("a", "A1") +
                                                     FormatLengthField(1) + "b" + FormatLengthField(1000) + "short");
    const auto out = ImportFacePackage(folder, package);
    EXPECT_EQ(out.result, ImportResult::Damaged);
    EXPECT_EQ(out.added.size(), 1u);
    ExpectConsistent(folder);
}

TEST_F(FaceStoreTest, FacesEqualInTheirFirstBlockButDifferentLaterAreDifferent)
{
    // The files are 4097 bytes long and differ in the last byte, so neither size nor first block
    // tells them apart. File d is the bare 4096 bytes, a true prefix of a.
    const std::string head(4096, 'x');
    const std::string a = Source("a", head + "1");
    const std::string b = Source("b", head + "2");
    const std::string c = Source("c", head + "1");
    EXPECT_FALSE(IsSameFaceFile(a, b));
    EXPECT_TRUE(IsSameFaceFile(a, c));
    EXPECT_FALSE(IsSameFaceFile(a, Source("d", head)));

    AddCustomFaces(folder, {a}, L"");
    const auto out = ImportFacePackage(folder, Source("p.expf", std::string(kFacePackageHeader) + Record("", head + "2")));
    EXPECT_EQ(out.result, ImportResult::Imported);
    EXPECT_EQ(out.added.size(), 1u);
}
