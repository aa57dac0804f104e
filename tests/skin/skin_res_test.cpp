// The skin resources: the image-name tables, background names, and the
// images, bitmaps and icons taken from an opened skin.
#include "support.h"

#include "avatars/avatar_pictures.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/zip.h"
#include "skin/item_row.h"
#include "skinres/skin_icons.h"
#include "skinres/skin_res.h"
#include "trayext/varn.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Turns wide text into UTF-8 so that the expectations can compare names with plain char literals
// and print readable text on failure.
std::string N(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

TEST(SkinResNames, ImageNamesInBothStyles)
{
    // Each row gives one image id and the name it must yield under style 1 and style 2. The ids
    // sit on the table's edges: 0 and 42 are the ends, 23 is a hole inside, and -1 and 43 lie just
    // outside. The last three must give an empty name, not a neighbour's entry.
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
    // A default-constructed object starts in style 2, which the later tests rely on when they ask
    // for names without calling SetStyle.
    CSkinRes resources;
    EXPECT_EQ(resources.GetStyle(), 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        resources.SetStyle(1);
        EXPECT_EQ(N(resources.GetImageName(row.id)), row.style1);
        resources.SetStyle(2);
        EXPECT_EQ(N(resources.GetImageName(row.id)), row.style2);
        // Styles other than 1 and 2 have no table, so even a valid id such as 0 gives an empty
        // name here.
        resources.SetStyle(3);
        EXPECT_EQ(N(resources.GetImageName(row.id)), "");
    }
}

TEST(SkinResNames, StateImageNames)
{
    // States 0 to 3 have a name per style, while 4 and 5 share one name in both. 6 and -1 are the
    // first values outside the range on either side and must come back empty.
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
        // Style 0 is the other unknown style, below the valid pair; it too yields an empty name
        // for valid states.
        resources.SetStyle(0);
        EXPECT_EQ(N(resources.GetStateImageName(row.state)), "");
    }
}

TEST(SkinResNames, StatusImageNamesAreTheFirstThreeImages)
{
    // No style is set here, so the first four checks use the default style 2. Index 3 must be
    // empty although the image table goes on past it: status names stop after index 2.
    CSkinRes resources;
    EXPECT_EQ(N(resources.GetStatusImageName(0)), "avadetailm.spp");
    EXPECT_EQ(N(resources.GetStatusImageName(1)), "avadetailf.spp");
    EXPECT_EQ(N(resources.GetStatusImageName(2)), "avadetailmd.spp");
    EXPECT_EQ(N(resources.GetStatusImageName(3)), "");
    // The constructor argument picks the style directly, so index 2 now comes from the style 1
    // table.
    CSkinRes first(1);
    EXPECT_EQ(N(first.GetStatusImageName(2)), "_unonline.spp");
}

TEST(SkinResNames, BackgroundNames)
{
    // Two index ranges have a style 2 background: 1 to 15 map to logback_N, and 201 to 210 map to
    // logback_pN with N being the index less 200, so 203 gives logback_p3. The rows test both ends
    // of each range and the values next to them, which give an empty name.
    struct Row {
        int index;
        const char* style2;
    } rows[] = {
        {0, ""},   // before the start-up code set the skin
        {1, "logback_1"},    {15, "logback_15"}, {16, ""},  {200, ""},
        {201, "logback_p1"}, {203, "logback_p3"}, {210, "logback_p10"}, {211, ""}, {-1, ""},
    };
    CSkinRes resources;
    // Before a skin is chosen the current index is 0, which names no background in style 2, and
    // the previous index is -1, so the two differ from the start.
    EXPECT_EQ(resources.GetCurrentSkin(), 0);
    EXPECT_EQ(resources.GetPreviousSkin(), -1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        resources.SetStyle(2);
        EXPECT_EQ(N(resources.GetBackgroundName(row.index)), row.style2);
        resources.SetStyle(1);
        // Style 1 ignores the index: even -1 and 16, which are empty in style 2, give the one
        // fixed name.
        EXPECT_EQ(N(resources.GetBackgroundName(row.index)), "LoginBackground");
    }
}

// Resources opened on a skin folder put together by the test.
class SkinResTest : public ::testing::Test {
protected:
    // The application object must exist before pixmaps and widgets are made. The program path is
    // shared by the whole process, so it is saved here and put back in TearDown; otherwise later
    // tests would look for the skin in this test's deleted folder.
    void SetUp() override
    {
        TestApp();
        before = platform::GetAppPath();
    }
    void TearDown() override { platform::SetAppPath(before); }

    // A program folder whose skin holds the built forms and the built images
    // without the ones named in `leaveOut`.
    bool MakeSkin(const std::vector<std::string>& leaveOut = {})
    {
        // Builds the skin folder in the temporary directory and moves the program path there only
        // once both files are in place. On failure it returns false and leaves the path as it was,
        // so callers wrap it in ASSERT_TRUE.
        const QString skin = dir.filePath("skin");
        QDir().mkpath(skin);
        // QFile::copy does not overwrite, so a second call in the same test would return false
        // here.
        if (!QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"OvikIm.dui"), skin + "/OvikIm.dui"))
            return false;
        platform::ZipReader reader;
        if (!reader.open(QString::fromStdWString(BuiltSkinDir() + L"BlueIce.skn").toStdString()))
            return false;
        // The archive is repacked entry by entry instead of copied, so that single images can be
        // dropped. Names in leaveOut must match the archive's entry names exactly, including the
        // final .png.
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : reader.entries()) {
            if (std::find(leaveOut.begin(), leaveOut.end(), entry.name) != leaveOut.end())
                continue;
            std::string bytes;
            reader.read(entry.name, bytes);
            entries.emplace_back(entry.name, bytes);
        }
        if (!platform::WriteZip((skin + "/BlueIce.skn").toStdString(), entries))
            return false;
        // The trailing slash is part of the path, since a skin file's path is built from it by
        // appending.
        platform::SetAppPath(dir.path().toStdWString() + L"/");
        return true;
    }

    // The directory is removed when the fixture is destroyed, which is after TearDown has restored
    // the old program path.
    QTemporaryDir dir;
    std::wstring before;
};

TEST_F(SkinResTest, OpenNeedsBothSkinFiles)
{
    // The temporary directory is still empty at this point, so Open finds neither file. It reports
    // failure as 1 and success as 0, and the engine stays null after a failure.
    platform::SetAppPath(dir.path().toStdWString() + L"/");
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
    // Open is deliberately not called, so there is no engine. Calls that return a code give 1, and
    // calls that return a picture give a null one, without crashing.
    CSkinRes resources;
    EXPECT_EQ(resources.ApplyImage(L"logback_1"), 1);
    EXPECT_TRUE(resources.GetBitmap(L"state_busy.spp").isNull());
    EXPECT_TRUE(resources.DrawImage(L"state_busy.spp", QRect(0, 0, 8, 8)).isNull());
    RecordingSink sink;
    // A second engine supplies a real element, so that SetControlImage fails for lack of its own
    // engine and not because the element is null.
    std::unique_ptr<ISkinEngine> engine = OpenSampleEngine();
    QWidget host;
    ISkinElement* element = engine->OpenForm(L"DUISample", &host)->FindChild(L"UifBackground");
    EXPECT_EQ(resources.SetControlImage(L"logback_1", element), 1);
    // The two loaders' return values do not tell success from failure: LoadOverlayIcons gives 0
    // and LoadStatusIcons gives 1 both here and with an open skin. Callers have to look at the
    // icons themselves.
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

    // The name table and the archive are checked together: id 8 gives state_busy.spp in style 2,
    // and that image is 16 by 16.
    EXPECT_EQ(resources.GetBitmap(resources.GetImageName(8)).size(), QSize(16, 16));
    EXPECT_TRUE(resources.GetBitmap(L"no_such.spp").isNull());
    // The result takes the size of the rectangle asked for, 32 by 24, and not the size of the
    // stored image. An unknown name still gives a null picture rather than a blank one of that
    // size.
    EXPECT_EQ(resources.DrawImage(L"tray_online.spp", QRect(0, 0, 32, 24)).size(), QSize(32, 24));
    EXPECT_TRUE(resources.DrawImage(L"no_such.spp", QRect(0, 0, 32, 24)).isNull());
    EXPECT_EQ(resources.ApplyImage(L"logback_p1"), 0);
    EXPECT_EQ(resources.ApplyImage(L"no_such"), 1);

    // Every background name the resources can produce is in the skin.
    for (int index = 1; index <= 210; index = index == 15 ? 201 : index + 1) {
        // The loop steps from 15 straight to 201, so index takes the values 1 to 15 and 201 to
        // 210, 25 names in all.
        SCOPED_TRACE(index);
        EXPECT_FALSE(resources.GetBitmap(resources.GetBackgroundName(index)).isNull());
    }
    // So is every image of the style-2 tables.
    for (int id = 0; id <= 42; ++id) {
        // Id 23 is the hole in the table; its empty name has no image to find.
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
    // Index 203 resolves to logback_p3, so the same call that just returned 1 now returns 0.
    resources.SetCurrentSkin(203);
    EXPECT_EQ(resources.SetControlImage(resources.GetBackgroundName(resources.GetCurrentSkin()), background), 0);
    // A valid image name is not enough: a null element is refused with 1.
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
    // Status icons have six slots, 0 to 5; index 6 below must return a null icon instead of
    // reading past the last one.
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(resources.GetStatusIcon(i).isNull()) << i;
    EXPECT_TRUE(resources.GetStatusIcon(6).isNull());
}

TEST_F(SkinResTest, SkinWithoutTheBusyImageLeavesTheBusyOverlayEmpty)
{
    // The archive entry has .png after the name that lookups use: GetBitmap asks for
    // state_busy.spp, while the file to leave out is state_busy.spp.png.
    ASSERT_TRUE(MakeSkin({"state_busy.spp.png"}));
    CSkinRes resources;
    ASSERT_EQ(resources.Open(), 0);
    // The return code is not checked because it does not show which icon is absent. The away icon
    // must still load, so one missing image does not stop the other.
    resources.LoadOverlayIcons();
    EXPECT_TRUE(resources.GetBusyOverlayIcon().isNull());
    EXPECT_FALSE(resources.GetAwayOverlayIcon().isNull());
}

} // namespace

namespace {

// Icons of skin images, of status and of picture files land in the tray
// extension's icon table, where the tips find them by handle.
TEST_F(SkinResTest, SkinIconsLandInTheIconTable)
{
    ASSERT_TRUE(MakeSkin());
    CSkinRes resources;
    ASSERT_EQ(resources.Open(), 0);
    EXPECT_EQ(CreateIconFromBitmap(resources.GetImageName(40)), 0) << "no application skin registered yet";
    // CreateIconFromBitmap and GetStatusIcon take no resources argument and use the object
    // registered here. Registration has to come before them, and the pointer has to be cleared
    // before this local object ends.
    SetAppSkinRes(&resources);

    // FindSkinObject gets its engine as an argument, so it does not depend on the registration; a
    // null engine or an unknown name gives null.
    EXPECT_NE(FindSkinObject(SKIN_KIND_BITMAP, L"tray_online.spp", nullptr, true, resources.GetEngine()), nullptr);
    EXPECT_EQ(FindSkinObject(SKIN_KIND_BITMAP, L"no_such.spp", nullptr, true, resources.GetEngine()), nullptr);
    EXPECT_EQ(FindSkinObject(SKIN_KIND_BITMAP, L"tray_online.spp", nullptr, true, nullptr), nullptr);

    // The default icons of pending messages: images 40 and 15.
    for (int image : {40, 15}) {
        // A nonzero handle is a table entry owned by whoever created it and is given back with
        // DestroySkinIcon. After that, looking up the same handle yields a null icon.
        const IconHandle icon = CreateIconFromBitmap(resources.GetImageName(image));
        ASSERT_NE(icon, 0) << image;
        EXPECT_EQ(clientext::IconFromHandle(icon).pixmap(16, 16).size(), QSize(16, 16));
        DestroySkinIcon(icon);
        EXPECT_TRUE(clientext::IconFromHandle(icon).isNull()) << "given back";
    }
    EXPECT_EQ(CreateIconFromBitmap(L"no_such.spp"), 0);

    // Status: offline is status image 2; online picks 0 or 1.
    struct Row { bool first, online; int image; } rows[] = {{true, false, 2}, {false, false, 2}, {true, true, 0}, {false, true, 1}};
    // When online is false the first flag makes no difference and image 2 is used. When it is
    // true, first chooses image 0 and otherwise image 1.
    for (const Row& row : rows) {
        const IconHandle icon = GetStatusIcon(row.first, row.online);
        ASSERT_NE(icon, 0);
        const QImage shown = clientext::IconFromHandle(icon).pixmap(QSize(16, 16)).toImage();
        // The expected picture goes through QIcon at the same 16 by 16 size, so both sides are
        // scaled alike and can be compared pixel by pixel.
        const QImage expected =
            QIcon(resources.GetBitmap(resources.GetStatusImageName(row.image))).pixmap(QSize(16, 16)).toImage();
        EXPECT_TRUE(shown == expected) << row.first << row.online;
        DestroySkinIcon(icon);
    }

    // An avatar's icon comes from the avatar store, which decodes the
    // avatar elsewhere: no icon until it has arrived. The icons are asked
    // for on another thread, as the session's thread asks for a sender's.
    AvatarPictures* avatars = AvatarPictures::Instance();
    ASSERT_NE(avatars, nullptr);
    // Runs one request on a fresh thread and joins it before returning, so the captured references
    // stay valid. The decoded pixel count belongs to the thread that reads it, so it is taken
    // inside the thread and added to the caller's total.
    const auto iconOnAnotherThread = [](const QString& file, int64_t* decodedThere) {
        IconHandle icon = 0;
        std::thread([&] {
            icon = CreateIconFromFile(file.toStdWString());
            *decodedThere += platform::DecodedPicturePixelsOnThisThread();
        }).join();
        return icon;
    };
    int64_t decodedThere = 0;
    const QString avatar = dir.filePath("avatar.png");
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(avatar));
    // The first request returns 0 instead of waiting. PumpUntil then processes this thread's
    // events until the store has the picture, and only the second request gets a handle.
    EXPECT_EQ(iconOnAnotherThread(avatar, &decodedThere), 0) << "not decoded yet";
    ASSERT_TRUE(PumpUntil([&] { return !avatars->Picture(avatar).isNull(); }));
    const IconHandle fromFile = iconOnAnotherThread(avatar, &decodedThere);
    EXPECT_NE(fromFile, 0);
    DestroySkinIcon(fromFile);
    // A huge avatar keeps only an icon's worth of pixels, in its colour.
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(Qt::blue);
    const QString hugeAvatar = dir.filePath("huge.png");
    ASSERT_TRUE(huge.save(hugeAvatar));
    // At 4 bytes a pixel, 5000 by 5000 takes 100,000,000 bytes, so the source image is released
    // before the store decodes the file.
    huge = QImage();
    EXPECT_EQ(iconOnAnotherThread(hugeAvatar, &decodedThere), 0) << "not decoded yet";
    ASSERT_TRUE(PumpUntil([&] { return !avatars->Picture(hugeAvatar).isNull(); }));
    const IconHandle fromHuge = iconOnAnotherThread(hugeAvatar, &decodedThere);
    ASSERT_NE(fromHuge, 0);
    // The total covers all four requests, two for each avatar, so neither the early ones nor the
    // successful ones decoded on the asking thread.
    EXPECT_EQ(decodedThere, 0) << "nothing decoded on the thread that asks";
    const QIcon hugeIcon = clientext::IconFromHandle(fromHuge);
    // Without this check an icon with no sizes would pass the loop below without a single
    // comparison.
    ASSERT_FALSE(hugeIcon.availableSizes().isEmpty());
    for (const QSize& size : hugeIcon.availableSizes()) {
        EXPECT_LE(size.width(), kAvatarIconSide);
        EXPECT_LE(size.height(), kAvatarIconSide);
    }
    // Pixel 8, 8 is near the middle of the 16 by 16 picture. The source is one flat colour saved
    // as PNG, which is lossless, so scaling down must leave exactly that blue.
    EXPECT_EQ(hugeIcon.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(Qt::blue));
    DestroySkinIcon(fromHuge);
    EXPECT_EQ(CreateIconFromFile(dir.filePath("missing.png").toStdWString()), 0);
    // Clears the registration while the resources still exist. Status icons then return 0 again,
    // even for a combination that worked above.
    SetAppSkinRes(nullptr);
    EXPECT_EQ(GetStatusIcon(true, true), 0);
}

// A row of skinned items: first left 10, width 20, gap 4 gives left edges
// 10, 34, 58 and right edges 30, 54, 78; each is shown and keeps its height.
TEST(SkinItemRow, ItemsSideBySide)
{
    std::unique_ptr<ISkinEngine> engine = OpenSampleEngine();
    QWidget host;
    ISkinForm* form = engine->OpenForm(L"DUISample", &host);
    ASSERT_NE(form, nullptr);
    SkinItemRow row;
    // The items are existing elements of the sample form, looked up by name. A failed lookup would
    // put a null pointer in the row, so they are checked before the row is arranged.
    for (const wchar_t* name : {L"BtnClose", L"PicAvatar", L"UifHidden"})
        row.items.push_back(form->FindChild(name));
    for (ISkinElement* item : row.items)
        ASSERT_NE(item, nullptr);
    // The height is read before arranging, because the call changes the rectangle's left and right
    // edges in place.
    const int heightBefore = row.items[2]->GetRect()->GetHeight();
    row.firstLeft = 10;
    row.itemWidth = 20;
    row.gap = 4;
    ArrangeItemsInRow(row);
    // Each left edge is 10 plus the position times 24, the width and gap together: 10, 10 + 24 and
    // 10 + 48.
    const int lefts[] = {10, 34, 58};
    for (size_t i = 0; i < row.items.size(); ++i) {
        ISkinRect* rect = row.items[i]->GetRect();
        EXPECT_EQ(rect->GetLeft(), lefts[i]) << i;
        EXPECT_EQ(rect->GetRight(), lefts[i] + 20) << i;
        EXPECT_TRUE(row.items[i]->IsVisible()) << i;
    }
    EXPECT_EQ(row.items[2]->GetRect()->GetHeight(), heightBefore);
    ArrangeItemsInRow(SkinItemRow{}); // an empty row does nothing
}

} // namespace
