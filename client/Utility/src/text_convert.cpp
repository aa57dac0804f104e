#include "utility/text_convert.h"

#include "platform/text.h"

#include <cstring>

// Narrow text on this platform is UTF-8; text that is not (written by a
// Chinese Windows code page, code page 936) is read as GBK.
std::wstring AnsiToWString(std::string_view text)
{
    if (platform::IsValidUtf8(text))
        return platform::UTF82W(text);
    std::string utf8;
    if (platform::ConvertCharset(text, "GBK", "UTF-8", utf8))
        return platform::UTF82W(utf8);
    // Neither: keep what can be read, mark the rest.
    return platform::UTF82W(text);
}

std::string WStringToAnsi(std::wstring_view text) { return platform::Wide2Ansi(text); }

size_t AnsiToUtf8Bytes(std::string_view text, char* buffer, size_t capacity)
{
    const std::string utf8 = AnsiToUtf8String(text);
    const size_t needed = utf8.size() + 1;
    if (!buffer)
        return needed;
    if (capacity < needed)
        return 0;
    std::memcpy(buffer, utf8.c_str(), needed);
    return needed;
}

std::string AnsiToUtf8String(std::string_view text) { return platform::W2UTF8(platform::Ansi2Wide(text)); }

std::string WStringToUtf8(std::wstring_view text) { return platform::W2UTF8(text); }

std::wstring Utf8ToWString(std::string_view text) { return platform::UTF82W(text); }
