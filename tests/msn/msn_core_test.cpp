/*
 * Gives the stream reader, the Passport ticket and header code, the text helpers and the contact
 * page fixed input and compares the exact output, with no network involved. The reader tests go
 * through readAll, which flattens a cut-up stream into a list of strings, so one table row states
 * what must come out however the bytes arrive. The reader and ticket tables carry a description in
 * each row, which names the row when a check fails. Only the last test touches the disk, in a
 * folder of its own that it removes again.
 */
#include "contact_page.h"
#include "msn_reader.h"
#include "msn_text.h"
#include "passport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quasel;

namespace {

// Reads a stream cut into the given pieces; "!" marks a reader error.
std::vector<std::string> readAll(const std::vector<std::string>& pieces, MsnReader reader = MsnReader())
{
    // The reader is a by-value parameter, so every call parses from a fresh state and nothing
    // buffered by one case reaches the next.
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
        // The reader is drained after each piece, not once at the end: one piece may complete
        // several items or none, and the rest of a cut item has to wait inside the reader for the
        // next piece.
        reader.feed(piece);
        MsnItem item;
        for (;;) {
            MsnReader::Status status = reader.next(item);
            if (status == MsnReader::Status::NeedMore)
                break;
            if (status == MsnReader::Status::Error) {
                // An error ends the run at once. The remaining pieces are not fed, so "!" can only
                // be the last entry of a result.
                out.push_back("!");
                return out;
            }
            // The bar keeps an empty payload apart from no payload: "MSG a b 0" comes out as "MSG
            // a b 0|", while "OUT" stays "OUT".
            out.push_back(item.hasPayload ? item.line + "|" + item.payload : item.line);
        }
    }
    return out;
}

} // namespace

TEST(MsnReader, CommandsComeOutWholeHoweverTheStreamIsCut)
{
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> items;
    };
    const std::string payload = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nQNG and\r\nCHL 0 1 inside";
    const std::vector<Case> cases = {
        {"a pong and a challenge in one chunk both come out", "QNG 50\r\nCHL 0 123\r\n", {"QNG 50", "CHL 0 123"}},
        {"a message payload is taken whole, with the line after it",
         "MSG a@b.c Bob " + std::to_string(payload.size()) + "\r\n" + payload + "BYE a@b.c\r\n",
         {"MSG a@b.c Bob " + std::to_string(payload.size()) + "|" + payload, "BYE a@b.c"}},
        {"an empty payload", "MSG a b 0\r\nJOI x y\r\n", {"MSG a b 0|", "JOI x y"}},
        {"a lone LF does not end a line", "ILN 1 NLN a\nb Name\r\n", {"ILN 1 NLN a\nb Name"}},
        {"a line without its end stays buffered", "USR 1 OK\r\nSYN 2", {"USR 1 OK"}},
        {"a command that only starts with MSG has no payload", "MSGX 1 2 3\r\nOUT\r\n", {"MSGX 1 2 3", "OUT"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAll({c.stream}), c.items) << c.what << " (one chunk)";
        // Every split into two chunks and the byte-by-byte feed give the same items.
        for (size_t cut = 0; cut <= c.stream.size(); ++cut)
            EXPECT_EQ(readAll({c.stream.substr(0, cut), c.stream.substr(cut)}), c.items) << c.what << " cut at " << cut;
        std::vector<std::string> bytes;
        for (char ch : c.stream)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(readAll(bytes), c.items) << c.what << " (byte by byte)";
    }
}

TEST(MsnReader, RefusesWhatWouldOverrunItsCaps)
{
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> items;
    };
    // These rows run with a line cap of 32 and a payload cap of 64. Forty bytes without a line end
    // are refused already, without waiting for the end, and a length of 65 is refused from the MSG
    // line alone, before a payload byte has arrived. What was complete before the error, such as
    // "OK", still comes out.
    const std::vector<Case> cases = {
        {"a line longer than the cap", "OK\r\n" + std::string(40, 'x'), {"OK", "!"}},
        {"a line longer than the cap, ended", std::string(40, 'x') + "\r\n", {"!"}},
        {"a payload larger than the cap", "MSG a b 65\r\n", {"!"}},
        {"a length that is not a number", "MSG a b -5\r\n", {"!"}},
        {"a MSG line without a length", "MSG a b\r\n", {"!"}},
        {"a payload at the cap is fine", "MSG a b 64\r\n" + std::string(64, 'p'), {"MSG a b 64|" + std::string(64, 'p')}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAll({c.stream}, MsnReader(32, 64)), c.items) << c.what;
}

TEST(PassportTicket, IsTakenBetweenItsMarks)
{
    struct Case {
        const char* what;
        std::string headers;
        bool found;
        std::string ticket;
    };
    // The prefix also pushes the start mark well past position 10; the row without it has its mark
    // at position 0 and finds nothing.
    const std::string prefix = "HTTP/1.1 200 OK\r\nAuthentication-Info: Passport1.4 da-status=success,";
    const std::vector<Case> cases = {
        {"the usual header", prefix + "from-PP='t=abc&p=def',ru=http://x\r\n", true, "t=abc&p=def"},
        {"a later start moves the start", prefix + "from-PP='old from-PP='new',ru=x", true, "new"},
        {"a start before position 10 is not seen", "from-PP='t',ru=x", false, ""},
        {"no end mark", prefix + "from-PP='t=abc\r\n", false, ""},
        {"an end before the start", prefix + "',ru= from-PP='t", false, ""},
        {"an empty ticket", prefix + "from-PP='',ru=x", false, ""},
        {"a ticket longer than the bound", prefix + "from-PP='" + std::string(1000, 'a') + "',ru=x", false, ""},
        {"a ticket at the bound", prefix + "from-PP='" + std::string(999, 'a') + "',ru=x", true, std::string(999, 'a')},
        {"a ticket holding a line break", prefix + "from-PP='t\r\nX: y',ru=x", false, ""},
    };
    // The ticket is compared only where one is expected, so the table says nothing about what the
    // output string holds after a failure. The longest ticket taken is 999 characters; 1000 are
    // refused, not shortened.
    for (const Case& c : cases) {
        std::string ticket;
        EXPECT_EQ(ExtractPassportTicket(c.headers, ticket), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(ticket, c.ticket) << c.what;
        }
    }
}

TEST(PassportHeader, EncodesCredentialsAndRefusesLineBreaks)
{
    PassportRequest request;
    request.orgUrl = "http://messenger.msn.com";
    request.account = "a.b@example.com";
    request.password = "p,w d=1%";
    request.challenge = "lc=1033,id=507";
    // Fields are separated by commas, so the comma in the password must become %2C or it would end
    // the field early. The dot is encoded in the URL (%2E) but kept in the account, and the
    // challenge goes in as it came, with a blank on either side.
    EXPECT_EQ(BuildPassportAuthorization(request),
              "Passport1.4 OrgVerb=GET,OrgURL=http%3A%2F%2Fmessenger%2Emsn%2Ecom,sign-in=a.b%40example.com,"
              "pwd=p%2Cw%20d%3D1%25, lc=1033,id=507 ");
    // The length 3 is needed for the last value: without it the string would end at the NUL and be
    // a harmless "x". An empty result is how the builder reports a refusal.
    for (const std::string& bad : {std::string("x\r\nX-Injected: 1"), std::string("x\ny"), std::string("x\0y", 3)}) {
        // Each check starts from a copy of the good request, so only one field is bad at a time
        // and both are shown to be tested.
        PassportRequest r = request;
        r.password = bad;
        EXPECT_EQ(BuildPassportAuthorization(r), "");
        r = request;
        r.account = bad;
        EXPECT_EQ(BuildPassportAuthorization(r), "");
    }
}

TEST(MsnText, HelpersBehaveAsTheProtocolNeeds)
{
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // A hundred bytes need more than one 64-byte MD5 block, which the two shorter inputs do not.
    EXPECT_EQ(Md5Hex(std::string(100, 'a')), "36a92cc94a9e0fa21f625f8bfb007adf");
    // Blanks and angle brackets are encoded, but bytes above 0x7F pass through as they are.
    EXPECT_EQ(UrlEncode("Bob Smith <b>\xE4\xBD\xA0"), "Bob%20Smith%20%3Cb%3E%E4%BD%A0");
    // Tokens count from 0 and a run of blanks separates only once: ILN is 0, 7 is 1, NLN is 2 and
    // the address is 3. An index past the end gives an empty string.
    EXPECT_EQ(Token("ILN 7  NLN bob@x.y Bob", 3), "bob@x.y");
    EXPECT_EQ(Token("FLN", 1), "");
    std::string host;
    uint16_t port = 0;
    SplitAddress("207.46.108.38:1863", host, port);
    EXPECT_EQ(host, "207.46.108.38");
    EXPECT_EQ(port, 1863);
    // 99999 does not fit 16 bits. It must give 0, not the wrapped value 34463.
    SplitAddress("host:99999", host, port);
    EXPECT_EQ(port, 0);
    // The port is read as a decimal number: blanks and a sign before the
    // digits, anything after them ignored.
    const struct {
        const char* address;
        uint16_t port;
    } ports[] = {{"sb:1863x", 1863}, {"sb: +1864", 1864}, {"sb:-1863", 0}, {"sb:x1863", 0}, {"sb:", 0}, {"sb:0", 0}};
    for (const auto& c : ports) {
        // The variables are reused from row to row, so the 0 expected for "sb:-1863", right after
        // 1864, also shows that a bad port is written as 0 and not left at its old value.
        SplitAddress(c.address, host, port);
        EXPECT_EQ(host, "sb") << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
    // A token goes between blanks on a line ended by CR LF, so a blank, a line break or an empty
    // value would change how the command is split.
    EXPECT_TRUE(IsPlainToken("a@b.c"));
    EXPECT_FALSE(IsPlainToken("a b@c"));
    EXPECT_FALSE(IsPlainToken("a@b\r\nOUT"));
    EXPECT_FALSE(IsPlainToken(""));

    CCodeConvert convert;
    EXPECT_EQ(convert.Utf8ToAnsi("\xE4\xBD\xA0\xE5\xA5\xBD hi"), "\xE4\xBD\xA0\xE5\xA5\xBD hi");
    EXPECT_EQ(convert.Utf8ToAnsi("a\xC3"), "a\xEF\xBF\xBD"); // a cut sequence is marked, not passed on
    // The length 5 puts the NUL and "cd" into the input; the conversion stops at the NUL.
    EXPECT_EQ(convert.Utf8ToAnsi(std::string("ab\0cd", 5)), "ab");
}

TEST(ContactPage, FillsTheTemplateAndEscapesOutsideText)
{
    std::vector<ContactPageEntry> contacts = {{0, "bob@x.y", "Bob", "NLN"}, {1, "eve@x.y", "<script>", "FLN"}};
    // Eve is second in the list but first on the page, and each link still carries the entry's own
    // number as UserNo, so a position on the page must not be taken for a contact number.
    EXPECT_EQ(BuildContactPage("_VAR_Email|_VAR_Users|_VAR_Nick", "me@x.y", "Me", contacts, "http://h"),
              "me@x.y|"
              "<img border=\"0\" src=\"FLN.jpg\" ><a href=\"http://h/OpenUser.asp?UserNo=1\">&lt;script&gt;(eve@x.y)</a><br>\n"
              "<img border=\"0\" src=\"NLN.jpg\" ><a href=\"http://h/OpenUser.asp?UserNo=0\">Bob(bob@x.y)</a><br>\n"
              "<br>|Me");
    // The closing <br> of the user list is there even when the list is empty.
    EXPECT_EQ(BuildContactPage("[_VAR_Users] _VAR_Status", "a", "n", {}, "h"),
              "[<br>] <option value=\"NLN\" selected>Online</option>");
    // Own values are escaped, and a value that looks like a placeholder stays text.
    EXPECT_EQ(BuildContactPage("_VAR_Nick _VAR_Email", "_VAR_Nick", "a&\"b", {}, "h"), "a&amp;&quot;b _VAR_Nick");
    // Without the placeholder the lines go first.
    EXPECT_EQ(BuildContactPage("T", "a", "n", {{0, "b", "B", "NLN"}}, "h"),
              "<img border=\"0\" src=\"NLN.jpg\" ><a href=\"h/OpenUser.asp?UserNo=0\">B(b)</a><br>\nT");
}

TEST(ContactPage, UnreadableTemplateGivesAnEmptyPage)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("msn-page-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto read = [&] {
        std::ifstream in(folder / "MainPage_0.htm", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // There is no MainPage.htm yet. That still counts as success, and the contact passed in does
    // not show up in the page.
    EXPECT_TRUE(WriteContactPage(folder.string(), "a", "n", {{0, "b", "B", "NLN"}}, "h"));
    EXPECT_EQ(read(), "");
    // The temporary stream is closed at the end of this statement, so the template is complete on
    // disk before the next call reads it.
    std::ofstream(folder / "MainPage.htm") << "<p>_VAR_Email</p>";
    EXPECT_TRUE(WriteContactPage(folder.string(), "a<b", "n", {}, "h"));
    EXPECT_EQ(read(), "<p>a&lt;b</p>");
    // Here the folder itself is missing, so the page cannot be written, and that is what makes the
    // call fail.
    EXPECT_FALSE(WriteContactPage((folder / "missing").string(), "a", "n", {}, "h"));
    std::filesystem::remove_all(folder);
}
