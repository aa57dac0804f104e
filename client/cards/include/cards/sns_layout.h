// What the card's personal-space page shows for a reply: the blog entry's
// title and preview in the text box, and where up to eight photo thumbnails
// stand. Plain functions, no widgets.
#pragma once

#include "message/records.h"

#include <string>
#include <string_view>
#include <vector>

struct SnsRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool operator==(const SnsRect&) const = default;
};

struct SnsPageLayout {
    bool hasBlog = false;
    std::wstring title;      // ends with "\r\n"
    std::wstring preview;
    std::wstring blogUrl;    // the blog address as the server sent it
    SnsRect textRect;        // (2, 0, 222, h + 2); empty without a blog
    int photoCount = 0;      // 0 to 8
    std::vector<SnsRect> photoRects;  // photoCount thumbnails, 50 x 50
};

// The page's text while no reply has been laid out.
inline constexpr wchar_t kSnsLoadingText[] = L"正在加载，请稍后";

// Lays out a parsed reply: the title cut to 12 characters and "..." when
// longer than 15, the preview to 50 (with photos) or 100 characters, at most
// 4 photos beside a blog and 8 in two rows without one.
SnsPageLayout LayOutSpace(const SnsInfoRecord& info);

// True for an http or https address with a host: the only addresses the
// page hands to the browser.
bool IsBrowsableAddress(std::wstring_view address);
