/*
 * Checks the conversions between the tip client's XML and its C++ values: reading a tip message
 * into a record, decoding its return text, and building the translate envelope and the login. The
 * functions take their whole input as arguments, so the tests share no state and need no order.
 * Built texts are mostly parsed again with CXmlDocument, so that the checks see what a receiver
 * would read.
 */
#include "tip_message.h"

#include "common/codec.h"
#include "common/xml_document.h"
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

// The outcome of Load is not looked at here, so text that is no XML still reaches ReadTipMessage,
// which has to refuse it. The message starts fresh, so a refused one shows its defaults: method
// Other and an empty key.
TipMessage Read(const std::string& xml, bool* ok = nullptr)
{
    CXmlDocument doc{std::string_view(xml)};
    doc.Load();
    TipMessage m;
    bool r = ReadTipMessage(doc, m);
    if (ok)
        *ok = r;
    return m;
}

// The key is client_type followed by id, here im and sysmessage. The return text stays in its
// base64 form in the record; DecodeTipReturn is a separate, later step.
TEST(TipMessage, AddIsReadFromAttributesAndFromTheClientsChildElements)
{
    const TipMessage fromAttributes = Read(
        "<tip method=\"add\" client_type=\"im\" default_icon=\"im_sysmsg\" id=\"sysmessage\" icon_type=\"icon\" "
        "icon_info=\"12\" tipstr=\"系统消息\" ret_xml=\"QUJD\"/>");
    // The form the client's message layer writes: every field a child.
    const TipMessage fromChildren = Read(
        "<tip><method>add</method><client_type>im</client_type><default_icon>im_sysmsg</default_icon>"
        "<id>sysmessage</id><icon_type>icon</icon_type><icon_info>12</icon_info><tipstr>系统消息</tipstr>"
        "<ret_xml>QUJD</ret_xml></tip>");
    for (const TipMessage* m : {&fromAttributes, &fromChildren}) {
        EXPECT_EQ(m->method, TipMethod::Add);
        EXPECT_EQ(m->record.key, L"imsysmessage");
        EXPECT_EQ(m->record.clientType, L"im");
        EXPECT_EQ(m->record.defaultIcon, L"im_sysmsg");
        EXPECT_EQ(m->record.iconType, L"icon");
        EXPECT_EQ(m->record.iconInfo, L"12");
        EXPECT_EQ(m->record.tipstr, L"系统消息");
        EXPECT_EQ(m->record.retXml, L"QUJD");
    }
}

// A true result says that the root is a tip, not that the method is known: getmsg is accepted and
// comes out as Other, so callers must look at the method too. The key is joined from whatever is
// there, so without an id it is just im, and without a client_type just the id. The roots tipx and
// ti show that the name must match in full, neither longer nor shorter.
TEST(TipMessage, MethodsRootsAndMissingFields)
{
    struct Row {
        const char* what;
        const char* xml;
        bool ok;
        TipMethod method;
        const wchar_t* key;
    } rows[] = {
        {"del keys by client_type and id", "<tip method=\"del\" client_type=\"im\" id=\"bob\"/>", true, TipMethod::Del, L"imbob"},
        {"del from children", "<tip><method>del</method><client_type>im</client_type><id>bob</id></tip>", true, TipMethod::Del, L"imbob"},
        {"getmsg is no add or del", "<tip><method>getmsg</method><client_type>im</client_type><num>3</num></tip>", true, TipMethod::Other, L"im"},
        {"missing fields read empty", "<tip method=\"add\"/>", true, TipMethod::Add, L""},
        {"an attribute wins over a child", "<tip method=\"del\" id=\"a\"><id>b</id></tip>", true, TipMethod::Del, L"a"},
        {"root tipx is not a tip", "<tipx method=\"add\" id=\"a\"/>", false, TipMethod::Other, L""},
        {"root ti is not a tip", "<ti method=\"add\" id=\"a\"/>", false, TipMethod::Other, L""},
        {"not XML", "<tip method=", false, TipMethod::Other, L""},
    };
    for (const Row& row : rows) {
        bool ok = false;
        TipMessage m = Read(row.xml, &ok);
        EXPECT_EQ(ok, row.ok) << row.what;
        EXPECT_EQ(m.method, row.method) << row.what;
        EXPECT_EQ(m.record.key, row.key) << row.what;
    }
}

// The two encodings arrive without any mark that names them, so the decoder has to tell them apart
// from the bytes alone. The same text must come out either way, Chinese characters included.
TEST(TipMessage, ReturnTextDecodesUtf16AndAnsi)
{
    const std::wstring text = L"<translate_im><method>tip_show_wnd</method><jid>张三</jid></translate_im>";
    // As the client writes it: UTF-16LE without terminator.
    EXPECT_EQ(DecodeTipReturn(Base64EncodeString(platform::ToUtf16LE(text))), text);
    // ANSI (UTF-8 here) text.
    EXPECT_EQ(DecodeTipReturn(Base64EncodeString(platform::W2UTF8(text))), text);
    // Each ends at its first zero.
    EXPECT_EQ(DecodeTipReturn(Base64EncodeString(platform::ToUtf16LE(L"ab") + std::string(2, '\0') + "zz")), L"ab");
    // The length is given because a string built from the plain literal would already stop at the
    // zero and leave nothing to cut.
    EXPECT_EQ(DecodeTipReturn(Base64EncodeString(std::string("abc\0def", 7))), L"abc");
    EXPECT_EQ(DecodeTipReturn(L""), L"");
    // Text that is not base64 gives an empty result, the same as no text at all.
    EXPECT_EQ(DecodeTipReturn(L"!!!"), L"");
}

TEST(TipMessage, EnvelopeKeepsAnInnerSectionEndFromBreakingOut)
{
    EXPECT_EQ(BuildTranslateBody(L"<tipall method=\"show\" />"),
              L"<services method=\"translate\"><body><![CDATA[<tipall method=\"show\" />]]></body></services>");
    // This text ends the section, closes the body and opens another. Put in unchanged, it would no
    // longer be one piece of text to a parser.
    const std::wstring hostile = L"<a>]]></body><body>x</a>";
    CXmlDocument doc{BuildTranslateBody(hostile)};
    doc.Load();
    ASSERT_TRUE(doc.IsLoaded());
    // Both checks are needed: the text must come back character for character, and there must be a
    // single body element.
    EXPECT_EQ(GetNodeText(GetSubNode(doc.Root(), L"body")), hostile);
    EXPECT_EQ(SelectNodeList(doc.Root(), L"body").size(), 1u);
}

// The order of the fields is checked along with their values. The ip field is empty yet must be
// present as an element, since the order list counts it.
TEST(TipMessage, LoginCarriesTheFixedTipClientValues)
{
    CXmlDocument doc{BuildTipLogin()};
    doc.Load();
    ASSERT_TRUE(doc.IsLoaded());
    XmlNode root = doc.Root();
    EXPECT_EQ(GetNodeAttribute(root, L"method"), L"login");
    const std::pair<const wchar_t*, const wchar_t*> fields[] = {
        {L"type", L"tip"}, {L"pid", L"0"}, {L"ip", L""}, {L"port", L"0"},
        {L"jid", L"jid"}, {L"pwd", L"qbrmzt"}, {L"regmsg", L"tip"}, {L"loginid", L"0"}};
    std::vector<std::wstring> order;
    for (XmlNode child : root.children())
        if (child.type() == pugi::node_element)
            order.push_back(GetNodeName(child));
    // Fatal on purpose: the loop below indexes order by the position in fields and would run past
    // its end if a field were missing.
    ASSERT_EQ(order.size(), std::size(fields));
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(order[i], fields[i].first);
        EXPECT_EQ(GetSubNodeText(root, fields[i].first), fields[i].second) << i;
    }
}

// Reading skips leading blanks, accepts a plus sign and stops at the first character that is no
// digit, so 12x gives 12. With no digits in front, or a number too large, the result is 0, which
// the store treats as no icon.
TEST(TipMessage, IconHandleIsReadAsADecimalNumber)
{
    EXPECT_EQ(ParseIconHandle(L"1234"), 1234);
    EXPECT_EQ(ParseIconHandle(L"0"), 0);
    EXPECT_EQ(ParseIconHandle(L""), 0);
    EXPECT_EQ(ParseIconHandle(L"12x"), 12);
    EXPECT_EQ(ParseIconHandle(L" +12"), 12);
    EXPECT_EQ(ParseIconHandle(L"x12"), 0);
    EXPECT_EQ(ParseIconHandle(L"99999999999999999999999"), 0);
}

} // namespace
