// The history manager's start beside windows on top (a client's main window,
// a chat set above, another user's client): its main window stands where
// none covers it, and Qt's texts in its dialogs are the client's Chinese.
#include "ledra_app.h"
#include "ledra_support.h"
#include "main_window.h"

#include "testsupport/qt_app.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <memory>

namespace {

using namespace ledratest;

class LedraStartTest : public LedraFixture {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("ledra_tests");
        LedraFixture::SetUp();
    }
};

TEST_F(LedraStartTest, TheMainWindowStandsClearOfWindowsOnTopAndQtSpeaksChinese)
{
    const ledra::AppSetup setup;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A client's main window on top at the left, where the centred history
    // manager would reach; room is left beside it.
    QWidget client(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    client.setGeometry(area.left(), area.top(), area.width() / 8, area.height() / 2);
    client.show();
    QApplication::processEvents();

    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    ledra::ShowMainWindow(window);
    QApplication::processEvents();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.contains(frame));
    EXPECT_TRUE(!frame.intersects(client.frameGeometry()) || window.windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        << "at " << frame.x() << "," << frame.y() << " under the client at " << client.x() << "," << client.y();

    // The export's file dialog and every box: the client's translations.
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
}

// Once framed, a frame the real margins take off the available area is
// placed again from where it stands by the placer's rule: inside the area
// and clear of a window on top where there is room, not re-centred under it.
TEST_F(LedraStartTest, AFrameReachingOffTheAreaIsPlacedAgainClearOfWindowsOnTop)
{
    const ledra::AppSetup setup;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A window on top at the top of the area's middle, where the centred
    // history manager would reach.
    QWidget client(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    client.setGeometry(area.center().x() - 20, area.top(), 40, 40);
    client.show();
    QApplication::processEvents();

    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    ledra::ShowMainWindow(window);
    QApplication::processEvents();
    // Framed narrower than at first, at the area's left, its frame reaching
    // below the area's bottom.
    window.resize(area.width() / 2 - 60, area.height() - 100);
    window.move(area.left(), area.top() + 200);
    ASSERT_FALSE(area.contains(window.frameGeometry()));
    window.FitFramed();
    const QRect frame = window.frameGeometry();
    EXPECT_LT(frame.bottom(), area.top() + 200 + area.height() - 100 - 1) << "not brought back into the area";
    EXPECT_FALSE(frame.intersects(client.frameGeometry()))
        << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
        << " under the window on top at " << client.x() << "," << client.y();
}

} // namespace
