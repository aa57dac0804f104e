// Wide text of the client's model as Qt text.
#pragma once

#include <QString>

#include <string>

namespace main_text {

inline QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

} // namespace main_text
