// The personal-space page's layout rules; see sns_layout.h.
#include "cards/sns_layout.h"

#include <algorithm>
#include <cwctype>

namespace {

std::wstring WithoutLineBreaks(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text)
        if (c != L'\r' && c != L'\n')
            out += c;
    return out;
}

// The first `keep` characters and "..." when the text is longer than `limit`.
std::wstring Cut(const std::wstring& text, size_t limit, size_t keep)
{
    // With limit 15 and keep 12, a 16-character title becomes 12 characters plus the dots, 15 in
    // all; with both at 50, a cut preview is 53 long.
    return text.size() > limit ? text.substr(0, keep) + L"..." : text;
}

} // namespace

SnsPageLayout LayOutSpace(const SnsInfoRecord& info)
{
    SnsPageLayout layout;
    const bool hasPhoto = info.hasPhoto && !info.photoLinks.empty();
    // Stays 0 without a blog, so a single row of photos then starts at top 2.
    int h = 0;
    if (info.hasBlog) {
        layout.hasBlog = true;
        layout.title = Cut(WithoutLineBreaks(info.blogSubject), 15, 12) + L"\r\n";
        const std::wstring pre = WithoutLineBreaks(info.blogPreface);
        layout.preview = hasPhoto ? Cut(pre, 50, 50) : Cut(pre, 100, 100);
        h = hasPhoto ? 64 : 112;
        layout.blogUrl = info.blogLink;
        layout.textRect = {2, 0, 222, h + 2};
    }
    if (!hasPhoto)
        return layout;
    // A photo needs both a link and an image, so the shorter list sets the count; it can be 0 even
    // when hasPhoto is true.
    int n = static_cast<int>(std::min(info.photoLinks.size(), info.photoImages.size()));
    if (n > 4)
        n = info.hasBlog ? 4 : std::min(n, 8);
    layout.photoCount = n;
    for (int i = 0; i < n; ++i) {
        const int column = i % 4;
        // Two rows occur only without a blog, so their fixed tops cannot meet the text. For n = 6,
        // photo 5 is in column 1: left 60, top 54. Beside a blog the one row starts at 66, where
        // the text ends.
        const int top = n >= 5 ? (i < 4 ? 2 : 54) : h + 2;
        layout.photoRects.push_back({5 + 55 * column, top, 50, 50});
    }
    return layout;
}

bool IsBrowsableAddress(std::wstring_view address)
{
    auto startsWith = [&](std::wstring_view scheme) {
        // Also keeps the loop below within the address.
        if (address.size() <= scheme.size())
            return false;
        // Only the address is lowered, so `scheme` must be passed in lower case.
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::towlower(static_cast<wint_t>(address[i])) != static_cast<wint_t>(scheme[i]))
                return false;
        return true;
    };
    std::wstring_view rest;
    if (startsWith(L"http://"))
        rest = address.substr(7);
    else if (startsWith(L"https://"))
        rest = address.substr(8);
    else
        return false;
    // A host must follow, and no control character or space may appear.
    if (rest.empty() || rest.front() == L'/')
        return false;
    return std::none_of(address.begin(), address.end(), [](wchar_t c) { return c <= L' ' || c == 0x7f; });
}
