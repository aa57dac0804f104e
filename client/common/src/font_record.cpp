#include "common/font_record.h"

#include <algorithm>

void FontRecord::SetFaceName(std::wstring_view name)
{
    // A peer may send any length; the field keeps what fits and stays
    // terminated, as every reader of the record expects.
    const size_t count = std::min(name.size(), kFaceNameSize - 1);
    faceName.fill(L'\0');
    std::copy_n(name.begin(), count, faceName.begin());
}

std::wstring FontRecord::FaceName() const
{
    const auto end = std::find(faceName.begin(), faceName.end(), L'\0');
    return std::wstring(faceName.begin(), end);
}
