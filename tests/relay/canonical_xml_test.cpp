// A translated message is sent on without parsing only when parsing it and
// writing it again would give the very same bytes.
#include "relay_server.h"

#include "common/xml_document.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What parsing and writing make of `xml`: the text (empty when there is no
// root) and the root's name.
std::string rewritten(const std::string& xml, std::string& rootName)
{
    CXmlDocument doc;
    doc.SetSourceUtf8(xml);
    doc.Load();
    if (!doc.Root()) {
        rootName.clear();
        return {};
    }
    rootName = doc.Root().name();
    return GetNodeXmlA(doc.Document());
}

// Messages as the tray extension and the client write them.
const std::vector<std::string> kCanonical = {
    "<tip method=\"add\" from=\"user007@example.org\" name=\"员工7\" count=\"3\" time=\"1765547414\"/>",
    "<tip/>",
    "<tipall method=\"cancel\"/>",
    "<translate_im><method>tip_show_wnd</method><type>chat</type><jid>a@b.c;d@e.f;</jid><pid>12</pid></translate_im>",
    "<a>x<b c=\"\"/>y z</a>",
    "<ns:a x.y-z_1=\"v\">语 text</ns:a>",
};

} // namespace

TEST(CanonicalXml, TakesTheWrittenFormAndRefusesWhatWritingWouldChange)
{
    for (const std::string& xml : kCanonical) {
        std::string_view root;
        std::string name;
        ASSERT_TRUE(brisel::CanonicalXmlRoot(xml, root)) << xml;
        EXPECT_EQ(rewritten(xml, name), xml);
        EXPECT_EQ(root, name) << xml;
    }
    // Each of these comes back changed from parsing and writing, or does
    // not parse at all.
    const char* changed[] = {
        "<tip />",
        "<tip a='1'/>",
        "<a></a>",
        "<a> </a>",
        "<a><b/> <c/></a>",
        "<a b=\"x&#38;y\"/>",
        "<a>x &gt; y &#65;</a>",
        "<a>x > y</a>",
        "<?xml version=\"1.0\"?><a/>",
        "<a/> ",
        " <a/>",
        "<a>x<!-- c --></a>",
        "<a b=\"x\ny\"/>",
        "<a>x\r\ny</a>",
        "<a b=\"1\"  c=\"2\"/>",
        "<a></b>",
        "<a>",
        "<a><b></a></b>",
        "<a/><b/>",
        "",
    };
    for (const char* xml : changed) {
        std::string name;
        const std::string text = rewritten(xml, name);
        ASSERT_TRUE(name.empty() || text != xml) << "comes back unchanged: " << xml;
        std::string_view root;
        EXPECT_FALSE(brisel::CanonicalXmlRoot(xml, root)) << xml;
    }
}

// Messages with characters put in, taken out or replaced at random: whatever
// the check takes, parsing and writing give back byte for byte, with the same
// root name.
TEST(CanonicalXml, WhatItTakesComesBackUnchangedFromParsingAndWriting)
{
    const std::vector<std::string> pieces = {" ", "&", "<", ">", "\"", "'", "/", "=", "\r", "\n", "\t", "a", "-", ":",
                                             "!", "?", "\xC3\xA9", "\xC3", "\xE5\x91", "]]>", "<b/>", "</a>", "&amp;",
                                             "<a>", "x=\"1\"", std::string(1, '\0'), "\x7F"};
    std::mt19937 random(20261214);
    size_t taken = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string xml = kCanonical[random() % kCanonical.size()];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            const size_t at = random() % (xml.size() + 1);
            const std::string& piece = pieces[random() % pieces.size()];
            switch (random() % 3) {
            case 0:
                xml.insert(at, piece);
                break;
            case 1:
                if (at < xml.size())
                    xml.erase(at, 1);
                break;
            default:
                if (at < xml.size())
                    xml.replace(at, 1, piece);
                break;
            }
        }
        std::string_view root;
        if (!brisel::CanonicalXmlRoot(xml, root))
            continue;
        ++taken;
        std::string name;
        ASSERT_EQ(rewritten(xml, name), xml);
        ASSERT_EQ(root, name) << xml;
    }
    EXPECT_GT(taken, 0u);
}
