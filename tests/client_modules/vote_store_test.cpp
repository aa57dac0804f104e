// VoteDB.xml: what is written is read back, the clock decides current or
// expired, a damaged file is kept aside, and the file is always whole.
#include "modules/vote_store.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fixed clock keeps expiry independent of the real time; kNow + 100 appears in the file as
// 1700000100.
constexpr int64_t kNow = 1700000000;

// Binary mode keeps the bytes as they are, because some tests compare the whole file. A file that
// cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// store opens the file. Existing content is replaced.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The totals agree, 3 + 4 = 7, and the title holds both non-ASCII text and markup characters, so a
// round trip also tests encoding and escaping.
VoteRecord MakeVote(const std::wstring& id, int64_t expires, int single = 1)
{
    VoteRecord vote;
    vote.id = id;
    vote.title = L"午饭吃什么 & <why>";
    vote.owner = L"alice@example.org";
    vote.createTime = L"2023-11-14 10:00:00";
    vote.expireTime = std::to_wstring(expires);
    vote.optionTexts = {L"面条", L"米饭"};
    vote.optionTotals = {3, 4};
    vote.total = 7;
    vote.single = single;
    return vote;
}

class VoteStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name gives each test its own folder. It is emptied first, so files from an
        // aborted run cannot affect the count of files or the search for damaged ones.
        m_dir = fs::path(::testing::TempDir()) /
                ("votestore-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "VoteDB.xml";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Each call builds a new, unopened store on the same path, which lets a test reopen the file.
    // The clock lambda captures the fixture, so a store must not outlive it.
    std::unique_ptr<VoteStore> Store()
    {
        return std::make_unique<VoteStore>(platform::UTF82W(m_path.string()), [this] { return m_now; });
    }
    // LoadVotes returns 0 on success and fills the list; a store that was not opened returns 1.
    VoteList Load(VoteStore& store, int voteClass)
    {
        VoteList list;
        EXPECT_EQ(store.LoadVotes(list, voteClass), 0);
        return list;
    }

    fs::path m_dir;
    fs::path m_path;
    int64_t m_now = kNow;
};

TEST_F(VoteStoreTest, MissingFileBecomesAnEmptyDataRoot)
{
    auto store = Store();
    EXPECT_EQ(store->Open(), 1);
    EXPECT_EQ(ReadFile(m_path), "<data/>");
    EXPECT_TRUE(Load(*store, VoteStore::kCurrent).empty());
}

// Three kinds of vote go in: single choice, multiple choice and one without option totals. The
// null vote is ignored, so three come back.
TEST_F(VoteStoreTest, VotesRoundTripThroughTheFile)
{
    VoteRecord multi = MakeVote(L"v2", kNow + 100, 0);
    VoteRecord noTotals = MakeVote(L"v3", kNow + 100);
    noTotals.optionTotals.clear();
    {
        // The writing store is destroyed before the file is read, so what the second store returns
        // can only come from the file.
        auto store = Store();
        ASSERT_EQ(store->Open(), 1);
        VoteRecord single = MakeVote(L"v1", kNow + 100);
        store->AddVote(&single);
        store->AddVote(&multi);
        store->AddVote(&noTotals);
        store->AddVote(nullptr);
    }
    const std::string file = ReadFile(m_path);
    EXPECT_NE(file.find("<Vote id=\"v1\" total=\"7\" owner=\"alice@example.org\" option=\"single\" "
                        "create-time=\"2023-11-14 10:00:00\" expire-time=\"1700000100\""),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("option=\"multi\""), std::string::npos);
    EXPECT_NE(file.find("<option id=\"0\" total=\"3\">"), std::string::npos) << file;
    EXPECT_NE(file.find("<option id=\"1\">米饭</option>"), std::string::npos) << "no totals, no total attribute";

    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    VoteList current = Load(*store, VoteStore::kCurrent);
    ASSERT_EQ(current.size(), 3u);
    const VoteRecord& first = *current[0];
    EXPECT_EQ(first.id, L"v1");
    EXPECT_EQ(first.title, L"午饭吃什么 & <why>");
    EXPECT_EQ(first.owner, L"alice@example.org");
    EXPECT_EQ(first.createTime, L"2023-11-14 10:00:00");
    EXPECT_EQ(first.single, 1);
    EXPECT_EQ(first.total, 7);
    EXPECT_EQ(first.optionTexts, (std::vector<std::wstring>{L"面条", L"米饭"}));
    EXPECT_EQ(first.optionTotals, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(current[1]->single, 0);
    // Options written without a total are read back as zero, one entry for each option, so
    // optionTotals has the same length as optionTexts.
    EXPECT_EQ(current[2]->optionTotals, (std::vector<int32_t>{0, 0}));
}

// A vote is current only while its expiry is greater than now. Leading digits are enough:
// "1700000005x" counts as 1700000005 and is current, while "soon" and an empty value count as
// expired.
TEST_F(VoteStoreTest, ExpiryEqualToNowCountsAsExpired)
{
    struct Row {
        const char* what;
        std::string expireTime;
        int expectedClass;
    };
    const Row rows[] = {
        {"one second ahead", std::to_string(kNow + 1), VoteStore::kCurrent},
        {"this very second", std::to_string(kNow), VoteStore::kExpired},
        {"in the past", std::to_string(kNow - 1), VoteStore::kExpired},
        {"no leading digits", "soon", VoteStore::kExpired},
        {"empty", "", VoteStore::kExpired},
        {"digits then text", std::to_string(kNow + 5) + "x", VoteStore::kCurrent},
    };
    std::string file = "<data>";
    // The row's index serves as the vote's id, and the loop below restarts the count to find the
    // same votes again.
    int n = 0;
    for (const Row& row : rows)
        file += "<Vote id=\"" + std::to_string(n++) + "\" total=\"0\" owner=\"o\" option=\"single\" create-time=\"\" "
                "expire-time=\"" + row.expireTime + "\" title=\"t\"/>";
    WriteFile(m_path, file + "</data>");
    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    VoteList current = Load(*store, VoteStore::kCurrent);
    VoteList expired = Load(*store, VoteStore::kExpired);
    n = 0;
    for (const Row& row : rows) {
        const std::wstring id = std::to_wstring(n++);
        // Both lists are checked for each row, so a vote that appeared in both or in neither would
        // fail.
        EXPECT_EQ(FindVoteInList(current, id), row.expectedClass == VoteStore::kCurrent) << row.what;
        EXPECT_EQ(FindVoteInList(expired, id), row.expectedClass == VoteStore::kExpired) << row.what;
    }
}

// Vote "a" has no option attribute and is left out of the loaded list. Vote "b" is loaded with
// fallbacks: total "x" becomes 0, and its option without a total also gets 0.
TEST_F(VoteStoreTest, IncompleteVotesAreSkippedButKept)
{
    WriteFile(m_path, "<data><Vote id=\"a\" total=\"1\" owner=\"o\" create-time=\"\" expire-time=\"9999999999\" "
                      "title=\"t\"/><Vote id=\"b\" total=\"x\" owner=\"o\" option=\"odd\" create-time=\"\" "
                      "expire-time=\"9999999999\" title=\"t\"><option>yes</option></Vote></data>");
    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    VoteList current = Load(*store, VoteStore::kCurrent);
    ASSERT_EQ(current.size(), 1u) << "the vote without an option attribute is skipped";
    EXPECT_EQ(current[0]->id, L"b");
    EXPECT_EQ(current[0]->total, 0);
    EXPECT_EQ(current[0]->single, 0) << "anything but \"single\" is multiple choice";
    EXPECT_EQ(current[0]->optionTotals, (std::vector<int32_t>{0}));
    // Deleting "b" rewrites the file. That "a" survives shows that a save writes the whole
    // document and not just the votes that could be loaded.
    store->DeleteVote(L"b");
    EXPECT_NE(ReadFile(m_path).find("id=\"a\""), std::string::npos);
}

// The votes are found under a root called "votes" although the store itself creates "data". Open
// must not rewrite such a file, which the byte comparison and the single directory entry confirm.
TEST_F(VoteStoreTest, AnyDocumentElementHoldsTheVotes)
{
    const std::string file = "<votes><Vote id=\"a\" total=\"1\" owner=\"o\" option=\"single\" create-time=\"\" "
                             "expire-time=\"9999999999\" title=\"t\"><option>yes</option></Vote></votes>";
    WriteFile(m_path, file);
    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    VoteList current = Load(*store, VoteStore::kCurrent);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0]->id, L"a");
    EXPECT_EQ(ReadFile(m_path), file) << "a readable file is neither replaced nor moved aside";
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// Two votes share the id "v", and a vote without an id comes before them, so the search has to
// pass over it. Expiry 1 lies far in the past, hence the expired list.
TEST_F(VoteStoreTest, UpdateAndDeleteTouchOnlyTheFirstOfTwinVotes)
{
    WriteFile(m_path, "<data><Vote title=\"no id\"/>"
                      "<Vote id=\"v\" total=\"1\" owner=\"o\" option=\"single\" create-time=\"\" expire-time=\"1\" "
                      "title=\"first\"><option id=\"0\" total=\"1\">a</option><option id=\"1\" total=\"0\">b</option></Vote>"
                      "<Vote id=\"v\" total=\"1\" owner=\"o\" option=\"single\" create-time=\"\" expire-time=\"1\" "
                      "title=\"second\"><option id=\"0\" total=\"1\">a</option></Vote></data>");
    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    VoteRecord update;
    update.id = L"v";
    update.total = 5;
    // Option totals are matched by position: 2 goes to the first option and 3 to the second. The
    // record needs no texts or title for this update.
    update.optionTotals = {2, 3};
    store->UpdateTotals(&update);
    VoteList expired = Load(*store, VoteStore::kExpired);
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0]->total, 5);
    EXPECT_EQ(expired[0]->optionTotals, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(expired[1]->total, 1);

    store->DeleteVote(L"v");
    // An id that is not found and an empty id both leave the file's votes alone, so "second" is
    // still there after reopening.
    store->DeleteVote(L"unknown");
    store->DeleteVote(L"");
    auto reopened = Store();
    ASSERT_EQ(reopened->Open(), 1);
    expired = Load(*reopened, VoteStore::kExpired);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0]->title, L"second");
}

// Adding by a known id overwrites the entry where it stands: the list keeps two votes in the order
// a, b.
TEST_F(VoteStoreTest, AddingAKnownVoteReplacesItInPlace)
{
    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    VoteRecord a = MakeVote(L"a", kNow + 10);
    VoteRecord b = MakeVote(L"b", kNow + 10);
    store->AddVote(&a);
    store->AddVote(&b);
    a.title = L"changed";
    store->AddVote(&a);
    VoteList current = Load(*store, VoteStore::kCurrent);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0]->id, L"a");
    EXPECT_EQ(current[0]->title, L"changed");
    EXPECT_EQ(current[1]->id, L"b");
}

// A damaged file goes aside under a name of its own each time, and what a
// killed save left beside the file is gone after the next open.
TEST_F(VoteStoreTest, ADamagedFileIsKeptAsideAndLeftoversRemoved)
{
    // The two texts differ so that both can be recognised afterwards. If the second damaged file
    // took the name of the first, one of them would be missing from the folder.
    const std::string damaged[] = {"<data><Vote id=\"lost\"", "<data><Vote id=\"lost again\""};
    for (const std::string& text : damaged) {
        WriteFile(m_path, text);
        // Two patterns of temporary name are planted beside the file; both must be gone once the
        // store has been opened.
        WriteFile(m_path.string() + ".tmp", "<data><Vo");
        WriteFile(m_path.string() + ".ovtmp.999999999.0", "<data><Vo");
        auto store = Store();
        ASSERT_EQ(store->Open(), 1);
        EXPECT_EQ(ReadFile(m_path), "<data/>");
    }
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(m_dir))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos)
            aside.push_back(ReadFile(entry.path()));
    std::vector<std::string> expected(std::begin(damaged), std::end(damaged));
    // Directory iteration has no set order, so both sides are sorted before they are compared.
    std::sort(aside.begin(), aside.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aside, expected);
    EXPECT_FALSE(fs::exists(m_path.string() + ".tmp"));
    EXPECT_FALSE(fs::exists(m_path.string() + ".ovtmp.999999999.0"));
}

// Open is never called here. The changing calls return without creating a file, and LoadVotes
// reports 1.
TEST_F(VoteStoreTest, ClosedStoreDoesNothing)
{
    auto store = Store();
    VoteRecord vote = MakeVote(L"v", kNow + 10);
    store->AddVote(&vote);
    store->UpdateTotals(&vote);
    store->DeleteVote(L"v");
    VoteList list;
    EXPECT_EQ(store->LoadVotes(list, VoteStore::kCurrent), 1);
    EXPECT_FALSE(fs::exists(m_path));
}

// Memory and file are allowed to differ after a failed save. The vote stays loaded, LastSaveOk
// tells the caller, and the next successful save brings the file up to date.
TEST_F(VoteStoreTest, AFailedWriteKeepsTheChangeInMemory)
{
    auto store = Store();
    ASSERT_EQ(store->Open(), 1);
    // A folder (not empty) where the store's file should be: no rename can
    // replace it, whatever rights the test runs with.
    fs::remove(m_path);
    fs::create_directories(m_path / "occupied");
    VoteRecord vote = MakeVote(L"v", kNow + 10);
    store->AddVote(&vote);
    EXPECT_FALSE(store->LastSaveOk()) << "a failed write is not reported as saved";
    EXPECT_EQ(Load(*store, VoteStore::kCurrent).size(), 1u);
    // The folder has content, so remove_all is needed to free the path for the next save.
    fs::remove_all(m_path);
    VoteRecord second = MakeVote(L"w", kNow + 20);
    store->AddVote(&second);
    EXPECT_TRUE(store->LastSaveOk());
    const std::string saved = ReadFile(m_path);
    EXPECT_NE(saved.find("id=\"v\""), std::string::npos) << "the next save writes both";
    EXPECT_NE(saved.find("id=\"w\""), std::string::npos);
}

} // namespace
