// What two settings pages change outside themselves: the personal page's
// default picture comes from the program's shipped pictures, and the hot-key
// page's send key reaches the send buttons' tooltips at once.
#include "settings/setting_dialog.h"
#include "settings/setting_page_widgets.h"

#include "controls/buttons.h"
#include "controls/vis_button.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include "testsupport/fixtures.h"
#include "testsupport/qt_app.h"

#include <QCoreApplication>
#include <QImage>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A signed-in user whose program folder holds the built "res/" pictures.
class PageEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("settings_pages_tests");
        setenv("OVIK_HOME", (dir.path() / "home").c_str(), 1);
        const std::filesystem::path built = QCoreApplication::applicationDirPath().toStdString() + "/res";
        std::filesystem::create_directories(dir.path() / "res");
        for (const char* name : {"135.png", "136.png"})
            std::filesystem::copy_file(built / name, dir.path() / "res" / name);
        platform::SetAppPath(platform::UTF82W(dir.str()));
        user.account = L"me";
        session.userSet = &user;
        session.presenceState = [] { return 1; };
        services = std::make_shared<SettingsPageServices>();
    }
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    template <class Page>
    std::unique_ptr<Page> Make()
    {
        auto page = std::make_unique<Page>(session, services, nullptr);
        page->resize(SettingsPageRect().size());
        page->show();
        return page;
    }

    testsupport::TempDir dir;
    CUserSet user;
    SettingsSession session;
    std::shared_ptr<SettingsPageServices> services;
};

TEST_F(PageEffectsTest, PersonalPageShowsTheShippedDefaultPictureForTheGender)
{
    struct Row {
        const wchar_t* gender;
        const char* file;
    };
    for (const Row& row : {Row{L"", "135.png"}, Row{L"M", "135.png"}, Row{L"F", "136.png"}}) {
        SCOPED_TRACE(row.file);
        user.gender = row.gender;
        user.avatarId.clear();
        auto page = Make<CPersonalInfoDlg>();
        const QImage shipped(QString::fromStdString((dir.path() / "res" / row.file).string()));
        ASSERT_FALSE(shipped.isNull());
        EXPECT_EQ(page->avatar->Image().convertToFormat(QImage::Format_ARGB32),
                  shipped.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST_F(PageEffectsTest, SavedSendKeyChangesTheSendButtonsTooltip)
{
    CVisButton send;
    send.CreateToolTip(QStringLiteral("发送"));
    user.bCtrlEnter = false;
    auto page = Make<CHotKeyDlg>();
    for (bool ctrlEnter : {true, false}) {
        QTest::mouseClick(ctrlEnter ? page->ctrlEnter : page->enter, Qt::LeftButton, {}, QPoint(8, 8));
        ASSERT_EQ(page->Save(), 0);
        // Any event to the button brings the wording of the saved key.
        QEvent poke(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&send, &poke);
        EXPECT_EQ(send.toolTip(), SendKeyToolTipText(ctrlEnter ? 1 : 0));
        EXPECT_EQ(user.bCtrlEnter, ctrlEnter);
    }
}

} // namespace
