// The three views' operations as the main window calls them, and the two
// picture operations other windows share.
#include "mainwnd_fixture.h"

#include "avatars/avatar_pictures.h"

#include <QImage>
#include <QPainter>

using namespace mwtest;

namespace {

// Calls the views' operations through the fixture's ui and reads the results back from the named
// skin elements, so the cases test what is displayed as well as what is returned. Simple changes
// are read straight after the call; menus, attached windows and decoded pictures need the event
// loop first. The picture cases share a path: WritePicture saves an image, Decoded pumps until the
// avatar store has it, and the thumbnail or element operation is then tried. Return values follow
// no single convention, so each case states its own.
class ViewsTest : public FrontEndTest {};

TEST_F(ViewsTest, MailCount)
{
    // 99 is the last count shown in full and 100 the first one capped. A negative count gives
    // "(0)", which stays distinct from a real zero.
    const std::pair<int, const wchar_t*> cases[] = {{100, L"99+"}, {99, L"99"}, {0, L"0"}, {-1, L"(0)"}, {5, L"5"}};
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(ui->SetMailCount(count), 0);
        EXPECT_EQ(ui->Element(L"Sta_MailNum")->GetText(), text) << count;
    }
}

TEST_F(ViewsTest, LoginStatusComesFromTheStatusText)
{
    const std::pair<const wchar_t*, int> cases[] = {{L"联机", 1}, {L"忙碌", 2}, {L"离开", 3}, {L"离线", 0}, {L"", 0}};
    for (const auto& [text, status] : cases) {
        // Nothing but the label is changed and the status follows it, so rewording a label means
        // changing the lookup that reads it too.
        ui->Element(L"BtnState")->SetText(text);
        EXPECT_EQ(ui->GetLoginStatus(), status) << QString::fromWCharArray(text).toStdString();
    }
    ui->SetLoginStatusText(2);
    EXPECT_EQ(ui->Element(L"BtnState")->GetText(), L"忙碌");
    ui->SetLoginStatusText(7);
    EXPECT_EQ(ui->Element(L"BtnState")->GetText(), L"忙碌") << "other values change nothing";
}

TEST_F(ViewsTest, AccountsAreNumberedAndRemovedByExactName)
{
    // The counter is static and may have been moved by earlier cases, so the test measures from
    // its present value. Reading it does not advance it: two added accounts give exactly first +
    // 2.
    const intptr_t first = CDUIMain::NextAccountData();
    EXPECT_GE(first, 100);
    ui->AddAccount(L"Alice@example.org");
    ui->AddAccount(L"bob@example.org");
    EXPECT_EQ(CDUIMain::NextAccountData(), first + 2);
    ISkinElement* combo = ui->Element(L"ComEmail");
    ASSERT_EQ(combo->GetCount(), 2);

    ui->RemoveAccountItem(L"alice@example.org");
    EXPECT_EQ(combo->GetCount(), 2) << "a name that differs in case removes nothing";
    ui->RemoveAccountItem(L"nobody");
    EXPECT_EQ(combo->GetCount(), 2);
    ui->RemoveAccountItem(L"Alice@example.org");
    ASSERT_EQ(combo->GetCount(), 1);
    EXPECT_EQ(combo->GetItemText(0), L"bob@example.org");
}

TEST_F(ViewsTest, LockingFromTheMainViewAndUnlockingReturnsToTheMainView)
{
    ASSERT_EQ(ui->ShowMainFrame(), 0);
    ASSERT_EQ(ui->SetLocked(true), 0);
    // UifChage is visible through the whole lock, and UifLock and UifCipher are panels that take
    // turns within it.
    EXPECT_TRUE(Visible(L"UifChage"));
    EXPECT_TRUE(Visible(L"UifLock")) << "each lock starts on its first panel";
    EXPECT_FALSE(Visible(L"UifCipher"));
    EXPECT_FALSE(Visible(L"UifList"));
    EXPECT_FALSE(Visible(L"UifLogin"));
    ASSERT_EQ(ui->SetLocked(false), 0);
    EXPECT_TRUE(Visible(L"UifList"));
    EXPECT_FALSE(Visible(L"UifLogin"));
    EXPECT_FALSE(Visible(L"UifChage"));
}

TEST_F(ViewsTest, SwitchingViews)
{
    ui->ShowMainFrame();
    // GetItem is given the tab's number, not its position.
    for (int id : {400, 500, 600, 700})
        EXPECT_FALSE(ui->Element(L"TabLeft")->GetItem(id)->IsVisible()) << id;
    EXPECT_TRUE(ui->Element(L"TabLeft")->GetItem(800)->IsVisible());
    ui->ShowLogin();
    EXPECT_TRUE(Visible(L"UifLogin"));
    EXPECT_TRUE(Visible(L"UifLoginMain"));
    EXPECT_FALSE(Visible(L"UifList"));
    // Follows ShowLogin on purpose: UifLoginMain was visible a moment ago, so finding it hidden
    // shows that this call replaced it with UifNone.
    ui->ShowSigningIn();
    EXPECT_TRUE(Visible(L"UifNone"));
    EXPECT_FALSE(Visible(L"UifLoginMain"));
    EXPECT_FALSE(Visible(L"UifUserNameBlock"));
}

TEST_F(ViewsTest, FriendBarMovesTheListHost)
{
    ui->ShowMainFrame();
    ISkinElement* list = ui->Element(L"HwndMain");
    ASSERT_EQ(ui->ShowFriendBar(false), 0);
    EXPECT_FALSE(Visible(L"UifFriend"));
    // Without the bar the list host starts at 91, with it at 116: showing the bar pushes the list
    // down by 25.
    EXPECT_EQ(list->GetLayout()->GetTop(), 91);
    ASSERT_EQ(ui->ShowFriendBar(true), 0);
    EXPECT_TRUE(Visible(L"UifFriend"));
    EXPECT_EQ(list->GetLayout()->GetTop(), 116);

    // The two buttons exclude each other: 0 shows BtnDel and 1 shows BtnMianFind.
    ui->ShowSearchButtons(0);
    EXPECT_TRUE(Visible(L"BtnDel"));
    EXPECT_FALSE(Visible(L"BtnMianFind"));
    ui->ShowSearchButtons(1);
    EXPECT_FALSE(Visible(L"BtnDel"));
    EXPECT_TRUE(Visible(L"BtnMianFind"));
    EXPECT_TRUE(Visible(L"StaSearch"));
}

TEST_F(ViewsTest, TextsAndTabs)
{
    ui->SetSignature(L"今天写代码");
    EXPECT_EQ(ui->GetSignature(), L"今天写代码");
    ui->SetTabText(800, L"最近联系");
    EXPECT_EQ(ui->Element(L"TabLeft")->GetItem(800)->GetText(), L"最近联系");
    // No tab has the number 900, and 1 reports that.
    EXPECT_EQ(ui->SetTabText(900, L"x"), 1);
    // The first argument means hide: 1 hides the tab, 0 brings it back.
    ui->HideTab(1, 200);
    EXPECT_FALSE(ui->Element(L"TabLeft")->GetItem(200)->IsVisible());
    ui->HideTab(0, 200);
    EXPECT_TRUE(ui->Element(L"TabLeft")->GetItem(200)->IsVisible());
    // These two setters answer in opposite ways. SetNoticeTabImage gives 1 for a value it accepts
    // and 0 otherwise, while SetStateImage gives 0 for an accepted value and 1 for a refused one.
    EXPECT_EQ(ui->SetNoticeTabImage(1), 1);
    EXPECT_EQ(ui->SetNoticeTabImage(2), 1);
    EXPECT_EQ(ui->SetNoticeTabImage(3), 0);
    EXPECT_EQ(ui->SetStateImage(2), 0);
    EXPECT_EQ(ui->SetStateImage(7), 1);
    ui->SetSavePassword(1);
    EXPECT_EQ(ui->GetSavePassword(), 1);
    // Saving the password does not switch on the automatic login.
    EXPECT_EQ(ui->GetAutoLogin(), 0);
}

TEST_F(ViewsTest, OrganisationMenuTextsFollowThePeersPresence)
{
    ISkinElement* menu = ui->GetOrgItemMenu();
    ASSERT_NE(menu, nullptr);
    ui->ShowOrgItemMenu(0);
    // The texts are set by the time ShowOrgItemMenu returns, so they are read before the event
    // loop runs. ChooseFromNextMenu and Pump then finish with this menu before the next one is
    // asked for.
    EXPECT_EQ(menu->FindItem(0, -1, 1)->GetText(), L"发送离线消息");
    EXPECT_EQ(menu->FindItem(2, -1, 1)->GetText(), L"发送离线文件");
    ChooseFromNextMenu(0);
    Pump();
    ui->ShowOrgItemMenu(1);
    EXPECT_EQ(menu->FindItem(0, -1, 1)->GetText(), L"发送即时消息");
    EXPECT_EQ(menu->FindItem(2, -1, 1)->GetText(), L"发送文件");
    ChooseFromNextMenu(0);
    Pump();
    // Commands are found by number first, by position second.
    EXPECT_EQ(ui->FindOrgGroupMenuItem(64)->GetText(), L"群发邮件");
    // Reaches the same item as 64 does: no command here has the number 1, so it is taken as a
    // position.
    EXPECT_EQ(ui->FindOrgGroupMenuItem(1)->GetText(), L"群发邮件");
    EXPECT_EQ(ui->FindLinkersMenuItem(26)->GetText(), L"删除分组");
}

// A picture of four coloured quarters, saved as PNG in the test folder.
QString WritePicture(const QString& path)
{
    // Columns 0 to 39 stay red and 40 to 79 turn blue, so a scaled copy still shows which side is
    // which.
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QPainter painter(&image);
    painter.fillRect(40, 0, 40, 80, QColor(30, 30, 200));
    // The painter has to let go of the image before it is saved.
    painter.end();
    EXPECT_TRUE(image.save(path));
    return path;
}

// Waits for the avatar store to decode the picture in the file.
bool Decoded(const QString& path)
{
    AvatarPictures* avatars = AvatarPictures::Instance();
    // The first request for a path sets off its decoding and returns a null picture, so the store
    // is asked again on each round until the picture is there.
    return avatars && PumpUntil([&] { return !avatars->Picture(path).isNull(); });
}

TEST_F(ViewsTest, ElementPictureKeepsItsBorder)
{
    const QString path = WritePicture(dir.filePath("avatar.png"));
    // The thumbnail: 30 x 30 inside a 40 x 40 element with border 5.
    const QImage thumbnail = ElementThumbnail(QImage(path), 40, 40, 5).toImage();
    ASSERT_EQ(thumbnail.size(), QSize(40, 40));
    EXPECT_EQ(thumbnail.pixelColor(2, 20).alpha(), 0) << "the border stays the form's";
    EXPECT_EQ(thumbnail.pixelColor(10, 20).red(), 200);
    EXPECT_EQ(thumbnail.pixelColor(30, 20).blue(), 200);
    EXPECT_EQ(thumbnail.pixelColor(34, 20).blue(), 200) << "the inner picture reaches 35";
    EXPECT_EQ(thumbnail.pixelColor(36, 20).alpha(), 0);

    ISkinElement* header = ui->Element(L"LogHeader");
    ui->ShowMainFrame();
    // The avatar store decodes the picture elsewhere: the element takes it
    // once it has arrived.
    EXPECT_FALSE(LoadElementPicture(path.toStdWString(), 5, header)) << "not decoded yet";
    ASSERT_TRUE(Decoded(path));
    EXPECT_TRUE(LoadElementPicture(path.toStdWString(), 5, header));
    // Tried after the picture has arrived, so the negative border alone explains the refusal; the
    // same goes for the null element below.
    EXPECT_FALSE(LoadElementPicture(path.toStdWString(), -1, header));
    EXPECT_FALSE(LoadElementPicture(dir.filePath("missing.png").toStdWString(), 5, header));
    EXPECT_FALSE(LoadElementPicture(path.toStdWString(), 5, nullptr));
    EXPECT_EQ(ui->LoadAvatar(path.toStdWString()), 0);
    EXPECT_EQ(ui->LoadAvatar(L""), -1);
}

TEST_F(ViewsTest, PictureTooSmallForItsBorderIsHandedOverAsAPath)
{
    const QString path = WritePicture(dir.filePath("avatar.png"));
    // Waits for the picture first, or the false below could simply mean that it was not decoded
    // yet.
    ASSERT_TRUE(Decoded(path));
    // A picture element takes no text: the answer is false, not a success.
    EXPECT_FALSE(LoadElementPicture(path.toStdWString(), 30, ui->Element(L"LogHeader")));
    // The border uses up the whole element, 40 - 2 * 20 = 0, and the result is a null pixmap.
    EXPECT_TRUE(ElementThumbnail(QImage(path), 40, 40, 20).isNull());
}

TEST_F(ViewsTest, MissingLockAvatarShowsTheDefaultPicture)
{
    ui->ShowMainFrame();
    ui->SetLocked(true);
    Pump();
    QWidget* picture = ElementWidget(*ui, ui->Element(L"LogMain"));
    ASSERT_NE(picture, nullptr);
    const auto centreOf = [&] {
        // Samples the middle column nine tenths of the way down, where the two default pictures
        // differ clearly in tint.
        const QImage shot = picture->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() * 9 / 10);
    };
    // Clear what the form put there, so the default is seen to arrive.
    ui->Element(L"LogMain")->SetBitmap(QPixmap(), 0);
    // True although the file does not exist: the default picture counts as shown.
    EXPECT_TRUE(ui->SetLockAvatar((dir.filePath("nothing.png")).toStdWString(), false));
    const QColor male = centreOf();
    // Compares the channels with each other instead of with fixed values, so scaling does not
    // upset the test.
    EXPECT_GT(male.blue(), male.red()) << "the male online picture";
    // An empty path falls back to the default as a missing file does, and the changed tint shows
    // that the earlier picture was replaced.
    EXPECT_TRUE(ui->SetLockAvatar(L"", true));
    const QColor female = centreOf();
    EXPECT_GT(female.red(), female.blue()) << "the female online picture";
}

TEST_F(ViewsTest, DefaultAvatarNeedsAnElement)
{
    EXPECT_FALSE(SetDefaultAvatarImage(true, nullptr, true));
    EXPECT_TRUE(SetDefaultAvatarImage(false, ui->Element(L"LogHeader"), false));
}

TEST_F(ViewsTest, HostsTakeTheWindowsTheyAreGiven)
{
    QWidget list;
    ui->ShowMainFrame();
    ASSERT_EQ(ui->AttachMainList(&list), 0);
    // The host's layout reaches the attached widget through the event loop, so visibility and
    // width are checked after it.
    Pump();
    EXPECT_TRUE(list.isVisible());
    ISkinRect* host = ui->Element(L"HwndMain")->GetRect();
    EXPECT_EQ(list.width(), host->GetWidth());
    ASSERT_EQ(ui->DetachMainList(&list), 0);
    // Once detached, the widget has no parent and belongs to the caller alone, here to this
    // function's stack.
    EXPECT_EQ(list.parentWidget(), nullptr);
}

} // namespace
