/*
 * Exercises TipStore alone, with FakeIcons counting the icons that are alive. The store keeps tips
 * in order of arrival under their key and works out an icon for each. Copies and loaded bitmaps
 * belong to the store and die with their tip, while registered defaults stay the caller's.
 */
#include "fakes.h"
#include "tip_store.h"

#include <gtest/gtest.h>

using namespace trayexttest;

namespace {

// An empty text is replaced by the id, so records stay distinguishable. The key gets the im
// prefix, so id a is found as ima.
TipRecord Tip(const std::wstring& id, const std::wstring& iconType = L"", const std::wstring& iconInfo = L"",
              const std::wstring& defaultIcon = L"", const std::wstring& text = L"")
{
    TipRecord r;
    r.clientType = L"im";
    r.key = L"im" + id;
    r.iconType = iconType;
    r.iconInfo = iconInfo;
    r.defaultIcon = defaultIcon;
    r.tipstr = text.empty() ? id : text;
    return r;
}

// Adding a, b and a again leaves b, a: the replaced tip counts as new, so b becomes the oldest.
// Removing an unknown key changes nothing.
TEST(TipStore, SameKeyReplacesAndMovesToTheEnd)
{
    FakeIcons icons;
    TipStore store(icons);
    store.Add(Tip(L"a"));
    store.Add(Tip(L"b"));
    store.Add(Tip(L"a", L"", L"", L"", L"again"));
    EXPECT_EQ(store.Keys(), (std::vector<std::wstring>{L"imb", L"ima"}));
    EXPECT_EQ(store.Oldest(), L"imb");
    EXPECT_EQ(store.RecordOf(L"ima")->tipstr, L"again");
    store.Remove(L"imb");
    store.Remove(L"imnone");
    EXPECT_EQ(store.Keys(), (std::vector<std::wstring>{L"ima"}));
    EXPECT_FALSE(store.RecordOf(L"imb"));
}

// The type decides whether the default is used. An icon tip with handle 0 or an unknown handle
// ends up without an icon even though dflt is registered, whereas a bitmap that fails to load
// falls back to it.
TEST(TipStore, IconOfATipByItsType)
{
    struct Row {
        const char* what;
        const wchar_t* type;
        const wchar_t* info;
        const wchar_t* def;
        bool expectOwnedCopy;
        IconHandle expectIcon; // when not a copy
    } rows[] = {
        {"icon handle: an owned copy", L"icon", L"7", L"", true, 0},
        {"icon handle 0: no icon and no default", L"icon", L"0", L"dflt", false, 0},
        {"unknown icon handle: no icon", L"icon", L"555", L"dflt", false, 0},
        {"bitmap file: an owned icon", L"bmpfile", L"good.bmp", L"dflt", true, 0},
        {"unloadable bitmap: the default icon", L"bmpfile", L"missing.bmp", L"dflt", false, 42},
        {"other type: the default icon", L"", L"", L"dflt", false, 42},
        {"unregistered default: no icon", L"x", L"", L"other", false, 0},
    };
    for (const Row& row : rows) {
        FakeIcons icons;
        {
            // The inner scope ends the store while icons still lives, so the checks after it see
            // what its destructor left behind.
            TipStore store(icons);
            EXPECT_TRUE(store.RegisterDefault(L"dflt", 42));
            store.Add(Tip(L"a", row.type, row.info, row.def));
            IconHandle icon = store.IconOf(L"ima");
            if (row.expectOwnedCopy) {
                EXPECT_TRUE(icons.alive.count(icon)) << row.what;
                store.Remove(L"ima");
                EXPECT_FALSE(icons.alive.count(icon)) << row.what << ": destroyed with its tip";
            } else {
                EXPECT_EQ(icon, row.expectIcon) << row.what;
                auto entry = store.TextAndIcon(L"ima");
                ASSERT_TRUE(entry) << row.what << ": a tip without icon still has its entry";
                EXPECT_EQ(entry->second, row.expectIcon);
            }
        }
        EXPECT_TRUE(icons.alive.empty()) << row.what << ": nothing owned outlives the store";
        // 42 was registered, not handed over: the store may give it out but must not destroy it.
        EXPECT_EQ(std::count(icons.destroyed.begin(), icons.destroyed.end(), 42), 0) << row.what;
    }
}

// The second registration under a taken name is refused and the first stays, which the 42 at the
// end confirms. Clear also frees the copy made for handle 7.
TEST(TipStore, ClearDropsTipsButKeepsTheRegisteredDefaults)
{
    FakeIcons icons;
    TipStore store(icons);
    EXPECT_TRUE(store.RegisterDefault(L"im_sysmsg", 42));
    EXPECT_FALSE(store.RegisterDefault(L"im_sysmsg", 43));
    store.Add(Tip(L"a", L"icon", L"7"));
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_TRUE(icons.alive.empty());
    // A tip after "ignore all" still finds the default icon.
    store.Add(Tip(L"b", L"", L"", L"im_sysmsg"));
    EXPECT_EQ(store.IconOf(L"imb"), 42);
}

} // namespace
