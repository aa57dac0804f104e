/*
 * Turns dotted version text into four numbers and back. Parse cuts the text at the dots and gives
 * each piece to AtoiLike, which accepts loose input and never fails: "10b" reads as 10 and "b" as
 * 0.
 */
#include "updater/version_number.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace updater {

int32_t AtoiLike(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at 2147483648, one above INT_MAX, stops long input from overflowing and still
        // lets the negated value reach INT_MIN.
        if (value > int64_t(INT_MAX) + 1)
            value = int64_t(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

VersionNumber VersionNumber::Parse(const std::string& text)
{
    VersionNumber version;
    size_t start = 0;
    for (size_t index = 0; index < 4; ++index) {
        size_t dot = text.find('.', start);
        // Missing trailing parts keep their initial value, and text after a fourth dot is ignored.
        version.part[index] = AtoiLike(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return version;
}

std::string VersionNumber::ToText() const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
    return buffer;
}

} // namespace updater
