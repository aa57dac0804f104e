#include "utility/text_convert.h"

#include "platform/text.h"

#include <cstring>

std::wstring AnsiToWString(std::string_view text)
{
    if (corvan::IsValidUtf8(text))
        return corvan::UTF82W(text);
    std::string utf8;
    if (corvan::ConvertCharset(text, "GBK", "UTF-8", utf8))
        return corvan::UTF82W(utf8);
    // Neither: keep what can be read, mark the rest.
    return corvan::UTF82W(text);
}

std::string WStringToAnsi(std::wstring_view text) { return corvan::Wide2Ansi(text); }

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

std::string AnsiToUtf8String(std::string_view text) { return corvan::W2UTF8(corvan::Ansi2Wide(text)); }

std::string WStringToUtf8(std::wstring_view text) { return corvan::W2UTF8(text); }

std::wstring Utf8ToWString(std::string_view text) { return corvan::UTF82W(text); }
