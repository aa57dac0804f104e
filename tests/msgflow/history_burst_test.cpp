// Received messages of a burst reach the history store in one transaction.
#include "msgflow_support.h"

#include "common/frame.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/result_registry.h"
#include "platform/sync.h"

using namespace msgtest;

namespace {

// Writes each chat message's history record, as the intake does, and
// counts the chats handled.
void WriteEachChatMessage(int* handled = nullptr)
{
    RegMessageResult(ID_DEFAULT_MESSAGE, [handled](CXmlDocument& doc) {
        ChatMessageRecord record;
        UnPackChatMessage(doc, record);
        if (handled)
            ++*handled;
        return WriteChatHistory(record);
    });
}

// The holding time runs on a clock the test steps; the system's again after.
class HistoryClock {
public:
    HistoryClock() { SetHistoryClock(&clock); }
    ~HistoryClock() { SetHistoryClock(nullptr); }
    platform::ManualClock clock;
};

} // namespace

TEST(HistoryBurst, ReceivedMessagesOfABurstAreWrittenTogetherWhenTheBurstEnds)
{
    TestContext context;
    HistoryClock time; // stands still: only the end of the burst writes
    WriteEachChatMessage();
    constexpr int kBurst = 120;
    auto buffer = std::make_shared<ReceiveBuffer>();
    {
        std::string bytes;
        for (int i = 0; i < kBurst; ++i)
            bytes += BuildFrame("<message from=\"carol\" type=\"chat\"><body>message " + std::to_string(i) +
                                "</body></message>");
        std::lock_guard lock(buffer->lock);
        buffer->parser.Feed(bytes.data(), bytes.size());
    }
    CParseRecvStr reader(buffer);
    history other; // another connection sees only what is committed
    ASSERT_TRUE(other.open(platform::UTF82W(context.storePath)));
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    for (int i = 0; i < kBurst - 1; ++i)
        reader.Run();
    EXPECT_EQ(other.count_query(filter), 0) << "held while the burst goes on";
    reader.Run();
    EXPECT_EQ(other.count_query(filter), kBurst) << "written when the last frame was handled";

    // In order, each once.
    const auto rows = ReadHistory(context.store, filter);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kBurst));
    EXPECT_NE(rows.front().find(">message 0</body>"), std::string::npos);
    EXPECT_NE(rows.back().find(">message 119</body>"), std::string::npos);

    // A single message outside a burst, and a write outside the reader, land at once.
    {
        std::string frame = BuildFrame("<message from=\"carol\" type=\"chat\"><body>alone</body></message>");
        std::lock_guard lock(buffer->lock);
        buffer->parser.Feed(frame.data(), frame.size());
    }
    reader.Run();
    EXPECT_EQ(other.count_query(filter), kBurst + 1);
    EXPECT_TRUE(WriteHistoryRecord(MakeHistoryRecord(L"single", 1, L"alice", L"carol", L"<body>sent</body>")));
    EXPECT_EQ(other.count_query(filter), kBurst + 2);
    platform::UnRegAllResult();
}

// A long chat body goes from the stanza to the store in UTF-8, never
// widened; the store holds the very bytes the wide form of the same chat
// gives: bad sequences, a reference to a surrogate or a NUL, markup
// characters and quotes included.
TEST(HistoryBurst, ALongBodyIsStoredAsItsWideFormIs)
{
    TestContext context;
    const std::string piece = "\xe4\xb8\xad\xe6\x96\x87 &amp; &lt;b&gt; \"q\" 'a' \xff \x80 \xe4\xb8 "
                              "\xf0\x9f\x98\x80 \xed\xa0\x80 &#xD800; ]]&gt; ";
    std::string text;
    while (text.size() <= 2 * kUtf8BodyBytes) // references and bad bytes shrink or grow it
        text += piece;
    text += "&#0;after a NUL";
    const std::string stanza = "<message from=\"carol\" type=\"chat\"><body face=\"SimSun\" size=\"10\" "
                               "color=\"255\">" + text + "</body></message>";
    CXmlDocument source(stanza);
    source.Load();
    MsgTipItem item(source, L"carol", L"chat");
    ASSERT_TRUE(item.WriteHistory());

    ChatMessageRecord utf8;
    ASSERT_TRUE(UnPackChatMessage(*item.document, utf8, kUtf8BodyBytes + 1));
    ASSERT_FALSE(utf8.utf8Body.empty()) << "the body is long enough to stay UTF-8";
    ChatMessageRecord wide;
    ASSERT_TRUE(UnPackChatMessage(source, wide));
    ASSERT_TRUE(wide.utf8Body.empty());
    wide.from = L"dave";
    ASSERT_TRUE(WriteChatHistory(wide));
    ASSERT_TRUE(FlushHistoryWrites());

    auto storedBody = [&](const wchar_t* from) {
        his_feild_st filter;
        filter.type = L"single";
        filter.from = from;
        std::string body;
        const int query = context.store.open_query(filter, 0, history::bodies::apart);
        if (query && context.store.read_query(query))
            context.store.read_body(query, body);
        context.store.close_query(query);
        return body;
    };
    const std::string expected = storedBody(L"dave");
    ASSERT_GT(expected.size(), kUtf8BodyBytes);
    EXPECT_NE(expected.find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_TRUE(storedBody(L"carol") == expected) << "the long body's stored bytes differ from the wide form's";
}

// A burst that goes on and on (a peer sending without pause) still reaches
// the store as it goes: a record is committed within a second of being
// held, whether more chats or other frames follow it, and the burst is still
// written in batches, not one transaction per message.
TEST(HistoryBurst, ALongBurstIsStoredWithinASecondOfEachMessage)
{
    TestContext context;
    HistoryClock time;
    int handled = 0; // on this thread: the test runs the reader itself
    WriteEachChatMessage(&handled);
    constexpr int kChats = 600;
    constexpr int64_t kFrameMs = 10; // a frame every 10 ms: the burst lasts 24 s
    auto buffer = std::make_shared<ReceiveBuffer>();
    {
        std::string bytes;
        for (int i = 0; i < kChats; ++i) {
            bytes += BuildFrame("<message from=\"carol\" type=\"chat\"><body>message " + std::to_string(i) +
                                "</body></message>");
            // Every tenth chat is followed by a run of presence frames,
            // which hold no record of their own.
            if (i % 10 == 9)
                for (int k = 0; k < 30; ++k)
                    bytes += BuildFrame("<presence from=\"dave\" type=\"available\"/>");
        }
        std::lock_guard lock(buffer->lock);
        buffer->parser.Feed(bytes.data(), bytes.size());
    }
    CParseRecvStr reader(buffer);
    history other; // another connection sees only what is committed
    ASSERT_TRUE(other.open(platform::UTF82W(context.storePath)));
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";

    std::vector<int64_t> handledAt; // when each chat was handled (shown to the user)
    int64_t worstWait = 0;
    int commits = 0;
    int64_t stored = 0;
    while (true) {
        {
            std::lock_guard lock(buffer->lock);
            if (buffer->parser.Buffered() == 0)
                break;
        }
        reader.Run();
        while (static_cast<int>(handledAt.size()) < handled)
            handledAt.push_back(time.clock.nowMs());
        const int64_t now = other.count_query(filter);
        if (now != stored)
            ++commits;
        stored = now;
        // Every chat handled but not yet stored has waited this long.
        for (int64_t i = stored; i < static_cast<int64_t>(handledAt.size()); ++i)
            worstWait = std::max(worstWait, time.clock.nowMs() - handledAt[static_cast<size_t>(i)]);
        time.clock.advance(kFrameMs);
    }
    EXPECT_EQ(stored, kChats);
    EXPECT_LT(worstWait, 1000) << "a held record waited a second or more";
    EXPECT_GT(commits, 10) << "stored as the burst went on";
    EXPECT_LE(commits, kChats / 10) << "still in batches, not one transaction per message";
    platform::UnRegAllResult();
}

// A burst of large messages is not held whole until it ends: the records
// held for one transaction keep a wide copy of each text, so they are
// written once their texts pass a few megabytes, whatever their number.
TEST(HistoryBurst, LargeMessagesOfABurstAreWrittenBeforeTheirCopiesPileUp)
{
    TestContext context;
    HistoryClock time; // stands still: only the held bytes write
    WriteEachChatMessage();
    constexpr int kBurst = 12;
    const std::string text(1024 * 1024, 'x'); // 4 MiB as a wide text
    auto buffer = std::make_shared<ReceiveBuffer>();
    {
        std::string bytes;
        for (int i = 0; i < kBurst; ++i)
            bytes += BuildFrame("<message from=\"carol\" type=\"chat\"><body>" + std::to_string(i) + text +
                                "</body></message>");
        std::lock_guard lock(buffer->lock);
        buffer->parser.Feed(bytes.data(), bytes.size());
    }
    CParseRecvStr reader(buffer);
    history other;
    ASSERT_TRUE(other.open(platform::UTF82W(context.storePath)));
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    for (int i = 0; i < kBurst / 2; ++i)
        reader.Run();
    EXPECT_GE(other.count_query(filter), 2) << "held while the burst goes on, megabytes and all";
    for (int i = kBurst / 2; i < kBurst; ++i)
        reader.Run();
    EXPECT_EQ(other.count_query(filter), kBurst);
    platform::UnRegAllResult();
}

// Chats of megabytes, then a friend's short one, as the reader takes them:
// all are stored and read back as they are handled, while the search index
// of the large ones is built apart from the reader; a search finds their
// text once that index reports it has caught up.
TEST(HistoryBurst, AChatBehindLargeOnesIsStoredWhileTheirIndexIsBuiltApart)
{
    TestContext context;
    WriteEachChatMessage();
    std::string filler;
    while (filler.size() < (size_t(2) << 20))
        filler += "下午三点开会，请带上季度报告。meeting notes ";
    auto buffer = std::make_shared<ReceiveBuffer>();
    {
        std::string bytes;
        for (const char* sender : {"carol", "dave"})
            bytes += BuildFrame(std::string("<message from=\"") + sender + "\" type=\"chat\"><body>" + filler +
                                "独角兽 " + sender + "</body></message>");
        bytes += BuildFrame("<message from=\"bob\" type=\"chat\"><body>right behind</body></message>");
        std::lock_guard lock(buffer->lock);
        buffer->parser.Feed(bytes.data(), bytes.size());
    }
    CParseRecvStr reader(buffer);
    for (int frame = 0; frame < 3; ++frame)
        reader.Run();
    history other; // another connection sees only what is committed
    ASSERT_TRUE(other.open(platform::UTF82W(context.storePath)));
    his_feild_st bob;
    bob.type = L"single";
    bob.from = L"bob";
    EXPECT_EQ(other.count_query(bob), 1) << "bob's chat is stored as the reader hands it on";
    // Indexing megabytes takes far longer than the reader took since.
    EXPECT_TRUE(other.index_pending()) << "the reader waited for the large chats' index";
    his_feild_st carol = bob;
    carol.from = L"carol";
    const auto rows = ReadHistory(context.store, carol, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows.front().find("独角兽 carol</"), std::string::npos);

    ASSERT_TRUE(context.store.wait_indexed(120000)); // a guard, not a measure
    his_feild_st keyword;
    keyword.content = L"独角兽";
    EXPECT_EQ(other.count_query(keyword), 2);
    keyword.content = L"独角兽 dave";
    EXPECT_EQ(other.count_query(keyword), 1);
    keyword.content = L"right behind";
    EXPECT_EQ(other.count_query(keyword), 1);
    platform::UnRegAllResult();
}
