// The translate service: tip packets to an outside tip client and the tip
// client's requests, against the scripted server.
#include "msgflow_support.h"

#include "common/codec.h"
#include "platform/folders.h"
#include "testsupport/client_log_capture.h"

#include <fstream>
#include <unistd.h>

using namespace msgtest;
using imtest::Expect;

namespace {

// The inner document of a translate envelope.
struct Envelope {
    // Becomes true once the outer stanza is a translate request and its inner text parses. An
    // empty body also counts, with an inner document that has no nodes.
    bool ok = false;
    pugi::xml_document inner;
};

// Unwraps the document that travels as text in the body of a services stanza. The result is held
// by pointer because a pugi document cannot be copied.
std::unique_ptr<Envelope> Open(const imtest::Stanza& stanza)
{
    auto envelope = std::make_unique<Envelope>();
    pugi::xml_document outer;
    if (!outer.load_string(stanza.xml.c_str()))
        return envelope;
    pugi::xml_node services = outer.child("services");
    if (std::string(services.attribute("method").value()) != "translate")
        return envelope;
    // The body may hold several text nodes, so their values are joined before parsing. A CDATA
    // section cannot contain its own end mark, so a text with ]]> in it has to be split over more
    // than one.
    std::string text;
    for (pugi::xml_node part : services.child("body").children())
        text += part.value();
    envelope->ok = text.empty() || envelope->inner.load_string(text.c_str());
    return envelope;
}

// A missing child gives an empty string in pugixml, so a wrong envelope shows up as a failed
// comparison and not as a crash.
std::string Child(const pugi::xml_node& node, const char* name) { return node.child(name).text().get(); }

class TranslateTest : public ::testing::Test {
protected:
    // The tray switch is shared by the whole process, so each test turns it off and the destructor
    // turns it on again. The members exist before this body runs and are still alive when the
    // destructor's body does.
    TranslateTest() { SetTrayInUse(false); }
    ~TranslateTest() override { SetTrayInUse(true); }

    void push(const std::string& body) { ASSERT_TRUE(host.server.send(body)); }
    // Builds a tip client's request. An empty sender leaves the from attribute out altogether,
    // which is not the same as sending it empty.
    static std::string Im(const std::string& from, const std::string& method, const std::string& type,
                          const std::string& jid = "bob")
    {
        return "<translate_im" + (from.empty() ? std::string() : " from=\"" + from + "\"") + "><method>" + method +
               "</method><type>" + type + "</type><jid>" + jid + "</jid><pid>42</pid></translate_im>";
    }
    std::unique_ptr<Envelope> nextEnvelope()
    {
        auto stanza = ExpectPumping(host.server, Expect::Root("services"));
        // Only an expectation, since a fatal assertion cannot return a value. When nothing arrives
        // the caller gets an empty envelope whose ok is false, so it never follows a null pointer.
        EXPECT_TRUE(stanza);
        return stanza ? Open(*stanza) : std::make_unique<Envelope>();
    }

    TestContext context;
    SessionHost host{context};
};

TEST_F(TranslateTest, RequestsOfTheOwnTipClientBecomeWindowMessages)
{
    // The own account is accepted with or without a resource. A request that leads to no window
    // message still counts as taken, so every row yields a result but not every row a post.
    struct Row {
        std::string body;
        const char* posted; // empty: nothing
    };
    // A list of names is posted with a separator after the last one too: ann;abe becomes ann;abe;
    // in the message.
    const Row rows[] = {
        {Im("alice/tip", "tip_show_wnd", "chat"), "6581/0/bob"},
        {Im("alice", "tip_show_wnd", "mulchat", "ann;abe"), "6583/0/ann;abe;"},
        {Im("alice/tip", "tip_show_wnd", "sms"), "6584/0/bob"},
        {Im("alice/tip", "tip_show_wnd", "sys"), "6582/0/0"},
        {Im("alice/tip", "tip_show_wnd", "mainwnd"), "2088/0/0"},
        {Im("alice/tip", "tip_show_wnd", "selectuser"), "2047/0/0"},
        {Im("alice/tip", "tip_show_wnd", "email"), ""},
        {Im("alice/tip", "tip_close_wnd", "chat"), ""},
        {Im("alice/tip", "tip_close_wnd", "mainwnd"), "2054/0/0"},
        {"<translate_im from=\"alice/tip\"/>", ""},
        {"<tipall from=\"alice/tip\" method=\"show\"/>", "6580/0/1"},
        {"<tipall from=\"alice/tip\"/>", ""},
        {"<tipall from=\"alice/tip\" method=\"cancel\" />", "6580/0/0"},
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        push(row.body);
        if (*row.posted)
            expected.push_back(row.posted);
    }
    // Thirteen results are awaited but only nine posts. Waiting for the results first makes sure
    // that the rows which post nothing were handled as well.
    ASSERT_TRUE(host.translateResults.waitFor(std::size(rows)));
    ASSERT_TRUE(context.main->posted.waitFor(expected.size()));
    // Runs what is still queued, so that a post too many would show in the comparison below.
    QCoreApplication::processEvents();
    EXPECT_EQ(context.main->posted.items(), expected);
    EXPECT_EQ(host.translateResults.items(), std::vector<std::string>(std::size(rows), "taken"));
}

TEST_F(TranslateTest, RequestsFromAnyoneElseOrWhileTheTrayIsInUseAreRefused)
{
    push(Im("mallory", "tip_close_wnd", "mainwnd"));
    push(Im("", "tip_close_wnd", "mainwnd"));
    // This name and the next one merely contain the own account's name, at the start and at the
    // end, so comparing a part of the sender would let them in.
    push(Im("alice2", "tip_close_wnd", "mainwnd"));
    push(Im("xalice/tip", "get_emailbook", ""));
    push("<tipall from=\"bob\" method=\"show\"/>");
    // The five must be handled before the switch changes, so that they are refused for their
    // sender alone. The sixth has a sender accepted in the test above and is refused only because
    // the tray is in use.
    ASSERT_TRUE(host.translateResults.waitFor(5));
    SetTrayInUse(true);
    push(Im("alice/tip", "tip_close_wnd", "mainwnd"));
    ASSERT_TRUE(host.translateResults.waitFor(6));
    EXPECT_EQ(host.translateResults.items(), std::vector<std::string>(6, "refused"));
    QCoreApplication::processEvents();
    EXPECT_EQ(context.main->posted.size(), 0u);
}

TEST_F(TranslateTest, TipAddGetMsgAndDelete)
{
    // bob has an avatar and so an icon of his own; carol and the system messages fall back on
    // default icons, which the packet then names in default_icon.
    context.friends[L"bob"] = ContactInfo{1, L"bob.png"};
    context.cache->Store(L"bob");
    context.cache->Store(L"carol");
    context.cache->Store(kSysMessageKey);

    testsupport::ClientLogCapture log("tip_add_log", 3);
    // One call sends an add packet for each pending sender, in the order they were stored, so the
    // loop below reads three envelopes.
    ASSERT_TRUE(SendTipAdd());
    log.Stop();
    struct Want {
        const char* id;
        const char* defaultIcon;
        std::string iconInfo;
        const char* type;
    };
    const Want wants[] = {
        {"bob", "", std::to_string(context.cache->GetSenderIcon(L"bob")), "chat"},
        {"carol", "im_singlechat", "1040", "chat"},
        {"sysmessage", "im_sysmsg", "1015", "sys"},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.id);
        auto envelope = nextEnvelope();
        ASSERT_TRUE(envelope->ok);
        pugi::xml_node tip = envelope->inner.child("tip");
        std::vector<std::string> names;
        for (pugi::xml_node child : tip.children())
            names.push_back(child.name());
        // Compares names and order together, so an element added, dropped or moved fails here.
        EXPECT_EQ(names, (std::vector<std::string>{"method", "client_type", "default_icon", "id", "icon_type",
                                                   "icon_info", "tipstr", "ret_xml"}));
        EXPECT_EQ(Child(tip, "method"), "add");
        EXPECT_EQ(Child(tip, "client_type"), "im");
        EXPECT_EQ(Child(tip, "default_icon"), want.defaultIcon);
        EXPECT_EQ(Child(tip, "id"), want.id);
        EXPECT_EQ(Child(tip, "icon_type"), "icon");
        EXPECT_EQ(Child(tip, "icon_info"), want.iconInfo);
        EXPECT_EQ(Child(tip, "tipstr"), std::string("Name of ") + want.id);
        // ret_xml: Base64 of the UTF-16LE translate_im the tip client hands back.
        const std::string bytes = Base64DecodeString(Child(tip, "ret_xml"));
        // The encoded request is also in the client log, at its debug level.
        EXPECT_NE(log.Text().find(Child(tip, "ret_xml")), std::string::npos) << log.Text();
        // Decoding goes from Base64 to UTF-16LE bytes, to a wide string, to UTF-8. The pid is that
        // of this process, and the request has no from attribute.
        EXPECT_EQ(platform::W2UTF8(platform::FromUtf16LE(bytes)),
                  std::string("<translate_im><method>tip_show_wnd</method><type>") + want.type + "</type><jid>" +
                      want.id + "</jid><pid>" + std::to_string(getpid()) + "</pid></translate_im>");
    }
    ASSERT_TRUE(SendTipGetMsg());
    auto getmsg = nextEnvelope();
    EXPECT_EQ(Child(getmsg->inner.child("tip"), "method"), "getmsg");
    // bob, carol and the system messages make three pending senders.
    EXPECT_EQ(Child(getmsg->inner.child("tip"), "num"), "3");

    // While locked only del goes out.
    context.locked = true;
    EXPECT_FALSE(SendTipAdd());
    EXPECT_FALSE(SendTipGetMsg());
    EXPECT_TRUE(SendTipDelete(L"bob"));
    auto del = nextEnvelope();
    pugi::xml_node tip = del->inner.child("tip");
    EXPECT_EQ(Child(tip, "method"), "del");
    EXPECT_EQ(Child(tip, "client_type"), "im");
    EXPECT_EQ(Child(tip, "id"), "bob");
    // Three adds, one getmsg and one del; the two calls made while locked sent nothing.
    EXPECT_EQ(host.server.count(Expect::Root("services")), 5u);

    // Nothing pending: no add.
    context.locked = false;
    // The lock is lifted first, so the refusal below can come only from the empty index.
    context.cache->IgnoreAll();
    EXPECT_FALSE(SendTipAdd());
}

TEST_F(TranslateTest, AnUnreadMessageIsAnnouncedToTheTipClient)
{
    // Taken before any message arrives, so that an icon made later for a tip would lengthen the
    // list compared below.
    const std::vector<std::string> madeWithTheIndex = context.skinIcons.items();
    push("<message from=\"carol\" type=\"chat\"><body>hi</body></message>");
    push("<message from=\"carol\" type=\"chat\"><body>again</body></message>");
    auto add = nextEnvelope();
    EXPECT_EQ(Child(add->inner.child("tip"), "method"), "add");
    EXPECT_EQ(Child(add->inner.child("tip"), "id"), "carol");
    EXPECT_EQ(Child(add->inner.child("tip"), "icon_info"), "1040");
    // The number counts senders, not messages: it is 1 here and still 1 after carol's second
    // message. Each message brings an add followed by a getmsg.
    EXPECT_EQ(Child(nextEnvelope()->inner.child("tip"), "num"), "1");
    // The second message announces carol again with the same skin icon: the
    // tips made on the session's thread make no icons of their own there.
    auto again = nextEnvelope();
    EXPECT_EQ(Child(again->inner.child("tip"), "id"), "carol");
    EXPECT_EQ(Child(again->inner.child("tip"), "icon_info"), "1040");
    EXPECT_EQ(context.skinIcons.items(), madeWithTheIndex);
    auto getmsg = nextEnvelope();
    EXPECT_EQ(Child(getmsg->inner.child("tip"), "num"), "1");
    // Opening carol's window tells the tip client how many are left.
    context.cache->OpenSender(L"carol");
    auto after = nextEnvelope();
    EXPECT_EQ(Child(after->inner.child("tip"), "num"), "0");
}

// Writes a roster file, asks for the address book as the tip client would, and compares the groups
// that come back.
TEST_F(TranslateTest, TheAddressBookGoesBackInRosterOrder)
{
    // The process id keeps runs side by side out of each other's folder. OVIK_HOME has to be set,
    // as a string cannot be built from a null pointer.
    const std::string folder = std::string(std::getenv("OVIK_HOME")) + "/msgflow-book-" + std::to_string(getpid()) + "/";
    ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W(folder)));
    EXPECT_FALSE(host.trans.SendEmailBook()); // no list.xml yet
    {
        // The second group's name contains the end mark of a CDATA section, which would cut the
        // envelope's text short if it were wrapped in one piece.
        const std::wstring roster = L"<iq type=\"result\" id=\"2\"><group name=\"Team\" open=\"1\"><item jid=\"a1\" "
                                    L"name=\"安\"/></group><group name=\"Odd]]>name\"><item jid=\"b1\"/></group></iq>";
        std::ofstream out(platform::W2UTF8(platform::GetPersonalDir() + L"list.xml"), std::ios::binary);
        const std::string bytes = platform::ToUtf16LE(roster);
        // The length is passed because UTF-16LE text is full of zero bytes: the letter a is 61 00.
        // The block's end closes the file, so it is complete before the request goes out.
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    push(Im("alice/tip", "get_emailbook", ""));
    auto envelope = nextEnvelope();
    ASSERT_TRUE(envelope->ok);
    pugi::xml_node book = envelope->inner.child("translate_emailbook");
    std::vector<std::string> children;
    for (pugi::xml_node child : book.children())
        children.push_back(std::string(child.name()) + ":" + child.attribute("name").value() + child.text().get());
    // Each entry is the element's name, a colon, then its name attribute and its text. The method
    // has only text and the groups only the attribute, so one format serves both.
    EXPECT_EQ(children, (std::vector<std::string>{"method:contacts", "group:Team", "group:Odd]]>name"}));
    EXPECT_EQ(std::string(book.child("group").child("item").attribute("name").value()), "安");
    std::remove((folder + "list.xml").c_str());
}

} // namespace
