// Warnings of the settings files reach the user: a settings file that cannot
// be written shows a warning box (caption "OvikIM", warning icon, the file
// and the reason), on the UI thread also when the failure happens on
// another thread; without the hook nothing is shown.
#include "support.h"

#include "common/ini_helper.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "ui/ini_warning_box.h"
#include "utility/imset.h"

#include "testsupport/qt_app.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

QMessageBox* WarningBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

QString ScreenshotDir() { return testsupport::ArtefactDir(QStringLiteral("skin")); }

struct SeenBox {
    bool seen = false;
    QString name;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Reads the box's look, then closes it with a click on its button.
void ReadAndClick(QMessageBox* box, SeenBox& seen, const QString& screenshot = {})
{
    seen.seen = true;
    seen.name = box->objectName();
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    if (!screenshot.isEmpty())
        box->grab().save(ScreenshotDir() + "/" + screenshot);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
}

class IniWarningBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        m_dir = fs::temp_directory_path() / ("ovik-iniwarn-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_savedAppPath = platform::GetAppPath();
        // A program folder that does not exist cannot take imset.ini.
        platform::SetAppPath(platform::UTF82W((m_dir / "missing").string() + "/"));
    }
    void TearDown() override
    {
        platform::SetAppPath(m_savedAppPath);
        fs::remove_all(m_dir);
    }
    QString ExpectedPath() const { return QString::fromStdString((m_dir / "missing" / "imset.ini").string()); }

    fs::path m_dir;
    std::wstring m_savedAppPath;
};

TEST_F(IniWarningBoxTest, FailedSaveOnTheUiThreadShowsTheWarningBox)
{
    CIniWarningBoxes boxes;
    SeenBox seen;
    QTimer::singleShot(0, [&] {
        if (QMessageBox* box = WarningBox())
            ReadAndClick(box, seen, QStringLiteral("ini_warning_box.png"));
    });
    CIMSet set;
    set.imserver = L"im.example.org";
    // The box is modal: Save returns once it was clicked away.
    EXPECT_FALSE(set.Save());
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.name, QString::fromLatin1(kIniWarningBoxName));
    EXPECT_EQ(seen.caption, QStringLiteral("OvikIM"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_TRUE(seen.text.startsWith(ExpectedPath() + QStringLiteral(": "))) << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains(QString::fromUtf8(std::strerror(ENOENT)))) << seen.text.toStdString();
    EXPECT_EQ(WarningBox(), nullptr);
    EXPECT_EQ(set.imserver, L"im.example.org");
}

TEST_F(IniWarningBoxTest, FailedSaveOnAnotherThreadIsShownOnTheUiThread)
{
    CIniWarningBoxes boxes;
    bool saved = true;
    // As the configuration reply does on the session's parse thread.
    std::thread worker([&saved] {
        CIMSet set;
        set.imserver = L"x";
        saved = set.Save();
    });
    worker.join();
    EXPECT_FALSE(saved);
    // The box waits for the UI thread's event loop.
    SeenBox seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = WarningBox(); box && !seen.seen)
            ReadAndClick(box, seen);
    });
    poll.start(10);
    ASSERT_TRUE(PumpUntil([&] { return seen.seen; }));
    poll.stop();
    PumpEvents();
    EXPECT_EQ(seen.caption, QStringLiteral("OvikIM"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_TRUE(seen.text.startsWith(ExpectedPath())) << seen.text.toStdString();
    EXPECT_EQ(WarningBox(), nullptr);
}

TEST_F(IniWarningBoxTest, WithoutTheHookNothingIsShown)
{
    {
        CIniWarningBoxes boxes;
    }
    CIMSet set;
    EXPECT_FALSE(set.Save());   // only logged
    PumpEvents();
    EXPECT_EQ(WarningBox(), nullptr);
}

} // namespace
