// Conversions between wide text, narrow ("ANSI") text and UTF-8. Narrow text
// is UTF-8 on this platform; narrow text that is not valid UTF-8 is taken as
// GBK (code page 936), the Chinese code page.
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Narrow text to wide: UTF-8 when it is valid UTF-8, else GBK. (A few short
// GBK texts are also valid UTF-8; those are read as UTF-8.) Bytes that fit
// neither become U+FFFD.
std::wstring AnsiToWString(std::string_view text);
// Wide text to the system's narrow text (UTF-8).
std::string WStringToAnsi(std::wstring_view text);
// The system's narrow text to UTF-8 into `buffer` of `capacity` bytes, with a
// terminating zero. With a null buffer: the size needed, terminator included.
// Else the bytes written, terminator included, or 0 (nothing written) when
// the buffer is too small: the size is passed so that a short buffer is
// never written past.
size_t AnsiToUtf8Bytes(std::string_view text, char* buffer, size_t capacity);
std::string AnsiToUtf8String(std::string_view text);
std::string WStringToUtf8(std::wstring_view text);
std::wstring Utf8ToWString(std::string_view text);
