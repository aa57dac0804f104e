// Bodies of chats as people write them, of any size, for the tests and
// benchmarks of the history store.
#pragma once

#include "platform/text.h"

#include <cstddef>
#include <string>

namespace testsupport {

// A body of about `bytes` bytes (UTF-8) of mixed Chinese and English text,
// `marker` at its end.
inline std::wstring MixedTextBody(size_t bytes, const std::wstring& marker)
{
    std::wstring body = L"<body>";
    const std::wstring line = L"下午三点开会，请带上季度报告。meeting notes ";
    const size_t lineBytes = platform::W2UTF8(line).size();
    for (size_t at = 0; at < bytes; at += lineBytes)
        body += line;
    return body + marker + L"</body>";
}

} // namespace testsupport
