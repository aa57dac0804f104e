// Received messages of a burst reach the history store in one transaction.
#include "msgflow_support.h"

#include "common/frame.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/result_registry.h"

using namespace msgtest;

TEST(HistoryBurst, ReceivedMessagesOfABurstAreWrittenTogetherWhenTheBurstEnds)
{
    TestContext context;
    // Each chat message writes its history record, as the intake does.
    RegMessageResult(ID_DEFAULT_MESSAGE, [](CXmlDocument& doc) {
        ChatMessageRecord record;
        UnPackChatMessage(doc, record);
        return WriteChatHistory(record);
    });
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
