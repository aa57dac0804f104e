// Toasts over the built skin and a dialog manager: the rise, hold and fall
// of one toast, stacking in slots, two toasts of one key, the text click and
// the close button, and requests that get no window.
#include "mainwnd_fixture.h"

#include "mainwnd/toasts.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "testsupport/client_log_capture.h"

#include <QPainter>
#include <QPointer>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace mwtest;
using namespace mainwnd;

namespace {

constexpr int kRight = 1366;
constexpr int kBottom = 728;

class ToastTest : public SkinFolderTest {
protected:
    void SetUp() override
    {
        SkinFolderTest::SetUp();
        manager.SetWindowClass(DLG_POPWND, [this]() -> COvikIMDialogBase* {
            auto* toast = new CPopWindow();
            toast->SetWorkArea(kRight, kBottom);
            made.push_back(toast);
            return toast;
        });
        SetAppDialogManager(&manager);
    }
    void TearDown() override
    {
        manager.DestroyAll();
        SetAppDialogManager(nullptr);
        Pump();
        SkinFolderTest::TearDown();
    }
    // A request whose click is recorded and whose end is seen.
    PopWndParam* Request(const std::wstring& text)
    {
        auto alive = std::make_shared<int>(0);
        tokens.push_back(alive);
        return new PopWndParam(text, [this, alive](const wchar_t* key) { clicks.push_back(key); });
    }
    CPopWindow* Toast(size_t i) { return i < made.size() ? dynamic_cast<CPopWindow*>(made[i].data()) : nullptr; }
    static void Ticks(CPopWindow* toast, int count)
    {
        for (int i = 0; i < count; ++i)
            toast->OnTick();
    }

    CManagerDialog manager;
    CPopWndMgr toasts;
    std::vector<QPointer<QWidget>> made;
    std::vector<std::weak_ptr<int>> tokens;
    std::vector<std::wstring> clicks;
};

TEST_F(ToastTest, OneToastRisesHoldsSinksAndGoes)
{
    // The debug trail of the toast's end goes to the client log.
    testsupport::ClientLogCapture log("toast_trail", 3);
    ASSERT_TRUE(log.Open());

    toasts.Show(L"bob", Request(L"阿明 上线了"));
    ASSERT_EQ(made.size(), 1u);
    CPopWindow* toast = Toast(0);
    ASSERT_TRUE(toast);
    EXPECT_TRUE(toast->Started());
    EXPECT_EQ(toast->Slot(), 0);
    EXPECT_EQ(toast->FrontEnd()->Element(L"Sta_TipContent")->GetText(), L"阿明 上线了");
    EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(toast->windowFlags() & Qt::WindowStaysOnTopHint);
    Ticks(toast, 28);
    EXPECT_EQ(toast->Height(), 112);
    toast->OnTick();
    EXPECT_EQ(toast->geometry(), QRect(kRight - 201, kBottom - 116 + 5, 201, 116)) << "full height on tick 29";
    Ticks(toast, 149);
    EXPECT_EQ(toast->Height(), 116) << "held through tick 178";
    toast->OnTick();
    EXPECT_EQ(toast->Height(), 112) << "shrinking from tick 179";
    Ticks(toast, 27);
    ASSERT_TRUE(made[0]) << "still there on tick 206";
    EXPECT_EQ(toast->Height(), 4);
    toast->OnTick();
    EXPECT_FALSE(made[0]) << "finished on tick 207";
    EXPECT_EQ(ToastSlotTable().Count(), 0);
    EXPECT_TRUE(tokens[0].expired()) << "the request goes with its toast";
    EXPECT_EQ(manager.GetCount(DLG_POPWND), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("CPopWindow::Release"), std::string::npos) << text;
    EXPECT_NE(text.find("~PopWndParam"), std::string::npos) << text;
}

TEST_F(ToastTest, ThreeStackInSlotsAndAFreedSlotIsTakenAgain)
{
    // The texts of friends signing in, as the main window writes them.
    toasts.Show(L"bob", Request(L"阿明\n<bob>\n刚登录。"));
    toasts.Show(L"carol", Request(L"Carol\n<carol>\n刚登录。"));
    toasts.Show(L"dave", Request(L"Dave\n<dave>\n刚登录。"));
    ASSERT_EQ(made.size(), 3u);
    QImage corner(260, 400, QImage::Format_ARGB32);
    corner.fill(QColor(58, 110, 165));
    QPainter painter(&corner);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Toast(i)->Slot(), int(i));
        Ticks(Toast(i), 29);
        EXPECT_EQ(Toast(i)->geometry().top(), kBottom - int(i) * 116 - 116 + 5);
        // The screen's corner as the three stand in it.
        const QRect at = Toast(i)->geometry().translated(-(kRight - 260), -(kBottom - 400));
        painter.drawPixmap(at.topLeft(), Toast(i)->grab());
    }
    painter.end();
    const QString folder = testsupport::ArtefactDir() + "/mainwnd";
    QDir().mkpath(folder);
    EXPECT_TRUE(corner.save(folder + "/three_toasts.png"));

    // The close button ends the first at once; the next toast takes slot 0.
    ClickElement(*Toast(0)->FrontEnd(), L"PopBtnClose");
    Pump();
    EXPECT_FALSE(made[0]);
    EXPECT_TRUE(tokens[0].expired());
    toasts.Show(L"erin", Request(L"Erin 上线了"));
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(Toast(3)->Slot(), 0);
    EXPECT_EQ(Toast(1)->Slot(), 1);
}

TEST_F(ToastTest, TwoRequestsForOneKeyGiveTwoToastsThatEachFinishAlone)
{
    toasts.Show(L"bob", Request(L"first"));
    toasts.Show(L"bob", Request(L"second"));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(Toast(0)->Slot(), 0);
    EXPECT_EQ(Toast(1)->Slot(), 1);
    Ticks(Toast(1), 10);
    // The first one's end takes the first one only and frees its own slot.
    Ticks(Toast(0), 207);
    EXPECT_FALSE(made[0]);
    ASSERT_TRUE(made[1]);
    EXPECT_EQ(Toast(1)->Slot(), 1);
    EXPECT_FALSE(ToastSlotTable().Taken(0));
    EXPECT_TRUE(ToastSlotTable().Taken(1));
    EXPECT_TRUE(tokens[0].expired());
    EXPECT_FALSE(tokens[1].expired());
    Ticks(Toast(1), 197);
    EXPECT_FALSE(made[1]);
    EXPECT_EQ(ToastSlotTable().Count(), 0);
}

TEST_F(ToastTest, ClickingTheTextCallsBackAndLeavesTheToastEvenWithoutACallback)
{
    toasts.Show(L"carol", Request(L"Carol 上线了"));
    toasts.Show(L"dave", new PopWndParam(L"Dave 上线了", {}));
    ASSERT_EQ(made.size(), 2u);
    Ticks(Toast(0), 29);
    Ticks(Toast(1), 29);
    ClickElement(*Toast(0)->FrontEnd(), L"Sta_TipContent");
    Pump();
    EXPECT_EQ(clicks, std::vector<std::wstring>{L"carol"});
    ASSERT_TRUE(made[0]) << "the toast keeps running";
    ClickElement(*Toast(1)->FrontEnd(), L"Sta_TipContent");
    Pump();
    EXPECT_TRUE(made[1]) << "an empty callback does nothing";
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(ToastTest, ARequestWithoutASlotGetsNoToastAndTakesNoOtherDown)
{
    for (int i = 0; i < kToastSlots; ++i)
        toasts.Show(std::to_wstring(i).c_str(), Request(L"x"));
    ASSERT_EQ(manager.GetCount(DLG_POPWND), kToastSlots);
    toasts.Show(L"0", Request(L"seventh"));
    EXPECT_TRUE(tokens.back().expired()) << "the request is freed";
    EXPECT_EQ(manager.GetCount(DLG_POPWND), kToastSlots) << "no toast below the screen";
    for (int i = 0; i < kToastSlots; ++i)
        EXPECT_TRUE(made[size_t(i)]) << i;
    EXPECT_EQ(ToastSlotTable().Count(), kToastSlots);
    // Without a dialog manager a request is freed.
    SetAppDialogManager(nullptr);
    toasts.Show(L"bob", Request(L"none"));
    EXPECT_TRUE(tokens.back().expired());
}

} // namespace
