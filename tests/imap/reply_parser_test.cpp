// The response splitter and reader, without any socket.
#include "imapFile/ImapReply.h"

#include <gtest/gtest.h>

using namespace vortel;

namespace {

// Takes every response that is ready and stops at the first status other than Complete, be it a
// need for more input or an error. The optional flag tells the two apart; it is written on each
// call, so it also goes back to false.
std::vector<std::string> Drain(ImapReplyParser& parser, bool* error = nullptr)
{
    std::vector<std::string> out;
    std::string response;
    for (;;) {
        auto status = parser.Next(response);
        if (status == ImapReplyParser::Status::Complete) {
            out.push_back(response);
            continue;
        }
        if (error)
            *error = status == ImapReplyParser::Status::Error;
        return out;
    }
}

// Feeds `input` in the pieces that `cuts` marks and collects the responses.
std::vector<std::string> FeedInPieces(const std::string& input, const std::vector<size_t>& cuts)
{
    // One parser serves all pieces, so a half-read line or literal has to survive between calls.
    // The cuts must be ascending offsets within the input, because each piece is the span from the
    // previous cut to the next.
    ImapReplyParser parser;
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t cut : cuts) {
        parser.Feed(std::string_view(input).substr(from, cut - from));
        // Draining after each piece, not once at the end, makes the parser look at incomplete
        // input and resume from there.
        for (auto& r : Drain(parser))
            out.push_back(r);
        from = cut;
    }
    // The remainder after the last cut; with no cuts this is the whole input.
    parser.Feed(std::string_view(input).substr(from));
    for (auto& r : Drain(parser))
        out.push_back(r);
    return out;
}

} // namespace

// Network reads can end anywhere, so the result must not depend on the pieces. In the row with
// {7}, the literal is a ) CR LF b ( c, seven bytes whose line break is data and must not end the
// response. The marker itself stays in the returned text, for ParseImapResponse to read later.
TEST(ImapReplyParser, ResponsesSurviveEverySplitOfTheStream)
{
    struct Row {
        const char* what;
        std::string input;
        std::vector<std::string> expected;
    } rows[] = {
        {"two lines", "* 5 EXISTS\r\nA1 OK done\r\n", {"* 5 EXISTS", "A1 OK done"}},
        {"bare LF ends a line too", "* 2 RECENT\nA2 OK x\n", {"* 2 RECENT", "A2 OK x"}},
        {"literal with a line break inside belongs to its response",
         "* 1 FETCH (ENVELOPE (NIL {7}\r\na)\r\nb(c NIL))\r\nA3 OK\r\n",
         {"* 1 FETCH (ENVELOPE (NIL {7}\r\na)\r\nb(c NIL))", "A3 OK"}},
        {"non-synchronising literal marker", "* 1 FETCH (X {2+}\r\nab)\r\n", {"* 1 FETCH (X {2+}\r\nab)"}},
        {"empty literal", "* 1 FETCH (X {0}\r\n)\r\n", {"* 1 FETCH (X {0}\r\n)"}},
        {"a brace that is not a literal", "* OK {x}\r\n", {"* OK {x}"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FeedInPieces(row.input, {}), row.expected) << row.what << ", one piece";
        // Starts at 1 and stops before the size, so both pieces hold data. The cuts include those
        // between CR and LF and those inside the literal marker.
        for (size_t cut = 1; cut < row.input.size(); ++cut)
            EXPECT_EQ(FeedInPieces(row.input, {cut}), row.expected) << row.what << ", cut at " << cut;
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < row.input.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(FeedInPieces(row.input, everyByte), row.expected) << row.what << ", byte by byte";
    }
}

TEST(ImapReplyParser, UnfinishedLineWaitsForTheRest)
{
    ImapReplyParser parser;
    parser.Feed("* 23 EXI");
    EXPECT_TRUE(Drain(parser).empty());
    parser.Feed("STS\r\n* 2 REC");
    EXPECT_EQ(Drain(parser), std::vector<std::string>{"* 23 EXISTS"});
    // The seven bytes are "* 2 REC"; the finished response and its line end no longer count.
    EXPECT_EQ(parser.Buffered(), 7u);
}

// The cap covers the whole response, not just the literal: in the last row 19 bytes of line plus
// 90 of literal make 109, over 100. The huge literal is refused on its announcement, before any of
// its data arrive. Adding its size to the 27 bytes of its line in 32 bits would wrap to 26 and
// seem to fit.
TEST(ImapReplyParser, SizeCapStopsOversizedResponsesForGood)
{
    struct Row {
        const char* what;
        std::string input;
    } rows[] = {
        {"line longer than the cap without an end", std::string(200, 'a')},
        {"line longer than the cap with an end", std::string(200, 'a') + "\r\n"},
        {"literal announcing more than the cap", "* 1 FETCH (X {4294967295}\r\n"},
        {"literal that would pass the cap", "* 1 FETCH (X {90}\r\n" + std::string(90, 'x') + ")\r\n"},
    };
    for (const auto& row : rows) {
        ImapReplyParser parser(100);
        parser.Feed(row.input);
        bool error = false;
        EXPECT_TRUE(Drain(parser, &error).empty()) << row.what;
        EXPECT_TRUE(error) << row.what;
        // A well-formed line must not revive the parser: once a response is refused, its remaining
        // bytes could be mistaken for new responses. Only Reset clears the state.
        parser.Feed("* OK\r\n");
        Drain(parser, &error);
        EXPECT_TRUE(error) << row.what << ": stays in error";
        parser.Reset();
        parser.Feed("* OK\r\n");
        EXPECT_EQ(Drain(parser, &error), std::vector<std::string>{"* OK"}) << row.what << ": after reset";
    }
}

// Status is the word right after the tag or star, so an OK later in the text or in a quoted
// mailbox name has no effect. Untagged status lines fill it too, in capitals whatever the input,
// with an empty tag; kind is what separates them from the answer to a command.
TEST(ImapResponse, StatusComesFromTheTaggedLineOnly)
{
    struct Row {
        const char* what;
        std::string raw;
        ImapResponse::Kind kind;
        std::string tag;
        std::string status;
        std::string keyword;
    } rows[] = {
        {"tagged OK with a code", "COMMAND1 OK [CAPABILITY IMAP4rev1] Logged in", ImapResponse::Kind::Tagged,
         "COMMAND1", "OK", ""},
        {"tagged NO whose text says OK", "COMMAND2 NO [AUTHENTICATIONFAILED] not OK", ImapResponse::Kind::Tagged,
         "COMMAND2", "NO", ""},
        {"mailbox named NO OK in a LIST line", "* LIST (\\HasNoChildren) \".\" \"NO OK\"",
         ImapResponse::Kind::Untagged, "", "", "LIST"},
        {"untagged status in lower case", "* ok ready", ImapResponse::Kind::Untagged, "", "OK", ""},
        {"count", "* 23 EXISTS", ImapResponse::Kind::Untagged, "", "", "EXISTS"},
        {"continuation", "+ go ahead", ImapResponse::Kind::Continuation, "", "", ""},
    };
    for (const auto& row : rows) {
        ImapResponse r;
        ASSERT_TRUE(ParseImapResponse(row.raw, r)) << row.what;
        EXPECT_EQ(r.kind, row.kind) << row.what;
        EXPECT_EQ(r.tag, row.tag) << row.what;
        EXPECT_EQ(r.status, row.status) << row.what;
        EXPECT_EQ(r.keyword, row.keyword) << row.what;
    }
}

TEST(ImapResponse, CodesNumbersAndSearchResults)
{
    ImapResponse r;
    // The bracketed code is split into words and kept apart from the text that follows it.
    ASSERT_TRUE(ParseImapResponse("* OK [UNSEEN 12] First unseen.", r));
    EXPECT_EQ(r.code, (std::vector<std::string>{"UNSEEN", "12"}));
    EXPECT_EQ(r.text, "First unseen.");

    ASSERT_TRUE(ParseImapResponse("* 23 EXISTS", r));
    EXPECT_EQ(r.number, 23u);

    ASSERT_TRUE(ParseImapResponse("* SEARCH 2 4 9", r));
    ASSERT_EQ(r.data.size(), 3u);
    EXPECT_EQ(r.data[2].text, "9");

    // The same r still holds three results from the line before, so this also checks that parsing
    // clears old data.
    ASSERT_TRUE(ParseImapResponse("* SEARCH", r));
    EXPECT_TRUE(r.data.empty());

    // The largest 32-bit value is accepted; one more would wrap to 0, so it has to be refused,
    // like trailing letters and empty text.
    EXPECT_EQ(ParseImapNumber("4294967295"), 4294967295u);
    EXPECT_FALSE(ParseImapNumber("4294967296"));
    EXPECT_FALSE(ParseImapNumber("12a"));
    EXPECT_FALSE(ParseImapNumber(""));
}

TEST(ImapResponse, FetchDataAreStringsLiteralsNilAndLists)
{
    ImapResponse r;
    // The quoted string and the three-byte literal both contain a parenthesis. Three envelope
    // items below show that neither opened or closed a list.
    ASSERT_TRUE(ParseImapResponse("* 12 FETCH (UID 345 FLAGS (\\Seen \\Recent) ENVELOPE (\"a \\\"q\\\" (b\" NIL {3}\r\nx)y))", r));
    EXPECT_EQ(r.number, 12u);
    // Asked for in lower case although the response says UID, so the lookup ignores case.
    const ImapValue* uid = FindFetchItem(r, "uid");
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(uid->text, "345");
    const ImapValue* flags = FindFetchItem(r, "FLAGS");
    ASSERT_NE(flags, nullptr);
    ASSERT_TRUE(flags->isList());
    EXPECT_EQ(flags->items.size(), 2u);
    const ImapValue* env = FindFetchItem(r, "ENVELOPE");
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(env->items.size(), 3u);
    EXPECT_EQ(env->items[0].text, "a \"q\" (b");
    EXPECT_TRUE(env->items[1].isNil());
    // A literal gets the same kind as a quoted string, so callers needn't know which form the
    // server chose.
    EXPECT_EQ(env->items[2].kind, ImapValue::Kind::String);
    EXPECT_EQ(env->items[2].text, "x)y");
}

TEST(ImapResponse, MalformedFetchDataAreRefused)
{
    const char* rows[] = {
        "* 1 FETCH (UID 5",                    // list never closed
        "* 1 FETCH (UID \"5)",                 // string never closed
        "* 1 FETCH (X {10}\r\nabc)",           // literal past the end
        "* 1 FETCH (X {3}abc)",                // literal without its line end
        "* 1 FETCH UID 5)",                    // closing without opening
        "* 1 FETCH",                           // no data
        "*",                                   // nothing after the star
    };
    for (const char* raw : rows) {
        ImapResponse r;
        EXPECT_FALSE(ParseImapResponse(raw, r)) << raw;
    }
    // The parentheses balance, so none of the faults in the rows above applies and only the depth
    // of 100 can cause the refusal.
    std::string deep = "* 1 FETCH ";
    deep += std::string(100, '(') + std::string(100, ')');
    ImapResponse r;
    EXPECT_FALSE(ParseImapResponse(deep, r)) << "nesting beyond the limit";
}
