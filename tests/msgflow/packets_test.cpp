// Chat, room and file-transfer stanzas and the history bodies: their exact
// form, what survives a round trip through the readers, and room creation
// against the scripted server.
#include "msgflow_support.h"

#include "message/stanza_readers.h"
#include "msgflow/file_trans_msg.h"

using namespace msgtest;
using imtest::Expect;

namespace {

// Escapement 1 and orientation 2 differ so that swapped attributes would show. Strikeout and
// underline are left at their defaults, which the expected stanza writes as false.
FontRecord SampleFont()
{
    FontRecord font;
    font.height = -12;
    font.width = 0;
    font.escapement = 1;
    font.orientation = 2;
    font.weight = 700;
    font.italic = 1;
    font.charset = 134;
    font.SetFaceName(L"宋体");
    return font;
}


TEST(ChatPackets, ChatStanzaFlagsAndFontAttributes)
{
    CSingleChatMsgMgr builder;
    const FontRecord font = SampleFont();
    // The builder must write the attributes in exactly this order, as the whole stanza is compared
    // as text. The colour is written in decimal: 0xFF0000 becomes 16711680.
    const std::wstring fontAttributes =
        L"color=\"16711680\" height=\"-12\" width=\"0\" escp=\"1\" ort=\"2\" weight=\"700\" charset=\"134\" "
        L"facename=\"宋体\" italic=\"true\" strikeout=\"false\" underline=\"false\"";
    EXPECT_EQ(builder.GetChatMessagePack(L"bob", L"hi", font, 0xFF0000, false, false),
              L"<message to=\"bob\" type=\"chat\"><body " + fontAttributes + L"><![CDATA[hi]]></body></message>");
    struct Row {
        bool autoReply, offline;
        const wchar_t* flag;
    };
    // Offline wins when both flags are set, so true and true give offline, not autoreply. The case
    // with neither flag is the full comparison above, which has no flag attribute.
    for (const Row& row : {Row{true, true, L" flag=\"offline\""}, Row{true, false, L" flag=\"autoreply\""},
                           Row{false, true, L" flag=\"offline\""}}) {
        const std::wstring stanza = builder.GetChatMessagePack(L"bob", L"x", font, 0, row.autoReply, row.offline);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. Ending the prefix with the body tag also proves that nothing follows the flag.
        EXPECT_EQ(stanza.rfind(L"<message to=\"bob\" type=\"chat\"" + std::wstring(row.flag) + L"><body", 0), 0u)
            << platform::W2UTF8(stanza);
    }
    EXPECT_EQ(builder.GetNudgePack(L"bob"), L"<message to=\"bob\" type=\"event\"><x method=\"nudge\"/></message>");
    EXPECT_EQ(builder.GetTypingPack(L"bob"), L"<message to=\"bob\" type=\"event\"><x method=\"typing\"/></message>");
}

TEST(ChatPackets, TextsAndIdsSurviveTheReaders)
{
    CSingleChatMsgMgr single;
    CMulChatMsgMgr rooms;
    const FontRecord font = SampleFont();
    // The sequence ]]> would end a CDATA section early, so texts holding it alone, inside other
    // text and after extra brackets check that the builder keeps it intact. Markup and entities
    // must come back as literal characters, not be parsed.
    for (const std::wstring text : {L"plain", L"a]]>b", L"]]>", L"x]]]]>>y", L"<b>&amp;\"quoted\"</b>", L"多语言"}) {
        SCOPED_TRACE(platform::W2UTF8(text));
        CXmlDocument chat(single.GetChatMessagePack(L"bob", text, font, 7, false, false));
        chat.Load();
        ChatMessageRecord record;
        ASSERT_TRUE(UnPackChatMessage(chat, record));
        EXPECT_EQ(record.body, text);
        EXPECT_EQ(record.font.FaceName(), L"宋体");
        EXPECT_EQ(record.font.weight, 700);
        EXPECT_EQ(record.font.italic, 1);
        EXPECT_EQ(record.color, 7u);

        // The same text goes through the group builder and its own reader, so a fault in one of
        // the two paths cannot hide behind the other.
        CXmlDocument group(rooms.GetGroupMessagePack(L"12", text, font, 3));
        group.Load();
        RoomMessageRecord roomRecord;
        ASSERT_TRUE(UnPackGroupMessage(group, roomRecord));
        EXPECT_EQ(roomRecord.body, text);
        EXPECT_EQ(roomRecord.to, L"12");
        EXPECT_EQ(roomRecord.type, L"muc");
    }
    // An id with a quote cannot break out of the template's attribute.
    CXmlDocument nudge(single.GetNudgePack(L"a\"b<c"));
    nudge.Load();
    std::wstring to;
    nudge.GetRootNodeAttribute(L"to", to);
    EXPECT_EQ(to, L"a\"b<c");
}

// Text in a history body is escaped with entities, a<b becoming a&lt;b, where the chat stanza
// wraps it in CDATA. The font has just its face name set, so the zeros and false values pin down
// the defaults of FontRecord.
TEST(ChatPackets, HistoryBodies)
{
    CChatMsgMgr builder;
    FontRecord font;
    font.SetFaceName(L"Sans");
    EXPECT_EQ(builder.GetTextHistoryXml(L"a<b", font, 5),
              L"<historymessage type=\"TEXT_MSG\"><title/><body color=\"5\" height=\"0\" width=\"0\" escp=\"0\" "
              L"ort=\"0\" weight=\"0\" charset=\"0\" facename=\"Sans\" italic=\"false\" strikeout=\"false\" "
              L"underline=\"false\">a&lt;b</body></historymessage>");
    EXPECT_EQ(builder.GetFileHistoryXml(L"sent a.txt"),
              L"<historymessage type=\"FILE_MSG\"><body>sent a.txt</body></historymessage>");
}

TEST(FileMessages, OfferCancelAnswerAndRendezvous)
{
    CFileTransMsg builder;
    // The size is above 4294967295, the largest 32-bit value, so a narrowing anywhere on the way
    // would change the digits. The name holds characters that must be escaped.
    const std::wstring offer = builder.GetFileSendPack(L"bob", L"big & <odd>.iso", L"f1", 5000000000LL, false);
    EXPECT_EQ(offer, L"<message to=\"bob\" type=\"file\"><file id=\"f1\" size=\"5000000000\" hash=\"\" "
                     L"type=\"send\">big &amp; &lt;odd&gt;.iso</file></message>");
    std::wstring cancel = builder.GetFileSendPack(L"bob", L"big & <odd>.iso", L"f1", 5000000000LL, true);
    // Swapping the first "cancel" for "send" must give back the offer, which proves that the two
    // stanzas differ in that one word. If the word were absent, replace would throw and fail the
    // test.
    EXPECT_EQ(cancel.replace(cancel.find(L"cancel"), 6, L"send"), offer);

    CXmlDocument received(offer);
    received.Load();
    FiveStringRecord record;
    ASSERT_TRUE(UnPackFileSend(received, record));
    // The reader undoes the escaping of the name and hands the size on as text, not as a number.
    EXPECT_EQ(record.s4, L"big & <odd>.iso");
    EXPECT_EQ(record.s5, L"5000000000");

    EXPECT_EQ(builder.GetFileResultPack(L"bob", L"f1", L"cancel", L"refuse"),
              L"<message to=\"bob\" type=\"file\"><file id=\"f1\" type=\"result\" hash=\"\" "
              L"result=\"cancel\">refuse</file></message>");
    // Without a reason the file element closes itself, while the refusal above carries its reason
    // as the element's text.
    EXPECT_EQ(builder.GetFileResultPack(L"bob", L"f1", L"ok", std::nullopt),
              L"<message to=\"bob\" type=\"file\"><file id=\"f1\" type=\"result\" hash=\"\" result=\"ok\"/></message>");
    // Just the local address, port and unique id are filled in; the other attributes must still be
    // present, with empty values.
    EXPECT_EQ(builder.GetStunInfoPack(L"bob", L"10.0.0.1", L"4000", L"u1"),
              L"<message to=\"bob\" type=\"udpfile\"><udpfile type=\"stuninfor\" eIP=\"\" ePort=\"\" lIP=\"10.0.0.1\" "
              L"lPort=\"4000\" nNatType=\"\" unique=\"u1\"/></message>");
}

// Members are built in this order and destroyed in reverse, so the session stops while the context
// its handlers use still exists. The rooms object here is separate from the one inside the
// context.
class RoomTest : public ::testing::Test {
protected:
    TestContext context;
    SessionHost host{context};
    CMulChatMsgMgr rooms;
};

// Replies are matched to creations by id. Answering in reverse order would give the wrong members
// or subject to a room if the builder relied on the order of arrival.
TEST_F(RoomTest, TwoCreationsInFlightInviteTheirOwnMembersUnderTheirOwnSubjects)
{
    ASSERT_EQ(rooms.CreateMulChat(L"Plan \"A\"", {L"ann", L"abe"}), 0);
    ASSERT_EQ(rooms.CreateMulChat(L"Plan B", {L"ben"}), 0);
    auto first = host.server.expect(Expect::Root("ciq").Method("muc"));
    auto second = host.server.expect(Expect::Root("ciq").Method("muc"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->attr("type"), "set");
    EXPECT_EQ(first->attr("subject"), "Plan \"A\"");
    // Consecutive ids also confirm that the server's two matches came in the order the rooms were
    // created.
    EXPECT_EQ(std::stoi(second->id()), std::stoi(first->id()) + 1);
    // The server answers the second creation first.
    ASSERT_TRUE(host.server.reply(*second, "<ciq type=\"ok\" id=\"{id}\" muc=\"200\"/>"));
    ASSERT_TRUE(host.server.reply(*first, "<ciq type=\"ok\" id=\"{id}\" muc=\"100\"/>"));
    // Replies are read on this thread's event loop.
    auto inviteB = ExpectPumping(host.server, Expect::Root("ciq").Attr("type", "invite"));
    // The second room was answered first, so its invitation is the first to arrive and this one
    // belongs to Plan "A".
    auto inviteA = ExpectPumping(host.server, Expect::Root("ciq").Attr("type", "invite"));
    ASSERT_TRUE(inviteA && inviteB);
    // The list of invited people ends every name with a semicolon, the last one included.
    EXPECT_EQ(inviteB->attr("to"), "ben;");
    EXPECT_EQ(inviteB->attr("muc"), "200");
    EXPECT_EQ(inviteA->attr("to"), "ann;abe;");
    EXPECT_EQ(inviteA->attr("muc"), "100");
    EXPECT_EQ(rooms.PendingCreations(), 0u);

    // More people invited to the first room later: its own subject again.
    ASSERT_TRUE(rooms.InviteUsers({L"cat"}, L"100"));
    // Room 100 was created as Plan "A"; the last history row below shows that its subject was
    // remembered after the creation had finished.
    ASSERT_TRUE(host.server.expect(Expect::Root("ciq").Attr("type", "invite").Attr("to", "cat;")));
    his_feild_st filter;
    filter.type = L"room";
    auto rows = ReadHistory(context.store, filter);
    // The rows were written in the order of the replies, Plan B first; sorting makes the
    // comparison independent of that.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"room|alice|ann;abe;|Plan \"A\"|", "room|alice|ben;|Plan B|",
                                              "room|alice|cat;|Plan \"A\"|"}));
}

TEST_F(RoomTest, ARefusedCreationInvitesNobody)
{
    ASSERT_EQ(rooms.CreateMulChat(L"S", {L"ann"}), 0);
    auto request = host.server.expect(Expect::Root("ciq").Method("muc"));
    ASSERT_TRUE(request);
    ASSERT_TRUE(host.server.reply(*request, "<ciq type=\"error\" id=\"{id}\"/>"));
    // The refusal is read on this thread's event loop, so the test pumps until the waiting
    // creation has been dropped.
    ASSERT_TRUE(PumpUntil([&] { return rooms.PendingCreations() == 0; }));
    // The leave serves as a marker: an invitation caused by the refusal would have been sent
    // before it. Once the server has the leave, a count of zero invitations is conclusive.
    rooms.LeaveRoom(L"5");
    auto leave = host.server.expect(Expect::Root("cpresence"));
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->xml, "<cpresence muc=\"5\" type=\"leave\"/>");
    EXPECT_EQ(host.server.count(Expect::Root("ciq").Attr("type", "invite")), 0u);
}

TEST_F(RoomTest, SubjectKickAndLeaveStanzas)
{
    rooms.ModifySubject(L"5", L"New & \"better\"");
    rooms.KickOut(L"5", L"bob");
    rooms.LeaveRoom(L"5");
    // The three requests differ in type but share a root name, so these matches depend on the
    // order of sending.
    auto modify = host.server.expect(Expect::Root("cpresence"));
    auto kick = host.server.expect(Expect::Root("cpresence"));
    auto leave = host.server.expect(Expect::Root("cpresence"));
    ASSERT_TRUE(modify && kick && leave);
    EXPECT_EQ(modify->xml, "<cpresence muc=\"5\" type=\"modify\" subject=\"New &amp; &quot;better&quot;\"/>");
    EXPECT_EQ(kick->xml, "<cpresence muc=\"5\" type=\"kickout\" to=\"bob\"/>");
    EXPECT_EQ(leave->xml, "<cpresence muc=\"5\" type=\"leave\"/>");
    // The subject is kept as it was given, unescaped, and it is available without any reply from
    // the server.
    EXPECT_EQ(rooms.RoomSubject(L"5"), L"New & \"better\"");
}

// No SessionHost exists here, so the request cannot be sent. The creation must report failure and
// take back its waiting entry, since no reply would ever come to clear it.
TEST(RoomCreation, WithoutASessionNothingIsLeftWaiting)
{
    TestContext context;
    CMulChatMsgMgr rooms;
    EXPECT_NE(rooms.CreateMulChat(L"S", {L"ann"}), 0);
    EXPECT_EQ(rooms.PendingCreations(), 0u);
    EXPECT_FALSE(rooms.InviteUsers({L"ann"}, L"1"));
}

} // namespace
