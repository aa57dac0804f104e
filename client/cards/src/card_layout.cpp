// The contact card's header layout; see card_layout.h.
#include "cards/card_layout.h"

namespace {

// Works out where the contact card's page captions, clickable strips, separators and page areas
// stand, for the two-page and the three-page form. CardHeaderLayout describes the card for one
// open page: that page gets a plain caption, the others a strip with a chevron. CardHeaderAt tests
// a point against the strips of such a layout, so drawing and clicking agree only when both use a
// layout made from the same arguments.
constexpr const wchar_t* kLabels[3] = {L"我的名片", L"我的心情", L"我的空间"};

CardHeader Fixed(int page, int labelY)
{
    CardHeader h;
    h.page = page;
    // The page indexes the table unchecked, so it must be 0, 1 or 2.
    h.label = kLabels[page];
    h.labelY = labelY;
    return h;
}

CardHeader Clickable(int page, int stripTop, int labelY, CardChevron chevron, int chevronY, int width)
{
    CardHeader h = Fixed(page, labelY);
    // A strip is 19 high: one with top 211 ends at 230, between the separators at 210 and 231.
    h.strip = CardRect{1, stripTop, width - 1, stripTop + 19};
    h.chevron = chevron;
    h.chevronY = chevronY;
    return h;
}

} // namespace

CardPageRect CardPagePlace(bool threePage, int page)
{
    // Each result is x, y, width, height; page 0 here ends at 101 + 106 = 207, above the separator
    // at 210.
    if (threePage) {
        switch (page) {
        case 0: return {1, 101, 226, 106};
        case 1: return {1, 122, 226, 90};
        default: return {1, 140, 226, 120};
        }
    }
    return page == 0 ? CardPageRect{1, 101, 226, 105} : CardPageRect{1, 121, 226, 100};
}

CardLayout CardHeaderLayout(bool threePage, int openPage, int width)
{
    using C = CardChevron;
    CardLayout l;
    if (threePage) {
        l.bottomFillY = 254;
        switch (openPage) {
        case 0:
            l.headers = {Fixed(0, 84), Clickable(1, 211, 214, C::Up, 215, width), Clickable(2, 232, 235, C::Up, 236, width)};
            l.separators = {210, 231, 253};
            break;
        case 1:
            l.headers = {Clickable(0, 81, 84, C::Down, 82, width), Fixed(1, 105), Clickable(2, 233, 235, C::Up, 236, width)};
            l.separators = {101, 232, 253};
            break;
        default:
            l.headers = {Clickable(0, 81, 84, C::Down, 82, width), Clickable(1, 102, 105, C::Down, 103, width),
                         Fixed(2, 126)};
            l.separators = {101, 122, 253};
            break;
        }
        return l;
    }
    l.bottomFillY = 231;
    if (openPage == 0) {
        l.headers = {Fixed(0, 84), Clickable(1, 211, 214, C::Up, 215, width)};
        l.separators = {210, 230};
    } else {
        l.headers = {Clickable(0, 81, 84, C::Down, 85, width), Fixed(1, 104)};
        l.separators = {100, 230};
    }
    return l;
}

std::optional<int> CardHeaderAt(const CardLayout& layout, int x, int y)
{
    // The open page has no strip, so a click on its caption finds nothing.
    for (const CardHeader& h : layout.headers)
        if (!h.strip.Empty() && h.strip.Contains(x, y))
            return h.page;
    return std::nullopt;
}
