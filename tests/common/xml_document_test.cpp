#include "common/xml_document.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the wrapper's queries give for one source text. "-" marks a query
// that must fail (result 1).
struct QueryCase {
    const char* what;
    const char* source; // ASCII, so the same bytes serve the wide constructor
    const wchar_t* rootName;
    const wchar_t* idAttribute;
    const wchar_t* subAttribute; // attribute "uid" of child "item"
    const wchar_t* errorCode;
};

const QueryCase kQueryCases[] = {
    {"reply without children", "<iq type=\"ok\" id=\"12\"/>", L"iq", L"12", L"-", L"-"},
    {"error reply carries its code", "<iq type=\"error\" id=\"12\"><error>512</error></iq>", L"iq", L"12", L"-",
     L"512"},
    {"absent attributes read as empty", "<iq><item name=\"a\"/></iq>", L"iq", L"", L"", L"-"},
    {"sub-node attribute of the first matching child", "<iq id=\"3\"><x/><item uid=\"u1\"/><item uid=\"u2\"/></iq>",
     L"iq", L"3", L"u1", L"-"},
    {"plain letters are no document", "abc", L"-", L"-", L"-", L"-"},
    {"empty text is no document", "", L"-", L"-", L"-", L"-"},
    {"unclosed element leaves no partial tree", "<iq id=\"1\"><item uid=\"u\"></iq>", L"-", L"-", L"-", L"-"},
    {"two top-level elements are no document", "<iq id=\"1\"/><iq id=\"2\"/>", L"-", L"-", L"-", L"-"},
    {"text beside the root is no document", "<iq id=\"1\"/>tail", L"-", L"-", L"-", L"-"},
    {"declaration and comment around the root are fine", "<?xml version=\"1.0\"?><!-- c --><iq id=\"5\"/>", L"iq",
     L"5", L"-", L"-"},
    {"entities are decoded", "<message id=\"a&amp;b\"><item uid=\"&lt;&#x4E2D;&gt;\"/></message>", L"message",
     L"a&b", L"<\u4E2D>", L"-"},
    {"root names are taken as written", "<IQ id=\"7\"/>", L"IQ", L"7", L"-", L"-"},
};

std::wstring show(int result, const std::wstring& value)
{
    return result == 0 ? value : L"-";
}

void expectQueries(const CXmlDocument& doc, const QueryCase& c)
{
    std::wstring value;
    EXPECT_EQ(show(doc.GetRootNodeName(value), value), c.rootName);
    value.clear();
    EXPECT_EQ(show(doc.GetRootNodeAttribute(L"id", value), value), c.idAttribute);
    value.clear();
    EXPECT_EQ(show(doc.GetSubNodeAttribute(L"item", L"uid", value), value), c.subAttribute);
    value.clear();
    EXPECT_EQ(show(doc.GetErrorCode(value), value), c.errorCode);
}

TEST(XmlDocumentTest, QueriesOnReceivedTextWideAndUtf8)
{
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.source;
        CXmlDocument wide{std::wstring_view(std::wstring(bytes.begin(), bytes.end()))};
        EXPECT_EQ(wide.Load(), 0);
        expectQueries(wide, c);
        CXmlDocument narrow{std::string_view(bytes)};
        EXPECT_EQ(narrow.Load(), 0);
        expectQueries(narrow, c);
    }
}

TEST(XmlDocumentTest, LoadReparsesTheCurrentSource)
{
    CXmlDocument doc(std::string("<presence id=\"1\"/>"));
    std::wstring name;
    EXPECT_EQ(doc.GetRootNodeName(name), 1) << "nothing is parsed before Load";
    doc.Load();
    ASSERT_EQ(doc.GetRootNodeName(name), 0);
    EXPECT_EQ(name, L"presence");

    doc.SetSource(L"<broken");
    doc.Load();
    EXPECT_EQ(doc.GetRootNodeName(name), 1) << "a failed parse must not keep the old tree";

    doc.SetSource(L"<message/>");
    doc.Load();
    ASSERT_EQ(doc.GetRootNodeName(name), 0);
    EXPECT_EQ(name, L"message");
}

TEST(XmlDocumentTest, NonAsciiTextSurvivesBothConstructors)
{
    const std::wstring body = L"\u4F60\u597D, \U0001F600 & <ok>";
    pugi::xml_document built;
    XmlNode message = CreateXmlElement(built, L"message");
    SetNodeAttribute(L"\u5F20\u4E09", message, L"from");
    XmlNode bodyNode = CreateXmlElement(built, L"body");
    SetNodeText(bodyNode, body);
    AppendXmlChild(message, bodyNode);

    CXmlDocument fromWide{std::wstring_view(GetNodeXml(built))};
    CXmlDocument fromUtf8{std::string_view(GetNodeXmlA(built))};
    for (CXmlDocument* doc : {&fromWide, &fromUtf8}) {
        doc->Load();
        EXPECT_EQ(GetSubNodeText(doc->Root(), L"body"), body);
        std::wstring from;
        ASSERT_EQ(doc->GetRootNodeAttribute(L"from", from), 0);
        EXPECT_EQ(from, L"\u5F20\u4E09");
    }
}

// A zero character the tree cannot hold, as a byte or as a reference, is
// read as U+FFFD, so that the rest of the text and the document stay whole;
// a reference inside a CDATA section is text of its own.
TEST(XmlDocumentTest, ZeroCharactersAreReadAsTheReplacementCharacter)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string source;
        std::wstring body;
        std::wstring font;
    } cases[] = {
        {"a decimal reference", "<message><body>a&#0;b</body></message>", L"a\uFFFDb", L""},
        {"a hexadecimal reference", "<message><body>a&#x0;b</body></message>", L"a\uFFFDb", L""},
        {"leading zeros", "<message><body>a&#00000;b&#x0000;c</body></message>", L"a\uFFFDb\uFFFDc", L""},
        {"a value that wraps round to zero", "<message><body>a&#x100000000;b&#4294967296;c</body></message>",
         L"a\uFFFDb\uFFFDc", L""},
        {"a zero byte", "<message><body>a\0b</body></message>"s, L"a\uFFFDb", L""},
        {"a zero byte at the end of a long text",
         "<message><body>" + std::string(5000, 'x') + "\0</body></message>"s,
         std::wstring(5000, L'x') + L"\uFFFD", L""},
        {"in an attribute", "<message><body font=\"S&#0;a\0ns\">b</body></message>"s, L"b", L"S\uFFFDa\uFFFDns"},
        {"inside CDATA: a zero byte replaced, a reference kept",
         "<message><body><![CDATA[a&#0;\0b]]></body></message>"s, L"a&#0;\uFFFDb", L""},
        {"references beside a comment", "<message><!-- &#0; --><body>&#0;&amp;&#x30;&#;&#x;</body></message>",
         L"\uFFFD&0&#;&#x;", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlDocument copied{std::string_view(c.source)};
        copied.Load();
        CXmlDocument inPlace{std::string(c.source)};
        inPlace.LoadInPlace();
        pugi::xml_document wide;
        ASSERT_TRUE(LoadXmlText(wide, platform::UTF82W(c.source)));
        for (const XmlNode root : {copied.Root(), inPlace.Root(), XmlNode(wide.document_element())}) {
            ASSERT_TRUE(root);
            EXPECT_EQ(GetSubNodeText(root, L"body"), c.body);
            EXPECT_EQ(GetNodeAttribute(GetSubNode(root, L"body"), L"font"), c.font);
        }
    }
}

TEST(XmlDocumentTest, BuiltStanzaSerialisesExactly)
{
    pugi::xml_document doc;
    XmlNode iq = CreateXmlElement(doc, L"iq");
    SetNodeAttribute(L"auth", iq, L"method");
    SetNodeAttribute(L"get", iq, L"type");
    SetNodeAttributeInt64(iq, L"id", -9223372036854775807LL - 1);
    SetNodeAttribute(L"set", iq, L"type"); // replacing keeps the attribute's place
    XmlNode user = CreateXmlElement(doc, L"username");
    SetNodeText(user, L"a<b>&c");
    AppendXmlChild(iq, user);
    XmlNode note = CreateXmlElement(doc, L"note");
    AppendXmlChild(note, CreateXmlCDATASection(doc, L"x < y"));
    AppendXmlChild(iq, note);
    AppendXmlChild(iq, CreateXmlElement(doc, L"empty"));
    SetNodeAttributeA(CreateXmlElement(doc, L"q"), L"v", "\"quoted\" & <");
    AppendXmlChild(iq, doc.last_child());
    AppendXmlChild(doc, iq);

    const std::string expected = "<iq method=\"auth\" type=\"set\" id=\"-9223372036854775808\">"
                                 "<username>a&lt;b&gt;&amp;c</username>"
                                 "<note><![CDATA[x < y]]></note>"
                                 "<empty/>"
                                 "<q v=\"&quot;quoted&quot; &amp; &lt;\"/>"
                                 "</iq>";
    EXPECT_EQ(GetNodeXmlA(doc), expected);
    EXPECT_EQ(GetNodeXml(doc), std::wstring(expected.begin(), expected.end()));
    EXPECT_EQ(GetNodeXmlA(user), "<username>a&lt;b&gt;&amp;c</username>");

    // What was written reads back the same.
    CXmlDocument back{std::string_view(expected)};
    back.Load();
    EXPECT_EQ(back.GetXml(), std::wstring(expected.begin(), expected.end()));
    EXPECT_EQ(GetNodeText(GetSubNode(back.Root(), L"note")), L"x < y");
}

// The UTF-16LE form is written piece by piece; a tree larger than the
// writer's pieces, of CJK text, characters above U+FFFF and bytes that are
// not UTF-8 (held as they came in place), gives what the wide text gives.
TEST(XmlDocumentTest, Utf16LeFormEqualsTheWideText)
{
    std::string source = "<structure>";
    for (int i = 0; i < 3000; ++i)
        source += "<user uid=\"u" + std::to_string(i) + "\" name=\"\xe7\x8e\x8b\xe4\xbc\x9f\xf0\x9f\x98\x80" +
                  std::string(size_t(i % 4), 'x') + "\">a&amp;b\xe4\xb8</user>";
    source += "</structure>";
    CXmlDocument doc{std::string_view(source)};
    doc.LoadInPlace();
    ASSERT_TRUE(doc.IsLoaded());
    ASSERT_GT(source.size(), 100000u);
    EXPECT_EQ(GetNodeXmlUtf16LE(doc.Document()), platform::ToUtf16LE(doc.GetXml()));
    EXPECT_EQ(GetNodeXmlUtf16LE(doc.Root().first_child()), platform::ToUtf16LE(GetNodeXml(doc.Root().first_child())));
    EXPECT_THROW(GetNodeXmlUtf16LE(XmlNode()), XmlError);
}

// A large document reads each value as a small one does, whether or not it
// holds a reference, a line end or a blank that the parse converts, and
// wherever that byte stands (first, in the middle, in the last bytes): the
// special element parsed alone is the reference.
TEST(XmlDocumentTest, LargeDocumentsConvertWhatSmallOnesConvert)
{
    const char* const kSpecials[] = {"", "&amp;", "&#x4E2D;", "\t", "\n", "\r", "\r\n"};
    const std::string filler = "<e a=\"v\">w</e>";
    for (const char* special : kSpecials) {
        const std::string element = std::string("<s a=\"x") + special + "y\">t" + special + "u</s>";
        CXmlDocument alone{std::string_view(element)};
        alone.Load();
        ASSERT_TRUE(alone.IsLoaded()) << special;
        const std::string attribute = alone.Root().attribute("a").value(), text = alone.Root().text().get();
        for (const int before : {0, 400, 800}) {
            SCOPED_TRACE(std::string("\"") + special + "\" after " + std::to_string(before) + " fillers");
            std::string source = "<r>";
            for (int i = 0; i < before; ++i)
                source += filler;
            source += element;
            for (int i = before; i < 800; ++i)
                source += filler;
            source += "</r>";
            ASSERT_GT(source.size(), 10000u);
            for (const bool inPlace : {false, true}) {
                CXmlDocument doc{std::string_view(source)};
                inPlace ? doc.LoadInPlace() : doc.Load();
                ASSERT_TRUE(doc.IsLoaded());
                const pugi::xml_node s = doc.Root().child("s");
                EXPECT_EQ(s.attribute("a").value(), attribute);
                EXPECT_EQ(s.text().get(), text);
                const pugi::xml_node e = before > 0 ? doc.Root().first_child() : doc.Root().last_child();
                EXPECT_STREQ(e.attribute("a").value(), "v");
                EXPECT_STREQ(e.text().get(), "w");
            }
        }
    }
}

TEST(XmlDocumentTest, NodeFromAnotherDocumentIsCopied)
{
    CXmlDocument stored(std::string("<iq><group name=\"g\"><item uid=\"u1\"/></group></iq>"));
    stored.Load();
    pugi::xml_document reply;
    XmlNode root = CreateXmlElement(reply, L"translate_emailbook");
    AppendXmlChild(root, GetSubNode(stored.Root(), L"group"));
    EXPECT_EQ(GetNodeXmlA(root), "<translate_emailbook><group name=\"g\"><item uid=\"u1\"/></group></translate_emailbook>");
    EXPECT_TRUE(GetSubNode(stored.Root(), L"group")) << "the source keeps its node";
}

TEST(XmlDocumentTest, EmptyNodesAndBadExpressionsRaise)
{
    XmlNode none;
    pugi::xml_document doc;
    EXPECT_TRUE(GetDocumentElement(doc).empty());
    EXPECT_THROW(GetNodeName(none), XmlError);
    EXPECT_THROW(GetNodeText(none), XmlError);
    EXPECT_THROW(SetNodeText(none, L"x"), XmlError);
    EXPECT_THROW(GetNodeAttribute(none, L"a"), XmlError);
    EXPECT_THROW(SetNodeAttribute(L"v", none, L"a"), XmlError);
    EXPECT_THROW(GetSubNode(none, L"a"), XmlError);
    EXPECT_THROW(GetSubNodeText(none, L"a"), XmlError);
    EXPECT_THROW(SelectNodeList(none, L"a"), XmlError);
    EXPECT_THROW(AppendXmlChild(none, CreateXmlElement(doc, L"a")), XmlError);
    EXPECT_THROW(GetNodeXml(none), XmlError);
    EXPECT_FALSE(RemoveSelectedNodes(L"a", none));
    EXPECT_FALSE(RemoveUserElementByName(none, L"a"));

    CXmlDocument stanza(std::string("<iq><item uid=\"1\"/></iq>"));
    stanza.Load();
    EXPECT_THROW(GetSubNode(stanza.Root(), L"item[["), XmlError);
    EXPECT_FALSE(RemoveSelectedNodes(L"item[[", stanza.Root()));
    std::wstring value;
    EXPECT_EQ(stanza.GetSubNodeAttribute(L"item[[", L"uid", value), 1) << "the query catches the error";
}

TEST(XmlDocumentTest, ReadersWalkTheTree)
{
    CXmlDocument roster(std::string("<iq type=\"ok\" id=\"2\">"
                                    "<group name=\"Friends\" pos=\"1\"><item uid=\"u1\" name=\"A\"/><item uid=\"u2\"/></group>"
                                    "<group name=\"Work\" pos=\"2\"><item uid=\"u3\"/></group>"
                                    "<status>on<b>line</b><![CDATA[ now]]></status><empty></empty>"
                                    "</iq>"));
    roster.Load();
    XmlNode iq = GetDocumentElement(roster.Document());
    ASSERT_TRUE(iq);
    EXPECT_EQ(GetNodeName(iq), L"iq");

    XmlNodeList groups = SelectNodeList(iq, L"group");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(GetNodeAttribute(groups[1], L"name"), L"Work");
    EXPECT_EQ(SelectNodeList(groups[0]).size(), 2u) << "no name: all child nodes";
    EXPECT_EQ(SelectNodeList(iq, L"group/item").size(), 3u);

    XmlNode u2 = GetSubNode(iq, L"group/item[@uid='u2']");
    ASSERT_TRUE(u2);
    EXPECT_EQ(GetNodeAttribute(u2, L"name"), L"") << "absent attribute reads as empty";
    EXPECT_FALSE(GetSubNode(iq, L"group/@name")) << "an attribute match is not an element";
    EXPECT_FALSE(GetSubNode(iq, L"missing"));

    EXPECT_EQ(GetSubNodeText(iq, L"status"), L"online now") << "descendant text joined";
    EXPECT_EQ(GetSubNodeText(iq, L"missing"), L"");
    std::wstring text = L"untouched";
    EXPECT_FALSE(GetSubNodeTextIfPresent(iq, L"missing", text));
    EXPECT_EQ(text, L"untouched");
    EXPECT_TRUE(GetSubNodeTextIfPresent(iq, L"empty", text));
    EXPECT_EQ(text, L"");

    XmlNode status = GetSubNode(iq, L"status");
    SetNodeText(status, L"away");
    EXPECT_EQ(GetNodeXmlA(status), "<status>away</status>");
    SetNodeText(status, L"");
    EXPECT_EQ(GetNodeXmlA(status), "<status/>");
}

// Element and attribute names given as wide text are matched whole against
// the tree's UTF-8 names, whether they are plain ASCII, carry other
// characters or end early at a 0.
TEST(XmlDocumentTest, NamesMatchWhole)
{
    CXmlDocument doc(std::string("<iq idx=\"x\" id=\"7\" \xE5\x90\x8D=\"cjk\">"
                                 "<?item pi?><items uid=\"plural\"/><item uid=\"u1\" uidx=\"other\"/>"
                                 "<\xE7\xBB\x84 uid=\"g\"/></iq>"));
    doc.Load();
    const XmlNode iq = doc.Root();
    ASSERT_TRUE(iq);
    struct Row {
        const char* what;
        std::wstring attribute;
        const wchar_t* expected;
    } attributes[] = {
        {"a longer name that starts alike is another", L"id", L"7"},
        {"a shorter name is another", L"i", L""},
        {"a name beyond every attribute's", L"idxx", L""},
        {"a name in CJK", L"\u540D", L"cjk"},
        {"a name ends at its 0", std::wstring(L"id\0zz", 5), L"7"},
    };
    for (const Row& row : attributes) {
        EXPECT_EQ(GetNodeAttribute(iq, row.attribute), row.expected) << row.what;
        std::wstring value = L"old";
        ASSERT_EQ(doc.GetRootNodeAttribute(row.attribute, value), 0) << row.what;
        EXPECT_EQ(value, row.expected) << row.what;
    }
    struct Child {
        const char* what;
        const wchar_t* name;
        const wchar_t* uid; // nullptr: no such element
    } children[] = {
        {"the element, not the processing instruction of that name", L"item", L"u1"},
        {"a name that only starts the element's", L"ite", nullptr},
        {"a plural is another name", L"items", L"plural"},
        {"a child in CJK", L"\u7EC4", L"g"},
    };
    for (const Child& row : children) {
        const XmlNode found = GetSubNode(iq, row.name);
        EXPECT_EQ(bool(found), row.uid != nullptr) << row.what;
        std::wstring uid;
        EXPECT_EQ(doc.GetSubNodeAttribute(row.name, L"uid", uid), row.uid ? 0 : 1) << row.what;
        if (row.uid) {
            EXPECT_EQ(uid, row.uid) << row.what;
        }
    }
}

// A reader that only compares an attribute gets what comparing its wide copy
// gives, whatever the text: longer or shorter than the value, absent, beyond
// ASCII, not UTF-8, or a value holding a 0 that no decoded text holds.
TEST(XmlDocumentTest, AttributeComparedInPlaceAsItsWideCopyWouldBe)
{
    CXmlDocument doc(std::string("<body italic=\"true\" longer=\"truex\" shorter=\"tru\" empty=\"\" "
                                 "cjk=\"\xE4\xB8\xAD\xE6\x96\x87\" bad=\"\xFF\" mixed=\"t\xE4\xB8\xAD\" "
                                 "ref=\"&#x4E2D;&amp;\"/>"));
    doc.Load();
    const XmlNode body = doc.Root();
    ASSERT_TRUE(body);
    struct Row {
        const char* what;
        std::wstring name, value;
        bool equal;
    } rows[] = {
        {"the same text", L"italic", L"true", true},
        {"a longer text", L"longer", L"true", false},
        {"a shorter text", L"shorter", L"true", false},
        {"a value longer than the text", L"italic", L"truex", false},
        {"an empty text and an empty value", L"empty", L"", true},
        {"an absent attribute reads as empty", L"absent", L"", true},
        {"an absent attribute is not a value", L"absent", L"true", false},
        {"CJK", L"cjk", L"\u4E2D\u6587", true},
        {"CJK, a prefix of the text", L"cjk", L"\u4E2D", false},
        {"CJK against ASCII", L"cjk", L"ab", false},
        {"a byte that is not UTF-8 reads as the replacement", L"bad", L"\uFFFD", true},
        {"a byte that is not UTF-8 is no ASCII", L"bad", L"\u00FF", false},
        {"ASCII then CJK", L"mixed", L"t\u4E2D", true},
        {"references decoded", L"ref", L"\u4E2D&", true},
        {"a value holding a 0", L"italic", std::wstring(L"true\0", 5), false},
        {"a value ending at a 0 in the text's place", L"empty", std::wstring(L"\0", 1), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NodeAttributeIs(body, row.name, row.value), row.equal) << row.what;
        EXPECT_EQ(GetNodeAttribute(body, row.name) == row.value, row.equal) << row.what;
    }
    EXPECT_THROW(NodeAttributeIs(XmlNode(), L"a", L""), XmlError);
}

// Values and documents given as wide text pass through room the thread
// reuses: each node keeps its own value, a large text is followed correctly
// by a small one, and a value is cut at its first 0 as before.
TEST(XmlDocumentTest, WideValuesAreEachKeptWhole)
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"root");
    AppendXmlChild(doc, root);
    const std::wstring large = std::wstring(100000, L'\u4E2D') + L"end";
    SetNodeAttribute(large, root, L"big");
    SetNodeAttribute(L"\u6587", root, L"small");
    SetNodeAttribute(std::wstring(L"ab\0cd", 5), root, L"cut");
    SetNodeAttributeA(root, L"cutA", std::string_view("xy\0z", 4));
    XmlNode text = CreateXmlElement(doc, L"text");
    AppendXmlChild(root, text);
    SetNodeText(text, large);
    AppendXmlChild(root, CreateXmlCDATASection(doc, L"short"));
    EXPECT_EQ(GetNodeAttribute(root, L"big"), large);
    EXPECT_EQ(GetNodeAttribute(root, L"small"), L"\u6587");
    EXPECT_EQ(GetNodeAttribute(root, L"cut"), L"ab");
    EXPECT_EQ(GetNodeAttribute(root, L"cutA"), L"xy");
    EXPECT_EQ(GetNodeText(text), large);
    EXPECT_EQ(GetNodeText(root.last_child()), L"short");

    pugi::xml_document parsed;
    ASSERT_TRUE(LoadXmlText(parsed, GetNodeXml(doc)));
    EXPECT_EQ(GetNodeAttribute(parsed.document_element(), L"big"), large);
    ASSERT_TRUE(LoadXmlText(parsed, L"<a b=\"\u4E2D\"/>"));
    EXPECT_EQ(GetNodeXmlA(parsed), "<a b=\"\xE4\xB8\xAD\"/>");
    EXPECT_FALSE(LoadXmlText(parsed, L"<a>"));
    EXPECT_TRUE(RemoveUserElementByName(root, L"\u4E2D"));
}

TEST(XmlDocumentTest, RemovingNodes)
{
    CXmlDocument list(std::string("<presence><user name=\"bob\"/><user name=\"Bob\"/><x/><user name=\"bob\"/>"
                                  "<user name=\"bobby\"/></presence>"));
    list.Load();
    EXPECT_TRUE(RemoveUserElementByName(list.Root(), L"bob"));
    EXPECT_EQ(GetNodeXmlA(list.Root()), "<presence><user name=\"Bob\"/><x/><user name=\"bobby\"/></presence>")
        << "exact, case-sensitive, whole-text matches only";
    EXPECT_TRUE(RemoveUserElementByName(list.Root(), L"nobody"));

    EXPECT_TRUE(RemoveSelectedNodes(L"user", list.Root()));
    EXPECT_EQ(GetNodeXmlA(list.Root()), "<presence><x/></presence>");
    EXPECT_TRUE(RemoveSelectedNodes(L"user", list.Root())) << "an empty selection is no failure";
}

} // namespace

// A text nested 100,000 deep is refused at load, so no reader walks it; a
// text at the limit loads and its joined text is read without recursion.
TEST(XmlDocumentTest, NestingDeeperThanTheLimitIsRefusedAtLoad)
{
    auto nested = [](int elements, const std::string& text) {
        std::string xml;
        for (int i = 0; i < elements; ++i)
            xml += i % 2 ? "<b>" : "<a>";
        xml += text;
        for (int i = elements - 1; i >= 0; --i)
            xml += i % 2 ? "</b>" : "</a>";
        return xml;
    };
    struct Row {
        const char* what;
        int elements;
        std::string text;
        bool loads;
    };
    const Row rows[] = {
        {"elements to the limit", kXmlMaxDepth, "", true},
        {"text at the limit", kXmlMaxDepth - 1, "deep", true},
        {"text one below the limit", kXmlMaxDepth, "deep", false},
        {"the shortest text too deep", kXmlMaxDepth, "x", false},
        {"one element too many", kXmlMaxDepth + 1, "", false},
        {"100,000 deep", 100000, "x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string xml = nested(row.elements, row.text);
        CXmlDocument doc{std::string_view(xml)};
        doc.Load();
        EXPECT_EQ(doc.IsLoaded(), row.loads);
        CXmlDocument inPlace{std::string(xml)};
        inPlace.LoadInPlace();
        EXPECT_EQ(inPlace.IsLoaded(), row.loads) << "in place";
        pugi::xml_document other;
        EXPECT_EQ(LoadXmlTextA(other, xml), row.loads);
        EXPECT_EQ(GetDocumentElement(other).empty(), !row.loads);
        if (row.loads) {
            EXPECT_EQ(GetNodeText(doc.Root()), platform::UTF82W(row.text));
        }
    }
}

// Whether a text may nest too deep is judged from its tags, counted many
// bytes at a time: a text one element too deep, and the shortest text too
// deep (a text node below the limit's elements, the fewest tags a refused
// text can have), are refused wherever their tags fall against the blocks
// of that count and its last partial block.
TEST(XmlDocumentTest, NestingTooDeepIsFoundAtEveryOffset)
{
    const struct {
        const char* what;
        int inner;
        const char* text;
    } shapes[] = {
        {"one element too deep", kXmlMaxDepth, ""},
        {"a text too deep", kXmlMaxDepth - 1, "t"},
    };
    auto build = [](size_t pad, int inner, const char* text) {
        std::string xml = "<r p=\"" + std::string(pad, 'x') + "\">";
        for (int i = 1; i <= inner; ++i)
            xml += "<e>";
        xml += text;
        for (int i = 1; i <= inner; ++i)
            xml += "</e>";
        return xml + "</r>";
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        for (size_t pad = 0; pad < 80; ++pad) {
            CXmlDocument doc{build(pad, shape.inner, shape.text)};
            doc.LoadInPlace();
            EXPECT_FALSE(doc.IsLoaded()) << "padding " << pad;
            // One level less loads, whatever the padding.
            CXmlDocument fits{build(pad, shape.inner - 1, shape.text)};
            fits.LoadInPlace();
            EXPECT_TRUE(fits.IsLoaded()) << "padding " << pad;
        }
    }
}

// A large document is judged by going down only into the parts whose text
// holds end tags enough to nest too deep: one chain too deep among many
// shallow siblings is refused wherever it stands (first, in the middle, as
// the last child, whose stretch of text ends with its parent's), and a chain
// one level shorter loads. Texts between the nodes, and a text just before
// each end tag (whose '<' a parse in place overwrites), change nothing; the
// copying load and the in-place load agree.
TEST(XmlDocumentTest, OneChainTooDeepInALargeDocumentIsRefused)
{
    struct Shape {
        const char* what;
        bool mixed;          // texts between sibling elements
        bool textBeforeEnd;  // "t</e>" throughout the chain
        const char* bottom;  // the chain's innermost content
    };
    const Shape shapes[] = {
        {"elements only", false, false, ""},
        {"a text at the bottom", false, false, "deep"},
        {"texts between siblings", true, false, ""},
        {"a text before each end tag", false, true, "x"},
    };
    constexpr int kSections = 40;
    // <r> <s>..</s> x kSections </r>; section `at` holds the chain, `inner`
    // elements below the section (r at depth 0, s at 1).
    auto build = [&](const Shape& shape, int at, int inner) {
        const std::string gap = shape.mixed ? "x" : "";
        std::string xml = "<r>";
        for (int s = 0; s < kSections; ++s) {
            xml += "<s id=\"" + std::to_string(s) + "\">" + gap;
            if (s == at) {
                for (int i = 0; i < inner; ++i)
                    xml += shape.textBeforeEnd ? "<e>t" : "<e>";
                xml += shape.bottom;
                for (int i = 0; i < inner; ++i)
                    xml += shape.textBeforeEnd ? "t</e>" : "</e>";
                xml += gap;
            }
            for (int g = 0; g < 8; ++g)
                xml += "<g>" + gap + "<u n=\"a</b>\"/>" + gap + "</g>" + gap;
            xml += "</s>" + gap;
        }
        return xml + "</r>";
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        // The deepest node the chain allows at the limit: the last element
        // at depth kXmlMaxDepth - 1, or its text there.
        const bool textAtBottom = *shape.bottom != '\0' || shape.textBeforeEnd;
        const int fits = kXmlMaxDepth - 2 - (textAtBottom ? 1 : 0);
        for (int at : {0, kSections / 2, kSections - 1}) {
            SCOPED_TRACE("chain in section " + std::to_string(at));
            for (const auto& [inner, loads] : {std::pair{fits, true}, std::pair{fits + 1, false}}) {
                const std::string xml = build(shape, at, inner);
                CXmlDocument inPlace{std::string(xml)};
                inPlace.LoadInPlace();
                EXPECT_EQ(inPlace.IsLoaded(), loads) << inner << " elements in the chain, in place";
                CXmlDocument copied{std::string_view(xml)};
                copied.Load();
                EXPECT_EQ(copied.IsLoaded(), loads) << inner << " elements in the chain, copied";
            }
        }
    }
}

// A received stanza is parsed where its bytes lie; the tree keeps them, a
// second load keeps the tree, and a new source is parsed afresh.
TEST(XmlDocumentTest, InPlaceLoadKeepsItsTextUntilANewSource)
{
    CXmlDocument doc(std::string("<iq id=\"7\" type=\"ok\"><a>x&amp;y</a><b n=\"1\"/></iq>"));
    doc.LoadInPlace();
    ASSERT_TRUE(doc.IsLoaded());
    EXPECT_EQ(GetNodeText(GetSubNode(doc.Root(), L"a")), L"x&y");
    doc.Load();
    ASSERT_TRUE(doc.IsLoaded()) << "the used-up source does not empty the tree";
    EXPECT_EQ(GetNodeXmlA(doc.Root()), "<iq id=\"7\" type=\"ok\"><a>x&amp;y</a><b n=\"1\"/></iq>");
    doc.SetSourceUtf8("<presence type=\"away\"/>");
    doc.Load();
    std::wstring name;
    ASSERT_EQ(doc.GetRootNodeName(name), 0);
    EXPECT_EQ(name, L"presence");
    doc.SetSourceUtf8("<a><b></a>");
    doc.LoadInPlace();
    EXPECT_FALSE(doc.IsLoaded());
}

// A taken tree stays readable after its document is gone, whether it was
// parsed in place from a long text, from one short enough to live inside
// its string, or from a copy; the document is left empty.
TEST(XmlDocumentTest, TakenTreeOutlivesItsDocument)
{
    const std::string longText = "<iq id=\"7\" type=\"ok\"><structure><group name=\"研发\"/></structure></iq>";
    const struct {
        const char* what;
        std::string text;
        bool inPlace;
        const char* xml;
    } rows[] = {
        {"long text in place", longText, true, longText.c_str()},
        {"short text in place", "<a b=\"c\"/>", true, "<a b=\"c\"/>"},
        {"copied parse", longText, false, longText.c_str()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pugi::xml_document tree;
        std::string bytes;
        {
            CXmlDocument doc{std::string(row.text)};
            row.inPlace ? doc.LoadInPlace() : doc.Load();
            bytes = doc.TakeTree(tree);
            EXPECT_FALSE(doc.IsLoaded());
        }
        EXPECT_EQ(GetNodeXmlA(tree.document_element()), row.xml);
    }
}

// A reader of a stream gets the room of an in-place text back for the next
// one; the document is emptied first, as its tree pointed into that room. A
// tree of a copied parse, or one taken away, leaves no room to give.
TEST(XmlDocumentTest, ReleasedBytesAreTheRoomOfTheInPlaceText)
{
    const std::string text = "<iq id=\"7\" type=\"ok\"><structure><group name=\"研发\"/></structure></iq>";
    {
        std::string body = text;
        const char* const room = body.data();
        CXmlDocument doc{std::move(body)};
        doc.LoadInPlace();
        ASSERT_TRUE(doc.IsLoaded());
        std::string bytes = doc.ReleaseBytes();
        EXPECT_EQ(bytes.data(), room);
        EXPECT_FALSE(doc.IsLoaded());
        EXPECT_FALSE(doc.Document().first_child());
        doc.Load();
        EXPECT_FALSE(doc.IsLoaded()) << "the used-up text is not parsed again";
        EXPECT_TRUE(doc.ReleaseBytes().empty()) << "given back once";
    }
    {
        CXmlDocument doc{std::string(text)};
        doc.Load();
        EXPECT_TRUE(doc.ReleaseBytes().empty());
        EXPECT_FALSE(doc.IsLoaded());
    }
    {
        CXmlDocument doc{std::string(text)};
        doc.LoadInPlace();
        pugi::xml_document tree;
        const std::string kept = doc.TakeTree(tree);
        EXPECT_TRUE(doc.ReleaseBytes().empty());
        EXPECT_EQ(GetNodeXmlA(tree.document_element()), text);
    }
}

TEST(XmlDocumentTest, JoinedTextKeepsDocumentOrderAcrossLevels)
{
    CXmlDocument doc(std::string("<r>a<x>b<y>c<!--skip-->d</y><?pi skip?>e</x><z/><![CDATA[f]]><w><v>g</v></w>h</r>"));
    doc.Load();
    ASSERT_TRUE(doc.IsLoaded());
    EXPECT_EQ(GetNodeText(doc.Root()), L"abcdefgh");
    EXPECT_EQ(GetNodeText(GetSubNode(doc.Root(), L"x")), L"bcde");
    EXPECT_EQ(GetNodeText(GetSubNode(doc.Root(), L"z")), L"");
}
