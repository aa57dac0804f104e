// The skin resources: the image-name tables, background names, and the
// images, bitmaps and icons taken from an opened skin.
#include "support.h"

#include "platform/folders.h"
#include "platform/zip.h"
#include "skinres/skin_res.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

std::string N(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

TEST(SkinResNames, ImageNamesInBothStyles)
{
    struct Row {
        int id;
        const char* style1;
        const char* style2;
    } rows[] = {
        {0, "_online.spp", "avadetailm.spp"},
        {1, "_online48female.spp", "avadetailf.spp"},
        {6, "PNGSMButton_offline.spp", "state_offline.spp"},
        {8, "PNGSMButton_busy.spp", "state_busy.spp"},
        {10, "PNGSMButton_leave.spp", "state_leave.spp"},
        {15, "MainPanel_Sysmsg.spp", "sysmsg.spp"},
        {22, "TrayIcon_unonline.spp", "tray_offline.spp"},
        {23, "", ""},                                   // the gap in the table
        {24, "leave.spp", "gift_leave.spp"},
        {27, "_online.spp", "chatavam.spp"},            // default contact pictures 27-30
        {28, "_unonlinefemale.spp", "chatavaf.spp"},
        {29, "_unonlinefemale.spp", "chatavamd.spp"},
        {30, "_onlinefemale.spp", "chatavafd.spp"},
        {34, "MainPanel_Type_3.spp", "MainPanel_Type_3.spp"},   // notices tab, no news
        {35, "main_tab3n.spp", "MainPanel_Type_3n.spp"},        // and with news
        {40, "mainfrm_icon.spp", "tray_online.spp"},
        {42, "log16.spp", "log16.spp"},
        {43, "", ""},                                   // past the table
        {-1, "", ""},
    };
    CSkinRes resources;
    EXPECT_EQ(resources.GetStyle(), 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        resources.SetStyle(1);
        EXPECT_EQ(N(resources.GetImageName(row.id)), row.style1);
        resources.SetStyle(2);
        EXPECT_EQ(N(resources.GetImageName(row.id)), row.style2);
        resources.SetStyle(3);
        EXPECT_EQ(N(resources.GetImageName(row.id)), "");
    }
}

TEST(SkinResNames, StateImageNames)
{
    struct Row {
        int state;
        const char* style1;
        const char* style2;
    } rows[] = {
        {0, "state_online", "icon_online"},     {1, "state_busy", "icon_busy"},
        {2, "state_leave", "icon_leave"},       {3, "state_offline", "icon_offline"},
        {4, "tabbuttonnormal", "tabbuttonnormal"}, {5, "tabbuttonpress", "tabbuttonpress"},
        {6, "", ""},                            {-1, "", ""},
    };
    CSkinRes resources;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        resources.SetStyle(1);
        EXPECT_EQ(N(resources.GetStateImageName(row.state)), row.style1);
        resources.SetStyle(2);
        EXPECT_EQ(N(resources.GetStateImageName(row.state)), row.style2);
        resources.SetStyle(0);
        EXPECT_EQ(N(resources.GetStateImageName(row.state)), "");
    }
}

TEST(SkinResNames, StatusImageNamesAreTheFirstThreeImages)
{
    CSkinRes resources;
    EXPECT_EQ(N(resources.GetStatusImageName(0)), "avadetailm.spp");
    EXPECT_EQ(N(resources.GetStatusImageName(1)), "avadetailf.spp");
    EXPECT_EQ(N(resources.GetStatusImageName(2)), "avadetailmd.spp");
    EXPECT_EQ(N(resources.GetStatusImageName(3)), "");
    CSkinRes first(1);
    EXPECT_EQ(N(first.GetStatusImageName(2)), "_unonline.spp");
}

TEST(SkinResNames, BackgroundNames)
{
    struct Row {
        int index;
        const char* style2;
    } rows[] = {
        {0, ""},   // before the start-up code set the skin
        {1, "logback_1"},    {15, "logback_15"}, {16, ""},  {200, ""},
        {201, "logback_p1"}, {203, "logback_p3"}, {210, "logback_p10"}, {211, ""}, {-1, ""},
    };
    CSkinRes resources;
    EXPECT_EQ(resources.GetCurrentSkin(), 0);
    EXPECT_EQ(resources.GetPreviousSkin(), -1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        resources.SetStyle(2);
        EXPECT_EQ(N(resources.GetBackgroundName(row.index)), row.style2);
        resources.SetStyle(1);
        EXPECT_EQ(N(resources.GetBackgroundName(row.index)), "LoginBackground");
    }
}

// Resources opened on a skin folder put together by the test.
class SkinResTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        before = corvan::GetAppPath();
    }
    void TearDown() override { corvan::SetAppPath(before); }

    // A program folder whose skin holds the built forms and the built images
    // without the ones named in `leaveOut`.
    bool MakeSkin(const std::vector<std::string>& leaveOut = {})
    {
        const QString skin = dir.filePath("skin");
        QDir().mkpath(skin);
        if (!QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"OvikIm.dui"), skin + "/OvikIm.dui"))
            return false;
        corvan::ZipReader reader;
        if (!reader.open(QString::fromStdWString(BuiltSkinDir() + L"BlueIce.skn").toStdString()))
            return false;
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : reader.entries()) {
            if (std::find(leaveOut.begin(), leaveOut.end(), entry.name) != leaveOut.end())
                continue;
            std::string bytes;
            reader.read(entry.name, bytes);
            entries.emplace_back(entry.name, bytes);
        }
        if (!corvan::WriteZip((skin + "/BlueIce.skn").toStdString(), entries))
            return false;
        corvan::SetAppPath(dir.path().toStdWString() + L"/");
        return true;
    }

    QTemporaryDir dir;
    std::wstring before;
};

TEST_F(SkinResTest, OpenNeedsBothSkinFiles)
{
    corvan::SetAppPath(dir.path().toStdWString() + L"/");
    CSkinRes missing;
    EXPECT_EQ(missing.Open(), 1);
    EXPECT_EQ(missing.GetEngine(), nullptr);

    ASSERT_TRUE(MakeSkin());
    CSkinRes resources;
    EXPECT_EQ(resources.Open(), 0);
    EXPECT_NE(resources.GetEngine(), nullptr);
}

TEST_F(SkinResTest, EverythingFailsSoftlyWithoutAnEngine)
{
    CSkinRes resources;
    EXPECT_EQ(resources.ApplyImage(L"logback_1"), 1);
    EXPECT_TRUE(resources.GetBitmap(L"state_busy.spp").isNull());
    EXPECT_TRUE(resources.DrawImage(L"state_busy.spp", QRect(0, 0, 8, 8)).isNull());
    RecordingSink sink;
    std::unique_ptr<ISkinEngine> engine = OpenSampleEngine();
    QWidget host;
    ISkinElement* element = engine->OpenForm(L"DUISample", &host)->FindChild(L"UifBackground");
    EXPECT_EQ(resources.SetControlImage(L"logback_1", element), 1);
    EXPECT_EQ(resources.LoadOverlayIcons(), 0);
    EXPECT_TRUE(resources.GetBusyOverlayIcon().isNull());
    EXPECT_EQ(resources.LoadStatusIcons(), 1);
    EXPECT_TRUE(resources.GetStatusIcon(0).isNull());
}

TEST_F(SkinResTest, ImagesBitmapsAndBackgroundsFromTheSkin)
{
    ASSERT_TRUE(MakeSkin());
    CSkinRes resources;
    ASSERT_EQ(resources.Open(), 0);

    EXPECT_EQ(resources.GetBitmap(resources.GetImageName(8)).size(), QSize(16, 16));
    EXPECT_TRUE(resources.GetBitmap(L"no_such.spp").isNull());
    EXPECT_EQ(resources.DrawImage(L"tray_online.spp", QRect(0, 0, 32, 24)).size(), QSize(32, 24));
    EXPECT_TRUE(resources.DrawImage(L"no_such.spp", QRect(0, 0, 32, 24)).isNull());
    EXPECT_EQ(resources.ApplyImage(L"logback_p1"), 0);
    EXPECT_EQ(resources.ApplyImage(L"no_such"), 1);

    // Every background name the resources can produce is in the skin.
    for (int index = 1; index <= 210; index = index == 15 ? 201 : index + 1) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(resources.GetBitmap(resources.GetBackgroundName(index)).isNull());
    }
    // So is every image of the style-2 tables.
    for (int id = 0; id <= 42; ++id) {
        if (id != 23) {
            EXPECT_FALSE(resources.GetBitmap(resources.GetImageName(id)).isNull()) << id;
        }
    }
    for (int state = 0; state <= 5; ++state)
        EXPECT_FALSE(resources.GetBitmap(resources.GetStateImageName(state)).isNull()) << state;

    QWidget host;
    ISkinForm* form = resources.GetEngine()->OpenForm(L"DUIColor", &host);
    ASSERT_NE(form, nullptr);
    ISkinElement* background = form->FindChild(L"UIFColor");
    ASSERT_NE(background, nullptr);
    // Skin index 0 names no background: the form keeps its own.
    EXPECT_EQ(resources.SetControlImage(resources.GetBackgroundName(resources.GetCurrentSkin()), background), 1);
    resources.SetCurrentSkin(203);
    EXPECT_EQ(resources.SetControlImage(resources.GetBackgroundName(resources.GetCurrentSkin()), background), 0);
    EXPECT_EQ(resources.SetControlImage(L"logback_1", nullptr), 1);
}

TEST_F(SkinResTest, IconsFromSkinImages)
{
    ASSERT_TRUE(MakeSkin());
    CSkinRes resources;
    ASSERT_EQ(resources.Open(), 0);
    EXPECT_EQ(resources.LoadOverlayIcons(), 0);
    EXPECT_FALSE(resources.GetBusyOverlayIcon().isNull());
    EXPECT_FALSE(resources.GetAwayOverlayIcon().isNull());
    EXPECT_EQ(resources.LoadStatusIcons(), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(resources.GetStatusIcon(i).isNull()) << i;
    EXPECT_TRUE(resources.GetStatusIcon(6).isNull());
}

TEST_F(SkinResTest, SkinWithoutTheBusyImageLeavesTheBusyOverlayEmpty)
{
    ASSERT_TRUE(MakeSkin({"state_busy.spp.png"}));
    CSkinRes resources;
    ASSERT_EQ(resources.Open(), 0);
    resources.LoadOverlayIcons();
    EXPECT_TRUE(resources.GetBusyOverlayIcon().isNull());
    EXPECT_FALSE(resources.GetAwayOverlayIcon().isNull());
}

} // namespace
