// The mail address list rule, as one table of accepted and refused texts.
#include "cards/mail_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const wchar_t* text;
    bool valid;
};

TEST(CheckEmailValid, AcceptsAndRefusesAddressLists)
{
    const Case cases[] = {
        {L"a@b.com", true},
        {L"a@b.com;c@d.org", true},      // two complete addresses
        {L"a@b.com,c@d.org", true},
        {L"a@b.com;word", false},        // next word has no "."
        {L"word.com", true},             // "." without "@" is enough
        {L"name@domain", false},         // no "." at all
        {L"@b.com", false},              // begins with "@"
        {L".a@b.com", false},            // begins with "."
        {L"a@.com", false},              // "@" directly before "."
        {L"a@b.", false},                // ends with the first "."
        {L"a..b@c", false},              // two dots in a row
        {L"a.@b.com", false},            // "." directly before "@"
        {L"a@b@c.com", false},           // two "@" before the first "."
        {L"a b@c.com", false},           // space inside the name part
        {L"a@b.com x", false},           // space inside after the "."
        {L"   a@b.com", true},           // leading spaces
        {L"a@b.com@x", true},            // "@" after the first "."
        {L"a@b.com;", true},             // trailing separator
        {L"a@b.com  ;", true},           // spaces before the trailing separator
        {L"a@b.com   ", true},           // trailing spaces
        {L"a@b.com ; word", false},      // spaces, ";" and a word without "."
        {L"a@b.com ; c@d.org", true},
        {L"a@b.com;  c@d.org", true},    // the next address may start with spaces
        {L"a\u00e9@b.com", false},       // non-ASCII in the name part
        {L"a@b.c\u4e2d", false},         // non-ASCII after the "."
        {L"a@b.\u4e2d", false},          // non-ASCII right after the "."
        {L"", false},                    // an empty list is never sent
        {L"    ", false},                // spaces only
        {L"a;b@c.com", true},            // a separator before the "." is skipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckEmailValid(c.text), c.valid) << "case "
                                                    << (&c - cases);
}

TEST(CheckEmailValid, TextEndsAtNul)
{
    const std::wstring text(L"a@b.com\0garbage x", 17);
    EXPECT_TRUE(CheckEmailValid(text));
    const std::wstring cut(L"a@b\0.com", 8);
    EXPECT_FALSE(CheckEmailValid(cut));
}

} // namespace
