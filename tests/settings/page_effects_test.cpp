// What two settings pages change outside themselves: the personal page's
// default picture comes from the program's shipped pictures, and the hot-key
// page's send key reaches the send buttons' tooltips at once.
#include "settings/setting_dialog.h"
#include "settings/setting_page_widgets.h"

#include "controls/buttons.h"
#include "controls/vis_button.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include "testsupport/event_loop.h"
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

// The own avatar, of any size, is decoded elsewhere: the page shows the
// default picture until it has arrived, then the avatar, and decodes
// nothing on the window's thread.
TEST_F(PageEffectsTest, PersonalPageShowsAHugeOwnAvatarOnceDecodedElsewhere)
{
    const QColor green(0, 160, 60);
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(green);
    user.avatarId = L"own-huge-avatar";
    const QString file = QString::fromStdWString(platform::GetAvatarDir() + user.avatarId);
    std::filesystem::create_directories(platform::W2UTF8(platform::GetAvatarDir()));
    ASSERT_TRUE(huge.save(file, "PNG"));
    huge = QImage();
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    auto page = Make<CPersonalInfoDlg>();
    const auto centre = [&] {
        const QImage& shown = page->avatar->Image();
        return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };
    EXPECT_NE(centre(), green) << "the default picture while it is decoded";
    ASSERT_TRUE(testsupport::PumpUntil([&] { return centre() == green; })) << "the avatar once it has arrived";
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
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
