/*
 * Reads the whole number at the front of a narrow or wide text. Both overloads hand one template
 * their own test for white space; it skips blanks, takes one optional sign and gathers digits up
 * to the first other character. What follows is ignored, no digit gives nullopt, and a value out
 * of range stops at the nearest end of long long.
 */
#include "platform/decimal.h"

#include <cctype>
#include <cwctype>
#include <limits>

namespace platform {
namespace {

template <typename Char, typename IsSpace>
std::optional<long long> ReadLeadingDecimal(std::basic_string_view<Char> text, IsSpace isSpace)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-')))
        negative = text[i++] == Char('-');
    const auto digit = [&](size_t at) { return at < text.size() && text[at] >= Char('0') && text[at] <= Char('9'); };
    if (!digit(i))
        return std::nullopt;
    // The magnitude is gathered unsigned so that the lowest long long, one
    // further from 0 than the highest, is reached exactly.
    constexpr unsigned long long kHighest = std::numeric_limits<long long>::max();
    const unsigned long long limit = negative ? kHighest + 1 : kHighest;
    unsigned long long magnitude = 0;
    for (; digit(i); ++i) {
        const auto d = static_cast<unsigned long long>(text[i] - Char('0'));
        // Asks whether magnitude * 10 + d would pass the limit without computing it, which could
        // overflow. For limit 9223372036854775807 and d = 8 the bound is 922337203685477579, so
        // 922337203685477580 saturates; further digits then leave it at the limit.
        magnitude = magnitude > (limit - d) / 10 ? limit : magnitude * 10 + d;
    }
    if (!negative)
        return static_cast<long long>(magnitude);
    return magnitude > kHighest ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
}

} // namespace

std::optional<long long> LeadingDecimal(std::string_view text)
{
    // isspace is undefined for a negative char, which a byte above 127 can be, hence the cast.
    return ReadLeadingDecimal(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

std::optional<long long> LeadingDecimal(std::wstring_view text)
{
    return ReadLeadingDecimal(text, [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; });
}

} // namespace platform
