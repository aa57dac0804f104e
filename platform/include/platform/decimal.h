// Reading the number at the start of a text as the C library's strtol reads
// a decimal value, without its errno and end-pointer dance.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// The decimal value at the start of `text`: leading white space (isspace,
// iswspace for wide text), an optional sign, then the digits up to the first
// other character (" 8000", "+8000" and "8000x" are all 8000). Text with no
// digit there ("", "x1", "- 5") gives nullopt; a value beyond long long stays
// at its limit. Each caller applies its own range and its own value for "no
// digits".
std::optional<long long> LeadingDecimal(std::string_view text);
std::optional<long long> LeadingDecimal(std::wstring_view text);

} // namespace platform
