// The history pane's and the group-chat window's decisions, without a screen.
#include "chat/history_pane_logic.h"
#include "groupchat/mul_chat_logic.h"

#include "msgflow/chat_packets.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using chat::CHistoryPaging;

// Checks the decision functions behind the pane and the window by calling them directly with
// literal input: paging arithmetic, parsing of stored message XML, header text and colour,
// arguments for the history manager, and the room's state, size and notice rules. Most calls are
// independent of one another and run from small tables, whose `what` text names the failing row.
// CHistoryPaging and CRoomNoticeStrip keep state between calls, so in their tests the order of
// calls matters: the record count is set before the buttons are asked, and a notice is composed
// before it is reported as shown.
TEST(HistoryPaging, PagesAndOffsets)
{
    struct Row {
        const char* what;
        int records;
        int pages;
    };
    // A page holds 20 records and a started page counts in full, so 21 records give 2 pages and 41
    // give 3. A negative count reads as no records.
    for (const Row& row : {Row{"no records", 0, 0}, Row{"one record", 1, 1}, Row{"a full page", 20, 1},
                           Row{"one past a page", 21, 2}, Row{"41 records", 41, 3}, Row{"a broken count", -1, 0}}) {
        EXPECT_EQ(CHistoryPaging::PagesFor(row.records), row.pages) << row.what;
    }
    // Pages are numbered from 1, so the offset is (page - 1) * 20: page 3 gives 2 * 20 = 40.
    EXPECT_EQ(CHistoryPaging::OffsetOf(3), 40) << "page 3 starts at the record at offset 40";
    EXPECT_EQ(CHistoryPaging::OffsetOf(1), 0);
}

TEST(HistoryPaging, ButtonsReadTheTypedNumber)
{
    CHistoryPaging paging;
    // 41 records make three pages, which is the upper limit that the rows below are built around.
    paging.SetRecordCount(41);
    struct Row {
        const char* what;
        std::wstring typed;
        // An empty optional means the button has no page to ask for.
        std::optional<int> previous, next, go;
    };
    // Previous is held to the last page, so 99 gives 3 and not 98. An empty field reads like 0,
    // from which Next leads to page 1. GoTo refuses whatever lies outside 1 to 3 and does not
    // clamp it.
    const Row rows[] = {
        {"the first page", L"1", std::nullopt, 2, 1},
        {"a middle page", L"2", 1, 3, 2},
        {"the last page", L"3", 2, std::nullopt, 3},
        {"zero", L"0", std::nullopt, 1, std::nullopt},
        {"past the last page", L"4", 3, std::nullopt, std::nullopt},
        {"far past the last page", L"99", 3, std::nullopt, std::nullopt},
        {"nothing typed", L"", std::nullopt, 1, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(paging.Previous(row.typed), row.previous) << row.what;
        EXPECT_EQ(paging.Next(row.typed), row.next) << row.what;
        EXPECT_EQ(paging.GoTo(row.typed), row.go) << row.what;
    }
    EXPECT_EQ(paging.First(), 1);
    EXPECT_EQ(paging.Last(), 3);
    EXPECT_EQ(paging.PagesText(), L"/3页");

    CHistoryPaging empty;
    EXPECT_EQ(empty.Last(), 0) << "no records: the pane asks for page 0";
    EXPECT_EQ(empty.Previous(L"0"), std::nullopt) << "never below page 0";
    // With no records Next has no target from 0, while the 41-record pager above answers 1 for the
    // same text.
    EXPECT_EQ(empty.Next(L"0"), std::nullopt);
}

TEST(HistoryMessageBody, ReadsWhatTheWriterWrites)
{
    CChatMsgMgr writer;
    FontRecord font;
    font.height = -16;
    font.weight = 700;
    font.italic = 1;
    font.SetFaceName(L"Noto Sans");
    // The body holds <, >, & and quotes, so the comparison below fails if the writer's escaping
    // and the parser's unescaping stop matching.
    const auto text = chat::ParseHistoryMessage(writer.GetTextHistoryXml(L"hello <there> & \"you\"", font, 0x0000FF));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->file);
    EXPECT_EQ(text->body, L"hello <there> & \"you\"");
    EXPECT_EQ(text->font.height, -16);
    EXPECT_EQ(text->font.weight, 700);
    EXPECT_EQ(text->font.italic, 1);
    EXPECT_EQ(text->font.underline, 0);
    EXPECT_EQ(text->font.FaceName(), L"Noto Sans");
    EXPECT_EQ(text->color, 0x0000FFu);

    const auto file = chat::ParseHistoryMessage(writer.GetFileHistoryXml(L"/home/alice/Received/report.pdf"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->file);
    EXPECT_EQ(file->body, L"/home/alice/Received/report.pdf");

    struct Row {
        const char* what;
        std::wstring text;
    };
    // An empty body is refused just like a missing one, and text that is not XML is not passed
    // through as a message.
    for (const Row& row : {Row{"empty", L""}, Row{"not XML", L"plain words"},
                           Row{"another root", L"<message><body>x</body></message>"},
                           Row{"no body", L"<historymessage type=\"TEXT_MSG\"/>"},
                           Row{"an empty body", L"<historymessage><body color=\"5\"></body></historymessage>"},
                           Row{"cut off", L"<historymessage><body>x</bo"}}) {
        EXPECT_FALSE(chat::ParseHistoryMessage(row.text)) << row.what;
    }
    // The colour and height have more digits than a 32-bit integer can hold. Such values must not
    // make the parser give up on the record.
    const auto hostile = chat::ParseHistoryMessage(
        L"<historymessage><body color=\"99999999999999\" height=\"-99999999999\" facename=\"" +
        std::wstring(200, L'x') + L"\">x</body></historymessage>");
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->font.FaceName().size(), FontRecord::kFaceNameSize - 1) << "a long face name is cut";
}

TEST(HistoryHeader, NameTimeAndColour)
{
    std::tm at{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and prints as 03.
    at.tm_year = 2026 - 1900;
    at.tm_mon = 2;
    at.tm_mday = 9;
    at.tm_hour = 15;
    at.tm_min = 4;
    at.tm_sec = 5;
    // -1 lets mktime work out daylight saving itself, so the local time printed below stays
    // 15:04:05.
    at.tm_isdst = -1;
    const std::time_t when = std::mktime(&at);
    EXPECT_EQ(chat::HistoryHeader(L"Bob", L"bob", when), L"Bob 03/09 15:04:05");
    EXPECT_EQ(chat::HistoryHeader(L"", L"bob", when), L"bob 03/09 15:04:05") << "no name: the id";
    EXPECT_EQ(chat::HistoryHeaderColor(L"alice", L"alice"), chat::kHistoryOwnColor);
    EXPECT_EQ(chat::HistoryHeaderColor(L"bob", L"alice"), chat::kHistoryPeerColor);
    // Two empty ids are equal, so a plain comparison would give the own colour here.
    EXPECT_EQ(chat::HistoryHeaderColor(L"", L""), chat::kHistoryPeerColor) << "signed out: nobody is the user";
    // The folder keeps its closing separator, slash or backslash. A bare file name gives an empty
    // string.
    EXPECT_EQ(chat::FolderOfPath(L"/home/a/r.pdf"), L"/home/a/");
    EXPECT_EQ(chat::FolderOfPath(L"C:\\in\\r.pdf"), L"C:\\in\\");
    EXPECT_EQ(chat::FolderOfPath(L"r.pdf"), L"");
}

TEST(HistoryManagerArguments, EachValueIsOneArgumentWhateverItHolds)
{
    // A peer id with a quote and a blank: joined into one command line
    // between quotes it would end the -q value and add arguments.
    const auto one = chat::HistoryManagerArguments(L"/home/a b/.ovik/alice/", L"alice", L"bo\"b -o 4 x", 1);
    // The last parameter is translated, not passed on: 1 becomes "-o 1" here, but 2 becomes "-o 4"
    // below.
    EXPECT_EQ(one, (std::vector<std::string>{"-s", "/home/a b/.ovik/alice/", "-u", "alice", "-q", "bo\"b -o 4 x",
                                             "-o", "1"}));
    const auto room = chat::HistoryManagerArguments(L"/p\\\\/", L"alice", L"1207", 2);
    EXPECT_EQ(room, (std::vector<std::string>{"-s", "/p\\\\/", "-u", "alice", "-q", "1207", "-o", "4"}))
        << "backslashes stay as they are";
}

TEST(GroupChatRules, OnlyAUserInTheRoomLeavesOnClose)
{
    using namespace groupchat;
    struct Row {
        const char* what;
        RoomState state;
        std::wstring room;
        bool manager;
        bool leaves;
    };
    // Leaving needs three things at once: the state kInRoom, a room id and a manager. The failing
    // rows each break one of them.
    for (const Row& row : {Row{"in the room", kInRoom, L"12", true, true}, Row{"offline", kOffline, L"12", true, false},
                           Row{"left", kLeft, L"12", true, false}, Row{"removed", kRemoved, L"12", true, false},
                           Row{"no room id", kInRoom, L"", true, false},
                           Row{"no group-chat manager", kInRoom, L"12", false, false}}) {
        EXPECT_EQ(LeavesOnClose(row.state, row.room, row.manager), row.leaves) << row.what;
    }
    // The second argument says whether the user is online now. It turns kOffline into kLeft, but
    // does not change kInRoom.
    EXPECT_EQ(StateOnSend(kOffline, true), kLeft) << "online again: the room did not keep the user";
    EXPECT_EQ(StateOnSend(kOffline, false), kOffline);
    EXPECT_EQ(StateOnSend(kInRoom, true), kInRoom);
    EXPECT_EQ(SendRefusal(kLeft), L" 您已经离开该会话！");
    EXPECT_EQ(SendRefusal(kOffline), L"您已经处于离线状态！");
    EXPECT_EQ(SendRefusal(kRemoved), L" 您已经被请出该会话！");
    // An empty refusal text means that sending is allowed.
    EXPECT_EQ(SendRefusal(kInRoom), L"");
}

TEST(GroupChatRules, HistoryToggleAndSizeLimits)
{
    using namespace groupchat;
    // Showing the history adds 191 to the width, 600 + 191 = 791. The edge and the pane are then
    // measured back from the new right side.
    const ToggleLayout shown = HistoryToggleLayout(600, 1280, true);
    EXPECT_EQ(shown.width, 791);
    EXPECT_EQ(shown.edge, 791 - 338);
    EXPECT_EQ(shown.paneLeft, 791 - 337);
    EXPECT_EQ(shown.paneRight, 790);
    const ToggleLayout screenWide = HistoryToggleLayout(1280, 1280, true);
    EXPECT_EQ(screenWide.width, 1280) << "a screen-wide window grows by 0";
    // Hiding takes the same 191 off again, 791 - 191 = 600, and the edge now sits 147 from the
    // right instead of 338.
    const ToggleLayout hidden = HistoryToggleLayout(791, 1280, false);
    EXPECT_EQ(hidden.width, 600);
    EXPECT_EQ(hidden.edge, 600 - 147);
    EXPECT_EQ(hidden.paneLeft, 600 - 146);
    EXPECT_EQ(hidden.bottomExtra, 2);

    struct Row {
        const char* what;
        Size size;
        bool history;
        Size result;
    };
    // Width and height are cut to the screen separately. The minimum width of 731 applies with the
    // history shown, so 700 grows to 731 while 500 without history stays.
    for (const Row& row : {Row{"fits", {600, 492}, false, {600, 492}},
                           Row{"wider than the screen", {1500, 492}, false, {1280, 492}},
                           Row{"higher than the screen", {600, 900}, false, {600, 800}},
                           Row{"narrow with history", {700, 492}, true, {731, 492}},
                           Row{"narrow without history", {500, 492}, false, {500, 492}}}) {
        EXPECT_EQ(LimitSize(row.size, {1280, 800}, row.history), row.result) << row.what;
    }
}

TEST(GroupChatRules, NoticeStripAppendsAndRestores)
{
    groupchat::CRoomNoticeStrip strip;
    EXPECT_EQ(strip.Compose(L"room topic", L"first"), L"first");
    // Shown takes the text that the notice replaced. The first call saves it for End; the second,
    // made while a notice is showing, must not overwrite it.
    strip.Shown(L"room topic");
    EXPECT_EQ(strip.Compose(L"first", L"second"), L"first\nsecond") << "within the notice time: appended";
    strip.Shown(L"first");
    EXPECT_EQ(strip.Saved(), L"room topic") << "the text before the first notice is kept";
    EXPECT_EQ(strip.Compose(L"first\nsecond", L"second"), std::nullopt) << "the same text shows once";
    EXPECT_EQ(strip.End(), L"room topic");
    EXPECT_FALSE(strip.Showing());
    EXPECT_EQ(groupchat::SignatureHeight(0), 0);
    EXPECT_EQ(groupchat::SignatureHeight(1), 20);
    EXPECT_EQ(groupchat::SignatureHeight(3), 34);
}

} // namespace
