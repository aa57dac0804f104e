// Wide text of the history store as Qt text.
#pragma once

#include <QString>

#include <string>

namespace ledra_text {

inline QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

} // namespace ledra_text
