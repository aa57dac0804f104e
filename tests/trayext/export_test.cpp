// The library as the client links it: only the exported names.
#include "trayext_support.h"

#include "trayext/varn.h"

using namespace trayexttest;

namespace {

class Exported : public RelayFixture {};

TEST_F(Exported, TheClientsSequenceOfCalls)
{
    CVarn varn;
    CVARNTipApp* app = varn.CreateTipApp(0, 1, 2, false, 0x0400 + 100, L"OvikIM");
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->AddToSockApp());
    ASSERT_TRUE(varn.Init(L"u", L"p", L"127.0.0.1", port));
    ASSERT_TRUE(varn.StartNet());
    EXPECT_TRUE(app->AddToSockApp());
    EXPECT_TRUE(varn.StartTipApp());
    app->StartFlick(3);
    EXPECT_TRUE(app->IsFlicking());
    app->StopFlick();
    EXPECT_FALSE(app->IsFlicking());
    if (varn.IsNetStart()) {
        varn.StopTipApp();
        EXPECT_TRUE(varn.StopNet());
    }
    EXPECT_FALSE(varn.IsNetStart());
}

} // namespace
