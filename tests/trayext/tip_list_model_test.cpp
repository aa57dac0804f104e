/*
 * Drives a TipListModel over a TipAppCore whose icons, tray and clock are fakes and whose link
 * ends in a socket read by the test. Tips go straight into the core's store, and Refill turns them
 * into rows. Row and link actions then run back through the core, so their effect is checked in
 * the store, in the tray's flicker and in the frames arriving at far. The tests read the first
 * frame at far as the answer to their action, so the link may send nothing on connecting.
 */
#include "fakes.h"
#include "tip_list_model.h"
#include "trayext_support.h"

#include "common/codec.h"
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace trayexttest;

namespace {

// A core whose link talks to a stand-in relay that records what is sent.
class TipList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last argument, false, leaves out the flicker thread, so nothing steps the tray
        // behind the test's back.
        core = std::make_unique<TipAppCore>(
            slot, icons, std::make_unique<CTrayIcon>(std::make_unique<FakeBackend>(record), 1, 2, false, L"t", clock, false),
            1);
        // Port 0 lets the system pick a free port. The listener must exist before the link starts,
        // because the link connects to it.
        listener = platform::ListenTcp("127.0.0.1", 0);
        auto link = std::make_unique<RelayLink>(L"a", L"p", L"127.0.0.1", platform::LocalPort(listener.get()));
        ASSERT_TRUE(link->Start());
        slot.Replace(std::move(link));
        // accept blocks until the link's connection is there; from then on far holds its other
        // end.
        far = FrameClient(platform::UniqueFd(::accept(listener.get(), nullptr, nullptr)));
        model = std::make_unique<TipListModel>(*core);
    }
    void TearDown() override
    {
        // The model refers to the core, so it goes first. The alive check comes after the core is
        // gone, when its store can hold no icon any more.
        model.reset();
        slot.Reset();
        core.reset();
        EXPECT_TRUE(icons.alive.empty()) << "every row icon and tip icon is freed";
    }
    // Numbering starts at 0 on each call, so a second call without emptying the store replaces the
    // same keys instead of adding tips.
    void add(int n)
    {
        for (int i = 0; i < n; ++i) {
            TipRecord r;
            r.clientType = L"im";
            r.key = L"im" + std::to_wstring(i);
            r.tipstr = L"tip " + std::to_wstring(i);
            r.iconType = L"icon";
            // Odd tips carry handle 7, which the store copies; even ones carry 0, which means no
            // icon. Both kinds of row therefore occur in a list.
            r.iconInfo = i % 2 ? L"7" : L"0";
            r.retXml = Base64EncodeString(platform::ToUtf16LE(L"<translate_im><jid>" + std::to_wstring(i) + L"</jid></translate_im>"));
            core->Store().Add(r);
        }
        // The records bypassed the core's message handling, so the tray learns of them through
        // this call.
        core->RefreshTray();
    }

    FakeIcons icons;
    TrayRecord record;
    platform::ManualClock clock;
    RelayLinkSlot slot;
    std::unique_ptr<TipAppCore> core;
    platform::UniqueFd listener;
    FrameClient far;
    std::unique_ptr<TipListModel> model;
};

// Refill returns 0 with no tip pending and 1 once there are rows. Of 7 tips im0 to im4 are listed;
// im5 and im6 wait in the store.
TEST_F(TipList, SevenTipsShowTheFiveOldestIn168Pixels)
{
    EXPECT_EQ(model->Refill(), 0) << "nothing pending";
    add(7);
    ASSERT_EQ(model->Refill(), 1);
    ASSERT_EQ(model->Rows().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(model->Rows()[i].key, L"im" + std::to_wstring(i));
        EXPECT_NE(model->Rows()[i].icon, 0) << "a tip without icon shows the normal icon";
    }
    EXPECT_EQ(model->WindowHeight(), 5 * 24 + 48);
    EXPECT_EQ(model->WindowHeight(), 168);
    // Refilling frees the old rows' icon copies.
    const size_t alive = icons.alive.size();
    ASSERT_EQ(model->Refill(), 1);
    EXPECT_EQ(icons.alive.size(), alive);
}

// Place gets the screen's height but not its width. A work area ending at 1040 of 1080 means a
// taskbar at the bottom, and a moved top or left edge names those sides; the right side is what
// remains. Centring on x 1000 with width 200 gives 900 to 1100. On the right, centring on y 1075
// would end at 1159, so the window is pushed up to 912 to 1080.
TEST_F(TipList, PlacementBesideTheTaskbar)
{
    struct Row {
        const char* what;
        TipRect work;
        int screenHeight, x, y;
        TipRect expect;
    } rows[] = {
        {"bottom, anchor near the right edge: right edge on the work area's", {0, 0, 1920, 1040}, 1080, 1910, 1060,
         {1720, 872, 1920, 1040}},
        {"bottom, anchor mid-screen: centred on it", {0, 0, 1920, 1040}, 1080, 1000, 1060, {900, 872, 1100, 1040}},
        {"top", {0, 40, 1920, 1080}, 1080, 1000, 20, {900, 40, 1100, 208}},
        {"left", {60, 0, 1920, 1080}, 1080, 30, 500, {60, 416, 260, 584}},
        {"right (no edge moved: the taskbar is taken to be on the right)", {0, 0, 1860, 1080}, 1080, 1890, 1075,
         {1660, 912, 1860, 1080}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TipListModel::Place(row.work, row.screenHeight, row.x, row.y, 200, 168), row.expect) << row.what;
}

TEST_F(TipList, CloseMarkRemovesOnlyItsTipAndSendsNothing)
{
    add(3);
    model->Refill();
    // The result tells whether the list became empty. Later rows move up, so im2 is row 1 from
    // here on.
    EXPECT_FALSE(model->RemoveRow(1));
    EXPECT_EQ(core->Store().Keys(), (std::vector<std::wstring>{L"im0", L"im2"}));
    EXPECT_EQ(model->Rows().size(), 2u);
    EXPECT_TRUE(core->Tray()->IsFlicking());
    // Success means waiting out the whole timeout, hence the short one.
    EXPECT_FALSE(far.next(std::chrono::milliseconds(100))) << "no return text for a closed tip";
    EXPECT_FALSE(model->RemoveRow(0));
    EXPECT_TRUE(model->RemoveRow(0)) << "the last row: the window hides";
    EXPECT_FALSE(core->Tray()->IsFlicking());
}

TEST_F(TipList, OpeningARowSendsItsReturnTextThenRemovesIt)
{
    add(2);
    model->Refill();
    EXPECT_FALSE(model->OpenRow(1));
    auto sent = far.next();
    ASSERT_TRUE(sent);
    // The stored text was base64 over UTF-16LE; what goes out is the decoded text inside the
    // translate envelope.
    EXPECT_EQ(*sent, "<services method=\"translate\"><body><![CDATA[<translate_im><jid>1</jid></translate_im>]]></body></services>");
    EXPECT_EQ(core->Store().Keys(), (std::vector<std::wstring>{L"im0"}));
}

TEST_F(TipList, LinksAnswerEmptyTheStoreAndStopTheFlicker)
{
    // Both passes share one link. Had the first pass sent a frame per tip, the second would read a
    // leftover one instead of its cancel.
    for (bool show : {true, false}) {
        add(3);
        model->Refill();
        ASSERT_TRUE(core->Tray()->IsFlicking());
        show ? model->ShowAll() : model->IgnoreAll();
        auto sent = far.next();
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, std::string("<services method=\"translate\"><body><![CDATA[<tipall method=\"") +
                             (show ? "show" : "cancel") + "\" />]]></body></services>");
        EXPECT_EQ(core->Store().Size(), 0u);
        EXPECT_TRUE(model->Rows().empty());
        EXPECT_FALSE(core->Tray()->IsFlicking());
    }
}

TEST_F(TipList, DoubleClickOpensTheOldest)
{
    add(2);
    // Called on the core without a Refill: the oldest tip comes from the store, not from the rows.
    core->OpenOldest();
    auto sent = far.next();
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->find("<jid>0</jid>"), std::string::npos);
    EXPECT_EQ(core->Store().Keys(), (std::vector<std::wstring>{L"im1"}));
}

} // namespace
