// A wide path as the bytes the file system takes (UTF-8).
#pragma once

#include "platform/text.h"

#include <string>

namespace richedit {

inline std::string PathBytes(const std::wstring& path) { return platform::W2UTF8(path); }

} // namespace richedit
