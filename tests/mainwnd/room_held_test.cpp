// Room messages for a room window the user has not opened, through the
// program as it is assembled, signed in as alice, with the server pushing
// the room's stanzas: they wait in the client's one store of unread
// messages, nothing laid out, and are shown in the order they came when the
// user opens the room, each headed with the time it carries or, without
// one, the moment it came; an offline file's block stands under its own
// message. The store's bound holds for rooms and chats together, and a
// room that sends the most cannot empty a chat's or another room's share:
// what it loses is in the history and the window says so.
#include "signed_in_fixture.h"
#include "testsupport/event_loop.h"

#include "chat/chat_environment.h"
#include "chat/held_messages.h"
#include "common/codec.h"
#include "groupchat/mul_chat_logic.h"
#include "groupchat/room_roster.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "richedit/vis_rich_edit.h"

#include <chrono>
#include <ctime>
#include <future>
#include <fstream>
#include <iterator>
#include <thread>

using namespace mwtest;
using imtest::SampleId;

namespace {

class RoomHeldTest : public SignedInTest {
protected:
    // The store is the process's: what a test left unread is not the next one's.
    void TearDown() override
    {
        SignedInTest::TearDown();
        chat::HeldMessages().Clear();
        chat::HeldRoomMessages().Clear();
    }
    static IMMsgCacheMgr& Index() { return *MsgFlowContext().GetMsgCacheMgr(); }
    static std::wstring ViewText(CMulChatDialog& room) { return room.HistoryView()->toPlainText().toStdWString(); }
    static std::wstring Account() { return Settings().account; }
    // A room message as the server relays it; no time attribute when `time` is empty.
    static std::string RoomStanza(const std::string& room, const std::string& from, const std::string& body,
                                  const std::string& time = {}, const std::string& type = "muc")
    {
        std::string stanza = "<cmessage from=\"" + from + "\" to=\"" + room + "\" type=\"" + type + "\"";
        if (!time.empty())
            stanza += " time=\"" + time + "\"";
        return stanza +
               "><body color=\"0\" height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" charset=\"0\" "
               "facename=\"Noto Sans\" italic=\"0\" strikeout=\"0\" underline=\"0\"><![CDATA[" +
               body + "]]></body></cmessage>";
    }
    static std::string TextBody(const std::string& text)
    {
        return "<OvikRichEditFormat><Object type=\"0\">" + text + "</Object></OvikRichEditFormat>";
    }
    // A body carrying one offline file `name` holding `bytes`.
    std::string FileBody(const std::string& name, const std::string& bytes)
    {
        const std::string archive = (m_folder / "offer.zip").string();
        EXPECT_TRUE(platform::WriteZip(archive, {{name, bytes}}));
        std::ifstream in(archive, std::ios::binary);
        const std::string zipped{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return "<OvikRichEditFormat><Object type=\"4\" Data=\"" + platform::W2UTF8(Base64EncodeString(zipped)) +
               "\" FileName=\"" + name + "\"/></OvikRichEditFormat>";
    }
    // Sends from another thread while this one runs the client: a large
    // stanza fills the socket before the client, on this thread, reads it.
    bool Push(const std::string& stanza)
    {
        std::string error;
        auto pushed = std::async(std::launch::async, [&] { return org.Push(platform::W2UTF8(kAlice), stanza, &error); });
        EXPECT_TRUE(PumpUntil([&] { return pushed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const bool sent = pushed.get();
        EXPECT_TRUE(sent) << error;
        return sent;
    }
    static std::wstring Header(const std::wstring& from, std::time_t when)
    {
        return groupchat::MessageHeader(GroupChatEnvironment().DisplayName(from, 1), when);
    }
    static size_t Held(const std::wstring& room) { return chat::HeldRoomMessages().Count(Account(), room); }
};

TEST_F(RoomHeldTest, HeldRoomMessagesShowWhenTheyCameInTheirOrderWithTheirFiles)
{
    SignIn();
    const std::string bob = SampleId("bob");
    const std::string carol = SampleId("carol");
    const std::wstring room = L"9001";
    // A stamped message shows its own time: one far from today's clock.
    const std::time_t stamped = 1000000000;

    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(Push(RoomStanza("9001", bob, TextBody("first, no time"))));
    ASSERT_TRUE(PumpUntil([&] { return Room(room) && Held(room) == 1; }));
    ASSERT_TRUE(Push(RoomStanza("9001", carol, FileBody("agenda.txt", "09:00 launch\n"))));
    ASSERT_TRUE(Push(RoomStanza("9001", bob, TextBody("third, stamped"), std::to_string(stamped))));
    ASSERT_TRUE(PumpUntil([&] { return Held(room) == 3; }));
    const std::time_t came = std::time(nullptr);
    CMulChatDialog* window = Room(room);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->HistoryView()->document()->isEmpty()) << "nothing is laid out before the room is shown";
    EXPECT_GT(Index().GetUnreadCount(room), 0) << "the room is pending";

    // The room is opened in a later second than any message came in.
    ASSERT_TRUE(PumpUntil([&] { return std::time(nullptr) > came; }));
    Index().OpenSender(room);
    ASSERT_TRUE(PumpUntil([&] {
        const std::wstring text = ViewText(*window);
        return text.find(L"third, stamped") != std::wstring::npos && text.find(L"另存为") != std::wstring::npos;
    }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Held(room), 0u);
    const std::wstring text = ViewText(*window);
    SaveScreenshot(*window, "room_held_shown");

    // The unstamped messages are headed with a moment in which they came.
    const auto headedAt = [&](const std::wstring& from, size_t until) {
        for (std::time_t t = before; t <= came; ++t) {
            const size_t at = text.rfind(Header(from, t), until);
            if (at != std::wstring::npos)
                return at;
        }
        return std::wstring::npos;
    };
    const size_t first = text.find(L"first, no time");
    const size_t file = text.find(L"agenda.txt");
    const size_t links = text.find(L"另存为");
    const size_t third = text.find(L"third, stamped");
    ASSERT_NE(first, std::wstring::npos);
    ASSERT_NE(file, std::wstring::npos);
    ASSERT_NE(third, std::wstring::npos);
    const size_t firstHeader = headedAt(platform::UTF82W(bob), first);
    const size_t fileHeader = headedAt(platform::UTF82W(carol), file);
    const size_t thirdHeader = text.find(Header(platform::UTF82W(bob), stamped));
    EXPECT_NE(firstHeader, std::wstring::npos) << "first message headed with the time it came:\n" << platform::W2UTF8(text);
    EXPECT_NE(fileHeader, std::wstring::npos) << "file message headed with the time it came:\n" << platform::W2UTF8(text);
    EXPECT_NE(thirdHeader, std::wstring::npos) << "stamped message headed with its stamp:\n" << platform::W2UTF8(text);
    // In the order they came, the file's block under its own message.
    EXPECT_LT(firstHeader, first);
    EXPECT_LT(first, fileHeader);
    EXPECT_LT(fileHeader, file);
    EXPECT_LT(file, links);
    EXPECT_LT(links, thirdHeader) << platform::W2UTF8(text);
    EXPECT_LT(thirdHeader, third);

    // Once shown, a live message and a file follow at once, in order too.
    ASSERT_TRUE(Push(RoomStanza("9001", carol, FileBody("minutes.txt", "notes\n"))));
    ASSERT_TRUE(Push(RoomStanza("9001", bob, TextBody("fourth, live"))));
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(L"fourth, live") != std::wstring::npos; }));
    const std::wstring later = ViewText(*window);
    const size_t minutes = later.find(L"minutes.txt");
    ASSERT_NE(minutes, std::wstring::npos);
    EXPECT_LT(later.find(L"另存为", minutes), later.find(L"fourth, live")) << platform::W2UTF8(later);
}

// One room floods the store (six messages of nearly the largest frame);
// bob's chat and a quiet room, both held before, keep everything; the
// store stays within its bound; what the flooding room lost is in the
// history and its window says so when it is opened, before what it kept.
TEST_F(RoomHeldTest, ARoomThatSendsTheMostCannotEmptyAnothersShare)
{
    SignIn();
    const std::string bob = SampleId("bob");
    const std::wstring bobId = platform::UTF82W(bob);
    const std::wstring quiet = L"9100";
    const std::wstring flood = L"9101";
    ASSERT_TRUE(Push("<message from=\"" + bob + "\" to=\"" + platform::W2UTF8(kAlice) +
                     "\" type=\"chat\"><body>IMPORTANT from bob</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(Account(), bobId) == 1; }));
    ASSERT_TRUE(Push(RoomStanza("9100", bob, TextBody("quiet one"))));
    ASSERT_TRUE(Push(RoomStanza("9100", bob, TextBody("quiet two"))));
    ASSERT_TRUE(PumpUntil([&] { return Held(quiet) == 2; }));

    std::string text;
    {
        const std::string sentence = "Please bring the Q3 report and the budget sheet. ";
        const size_t size = (12u << 20);
        text.reserve(size);
        while (text.size() + sentence.size() < size)
            text += sentence;
    }
    const int messages = 6;
    const auto roomRecords = [](int64_t number) {
        FlushHistoryWrites();
        his_feild_st filter;
        filter.type = L"multi";
        filter.id = number;
        history* store = MsgFlowContext().GetHistory();
        return store ? store->count_query(filter) : -1;
    };
    for (int i = 1; i <= messages; ++i) {
        ASSERT_TRUE(Push(RoomStanza("9101", bob, TextBody("MESSAGE-" + std::to_string(i) + " " + text))));
        // Each is written to the history as it comes, kept or not.
        // A message of 12 MiB read, parsed and written under the sanitizers:
        // on a busy machine that may take longer than the usual safety net.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Room(flood) && roomRecords(9101) == i; },
                                           std::chrono::minutes(5)))
            << i;
    }
    text = std::string();
    EXPECT_LE(chat::HeldBudget().Bytes(), chat::HeldBudget().Max());
    EXPECT_EQ(chat::HeldMessages().Count(Account(), bobId), 1u) << "bob's chat keeps its message";
    EXPECT_EQ(Held(quiet), 2u) << "the quiet room keeps both";
    const size_t kept = Held(flood);
    EXPECT_LT(kept, size_t(messages));
    EXPECT_GT(kept, 0u);
    CMulChatDialog* window = Room(flood);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->HistoryView()->document()->isEmpty());

    // The quiet room shows both, with no line.
    CMulChatDialog* quietWindow = Room(quiet);
    ASSERT_NE(quietWindow, nullptr);
    Index().OpenSender(quiet);
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*quietWindow).find(L"quiet two") != std::wstring::npos; }));
    EXPECT_LT(ViewText(*quietWindow).find(L"quiet one"), ViewText(*quietWindow).find(L"quiet two"));
    EXPECT_EQ(ViewText(*quietWindow).find(L"未在此显示"), std::wstring::npos);

    // The flooding room: the line first, then the oldest it kept.
    // (A view shows the beginning of each and a line for the rest.)
    const std::wstring oldestKept = L"MESSAGE-" + std::to_wstring(messages - kept + 1) + L" ";
    Index().OpenSender(flood);
    // Each kept message is some 12 MiB and goes into the view a slice a
    // turn: the text is read (dear at this size) only when no slice waits,
    // with the longer safety net of the writes above.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            return !window->HistoryView()->HasPendingSlices() &&
                   ViewText(*window).find(oldestKept) != std::wstring::npos;
        },
        std::chrono::minutes(5)));
    const std::wstring shown = ViewText(*window);
    const size_t line = shown.find(groupchat::LeftOutNotice(messages - kept));
    ASSERT_NE(line, std::wstring::npos) << "the window says what was left out";
    EXPECT_LT(line, shown.find(oldestKept));
    EXPECT_EQ(shown.find(L"MESSAGE-" + std::to_wstring(messages - kept) + L" "), std::wstring::npos);
}


// A flood of room messages for a room not yet opened, handed in by a thread
// standing in for the session's reader while the window thread is busy
// elsewhere: the reader stores each in the history as it comes, in order,
// at the moment it came; the window thread then gets them in one batch
// delivered a slice at a time, so a message posted to it after the flood
// is handled after one slice, not after every room message; and the room
// still holds every message, in the order it came.
TEST_F(RoomHeldTest, ARoomFloodIsStoredByTheReaderAndWaitsInOneBatch)
{
    SignIn();
    CMessage* parser = MsgFlowContext().GetMessageParser();
    ASSERT_NE(parser, nullptr);
    const std::string bob = SampleId("bob");
    const std::wstring room = L"9200";
    constexpr int kFlood = 300;
    const auto body = [](int i) { return "flood " + std::to_string(1000 + i); };

    // What the window thread has taken of the room when a message posted
    // after the flood reaches it.
    struct Marker : platform::CWindowBase {
        Marker() { CreateWindowHandle(); }
        ~Marker() override { DestroyWindowHandle(); }
        intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t) override
        {
            if (message == platform::WM_USER)
                takenWhenMarked = static_cast<int>(Held(L"9200"));
            return 0;
        }
        int takenWhenMarked = -1;
    } marker;

    const std::time_t before = std::time(nullptr);
    // The window thread waits for the reader here, handling nothing.
    std::thread reader([&] {
        for (int i = 0; i < kFlood; ++i) {
            CXmlDocument document(RoomStanza("9200", bob, TextBody(body(i))));
            document.Load();
            ASSERT_TRUE(document.IsLoaded());
            parser->OnGroupPacket(&document);
        }
        platform::PostMessage(marker.GetSafeHwnd(), platform::WM_USER, 0, 0);
    });
    reader.join();
    const std::time_t fed = std::time(nullptr);

    // Stored by the reader before the window thread took any of them, in
    // the order they came, each at the moment it came.
    FlushHistoryWrites();
    his_feild_st filter;
    filter.type = L"multi";
    filter.id = 9200;
    history* store = MsgFlowContext().GetHistory();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->count_query(filter), kFlood) << "the reader writes the room's history";
    EXPECT_EQ(Held(room), 0u);
    {
        std::vector<std::wstring> bodies;
        const int query = store->open_query(filter, 0);
        while (const his_feild_st* row = store->read_query(query)) {
            EXPECT_EQ(row->from, platform::UTF82W(bob));
            EXPECT_GE(row->time, before);
            EXPECT_LE(row->time, fed);
            bodies.push_back(row->content);
        }
        store->close_query(query);
        ASSERT_EQ(bodies.size(), size_t(kFlood));
        for (int i : {0, kFlood / 2, kFlood - 1})
            EXPECT_NE(bodies[size_t(i)].find(platform::UTF82W(body(i))), std::wstring::npos) << i;
    }

    ASSERT_TRUE(PumpUntil([&] { return marker.takenWhenMarked >= 0; }));
    EXPECT_LE(marker.takenWhenMarked, int(CIncomingBatch::kSliceRecords))
        << "the message posted after the flood waited behind it";
    ASSERT_TRUE(PumpUntil([&] { return Held(room) == size_t(kFlood); }));
    EXPECT_EQ(Index().GetUnreadCount(room), kFlood) << "the room is pending with every message";

    // Each held in the order it came.
    chat::HeldRoomEntry entry;
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(chat::HeldRoomMessages().TakeFirst(Account(), room, entry)) << i;
        EXPECT_NE(entry.record.body.find(platform::UTF82W(body(i))), std::wstring::npos) << i;
        EXPECT_GE(entry.arrived, before);
        EXPECT_LE(entry.arrived, fed);
    }
}

} // namespace
