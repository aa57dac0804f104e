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

} // namespace
