/*
 * Runs each text in a table through platform::LeadingDecimal as narrow and as wide characters and
 * expects the same result from both. Leading blanks and one sign are accepted, and reading stops
 * at the first non-digit. Text with no number at its start gives nullopt, which keeps it apart
 * from a real 0.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

TEST(LeadingDecimal, ReadsAsStrtolDoesWithNoDigitsApart)
{
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    struct Case {
        const char* text;
        std::optional<long long> value;
    };
    // 9223372036854775808 is one above kMax and is clamped to it, while its negative is exactly
    // kMin and fits.
    const Case cases[] = {
        {"8000", 8000},
        {" \t\n8000", 8000},
        {"+8000", 8000},
        {"-8000", -8000},
        {"8000x", 8000},
        {"0012", 12},
        {"-0", 0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"x1", std::nullopt},
        {"- 5", std::nullopt},
        {"+-5", std::nullopt},
        {"+", std::nullopt},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"99999999999999999999999", kMax},
        {"-9223372036854775808", kMin},
        {"-99999999999999999999999", kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::LeadingDecimal(std::string_view(c.text)), c.value) << "'" << c.text << "'";
        const std::string narrow(c.text);
        // Widening char by char is enough because every text in the table is ASCII.
        const std::wstring wide(narrow.begin(), narrow.end());
        EXPECT_EQ(platform::LeadingDecimal(std::wstring_view(wide)), c.value) << "wide '" << c.text << "'";
    }
    // A digit of another script is no decimal digit.
    EXPECT_EQ(platform::LeadingDecimal(std::wstring_view(L"\uFF18000")), std::nullopt);
    // The fullwidth zero ends the number, so this gives 80 and not 800.
    EXPECT_EQ(platform::LeadingDecimal(std::wstring_view(L"80\uFF10")), 80);
}

} // namespace
