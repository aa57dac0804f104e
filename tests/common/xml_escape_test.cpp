#include "common/xml_document.h"

#include <gtest/gtest.h>

TEST(XmlEscape, ValuesCannotAddMarkup)
{
    EXPECT_EQ(XmlEscape(L"a&b<c>d\"e'f"), L"a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(XmlEscape(L"中文"), L"中文");
    // Escaped into an attribute, a hostile value stays one attribute value.
    CXmlDocument doc{std::wstring(L"<iq to=\"") + XmlEscape(L"x\" evil=\"1") + L"\"/>"};
    doc.Load();
    std::wstring to, evil;
    ASSERT_EQ(doc.GetRootNodeAttribute(L"to", to), 0);
    EXPECT_EQ(to, L"x\" evil=\"1");
    doc.GetRootNodeAttribute(L"evil", evil);
    EXPECT_TRUE(evil.empty());
}
