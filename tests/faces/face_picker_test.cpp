#include "faces/face_manager.h"
#include "faces/face_panel.h"

#include "controls/picture_ex.h"

#include "widgets_fixture.h"

#include "testsupport/event_loop.h"

#include <QPointer>
#include <QToolTip>

using namespace faces;
using namespace controlstest;
using namespace faces_test;

namespace {

QPoint Centre(const IntRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

class FacePicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = CleanFaceFolder();
        owner.resize(40, 40);
        owner.show();
    }
    void TearDown() override { FaceManagerSlot().reset(); }

    std::string folder;
    Owner owner;
};

} // namespace


TEST_F(FacePicker, CaptionsOfTheBuiltInFaces)
{
    EXPECT_EQ(BuiltInFaceCaption(7), QStringLiteral("人品太有问题了"));
    EXPECT_EQ(BuiltInFaceCaption(46), QStringLiteral("又熬了一夜，\n我的熊猫眼"));
    EXPECT_EQ(BuiltInFaceCaption(51), QString());
    EXPECT_TRUE(BuiltInFacePath(3).endsWith(QStringLiteral("face/3.gif")));
    EXPECT_FALSE(LoadFaceSheet(9000).isNull());
    EXPECT_EQ(LoadFaceSheet(10000).size(), QSize(309, 189));
}

TEST_F(FacePicker, ChatPickerSendsIdsAndShowsTheFirst36CustomFaces)
{
    MakeFaces(folder, 40, {2});
    CFaceSelectDialog picker;
    picker.SetNotifyWindow(owner.GetSafeHwnd());
    ShowAndActivate(&picker);
    CFacePanel* panel = picker.Panel();
    ASSERT_EQ(panel->Items().size(), 86u);
    EXPECT_EQ(panel->CustomCount(), 40);
    EXPECT_EQ(panel->Items()[50].id, 50);
    EXPECT_EQ(panel->Items()[85].id, 85);

    // Built-in face 7 shows its caption; a custom face none.
    PointTo(panel, Centre(BuiltInFaceRect(6)));
    EXPECT_EQ(panel->HoverPosition(), 6);
    EXPECT_EQ(panel->toolTip(), QStringLiteral("人品太有问题了"));
    // The caption comes up after the panel's own delay.
    EXPECT_TRUE(testsupport::PumpUntil(
        [] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("人品太有问题了"); }));
    PointTo(panel, Centre(CustomFaceRect(0)));
    EXPECT_EQ(panel->toolTip(), QString());
    EXPECT_TRUE(testsupport::PumpUntil([] { return !QToolTip::isVisible(); })) << "a custom face has no caption";

    owner.received.clear();
    Click(panel, Centre(BuiltInFaceRect(0)));
    Click(panel, Centre(CustomFaceRect(0)));
    Click(panel, Centre(CustomFaceRect(2)));   // its picture is no picture: the cell still sends
    const std::vector<Received> expected{{WM_FACE_CHOSEN, 0, 9001}, {WM_FACE_CHOSEN, 0, 50}, {WM_FACE_CHOSEN, 0, 52}};
    EXPECT_EQ(owner.received, expected);
    // A custom face's position is its id, so the receiver reads its path there.
    FaceIndex index(folder);
    index.Load();
    EXPECT_EQ(panel->ItemPath(50).toStdString(), index.PathOf(index.Entries()[0].file));

    PointTo(panel, Centre(BuiltInFaceRect(20)));
    Deliver();
    picker.grab().save(ArtifactPath(QStringLiteral("face_picker.png")));
}

// The chat windows keep one picker and only hide it between openings; what
// the face manager changed meanwhile shows at the next opening.
TEST_F(FacePicker, EachOpeningReadsTheCustomFacesAgain)
{
    MakeFaces(folder, 2);
    CFaceSelectDialog picker;
    picker.SetNotifyWindow(owner.GetSafeHwnd());
    ShowAndActivate(&picker);
    CFacePanel* panel = picker.Panel();
    ASSERT_EQ(panel->Items().size(), 52u);
    picker.hide();

    const std::vector<std::string> now = MakeFaces(folder, 3);   // the index now names three other faces
    ShowAndActivate(&picker);
    ASSERT_EQ(panel->Items().size(), 53u);
    EXPECT_EQ(panel->CustomCount(), 3);
    EXPECT_EQ(panel->Items()[52].id, 52);
    EXPECT_EQ(panel->ItemPath(50).toStdString(), folder + now[0]);
    EXPECT_EQ(panel->Items()[49].id, 9050) << "the built-in faces stay";

    owner.received.clear();
    Click(panel, Centre(CustomFaceRect(2)));
    const std::vector<Received> expected{{WM_FACE_CHOSEN, 0, 52}};
    EXPECT_EQ(owner.received, expected);
}

TEST_F(FacePicker, PreviewMovesAwayFromThePointer)
{
    CFaceSelectDialog picker;
    ShowAndActivate(&picker);
    CFacePanel* panel = picker.Panel();
    ASSERT_NE(panel->Preview(), nullptr);
    // Built-in face 4 (x 98-130) around x 100, face 10 (x 290-322) around x 300.
    PointTo(panel, QPoint(100, 10));
    EXPECT_TRUE(panel->Preview()->isVisible());
    EXPECT_EQ(panel->Preview()->pos(), QPoint(290, 2));
    PointTo(panel, QPoint(300, 10));
    EXPECT_EQ(panel->Preview()->pos(), QPoint(3, 2));
    PointTo(panel, QPoint(180, 10));   // between 129 and 240 a shown preview stays
    EXPECT_EQ(panel->Preview()->pos(), QPoint(3, 2));
    PointTo(panel, QPoint(100, 10));
    EXPECT_EQ(panel->Preview()->pos(), QPoint(290, 2));
    PointTo(panel, QPoint(387, 260));   // no face: the preview goes
    EXPECT_FALSE(panel->Preview()->isVisible());
}

TEST_F(FacePicker, MailPickerHasSixtyCells)
{
    auto* mail = new CMailFace;
    QPointer<CMailFace> alive(mail);
    mail->SetNotifyWindow(owner.GetSafeHwnd());
    ShowAndActivate(mail);
    CFacePanel* panel = mail->Panel();
    ASSERT_EQ(panel->Items().size(), 60u);
    owner.received.clear();
    for (int i = 0; i < 60; ++i) {
        PointTo(panel, Centre(MailFaceRect(i, 3, 4)));
        ASSERT_TRUE(panel->Items()[static_cast<size_t>(i)].hot) << i;
        Click(panel, Centre(MailFaceRect(i, 3, 4)));
        ASSERT_EQ(owner.received.back(), (Received{WM_FACE_CHOSEN, 0, i}));
    }
    EXPECT_EQ(panel->toolTip(), QString());   // captions off
    PointTo(panel, Centre(MailFaceRect(13, 3, 4)));
    mail->grab().save(ArtifactPath(QStringLiteral("mail_face_picker.png")));
    QTest::keyClick(mail, Qt::Key_Escape);
    Deliver();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(FacePicker, LosingTheFocusTellsTheChatWindow)
{
    CFaceSelectDialog picker;
    picker.SetNotifyWindow(owner.GetSafeHwnd());
    ShowAndActivate(&picker);
    owner.received.clear();
    QWidget other;
    other.resize(50, 50);
    ShowAndActivate(&other);
    Deliver();
    EXPECT_EQ(owner.Count(WM_FACE_PICKER_CLOSED), 1u);
}

TEST_F(FacePicker, PreviewPlaysTheHoveredFaceThroughThePictureControl)
{
    CFaceSelectDialog picker;
    ShowAndActivate(&picker);
    CFacePanel* panel = picker.Panel();
    CPictureEx* preview = panel->Preview();
    ASSERT_NE(preview, nullptr);

    // Built-in face 1 blinks: two frames, so the control plays it.
    PointTo(panel, Centre(BuiltInFaceRect(0)));
    ASSERT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->Player().Animated());
    EXPECT_TRUE(preview->Player().Playing());
    // The control drew the face: the preview's centre is not its white ground.
    const QImage shot = preview->grab().toImage();
    EXPECT_NE(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(Qt::white));
    // Its own timer moves on to the second frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->Player().CurrentFrame() == 1; }, 20000));

    // Another face: the control stops, loads that face and plays it from its
    // first frame.
    PointTo(panel, Centre(BuiltInFaceRect(1)));
    EXPECT_EQ(preview->Player().CurrentFrame(), 0);
    EXPECT_TRUE(preview->Player().Playing());

    // A custom face that is a still picture is drawn, not played.
    MakeFaces(folder, 1);
    CFaceSelectDialog withCustom;
    ShowAndActivate(&withCustom);
    PointTo(withCustom.Panel(), Centre(CustomFaceRect(0)));
    ASSERT_TRUE(withCustom.Panel()->Preview()->isVisible());
    EXPECT_TRUE(withCustom.Panel()->Preview()->Player().Ready());
    EXPECT_FALSE(withCustom.Panel()->Preview()->Player().Playing());

    // Off the faces the preview goes and its animation stops.
    ShowAndActivate(&picker);
    PointTo(panel, Centre(BuiltInFaceRect(0)));
    ASSERT_TRUE(preview->Player().Playing());
    PointTo(panel, QPoint(387, 260));
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(preview->Player().Playing());
}

TEST_F(FacePicker, LinkClosesThePickerAndOpensTheManager)
{
    MakeFaces(folder, 3);
    {
        CFaceSelectDialog picker;
        ShowAndActivate(&picker);
        ASSERT_TRUE(picker.Link()->isVisible());
        QTest::mouseClick(picker.Link(), Qt::LeftButton);
        EXPECT_FALSE(picker.isVisible());
        ASSERT_TRUE(FaceManagerSlot());
        EXPECT_TRUE(FaceManagerSlot()->isVisible());
        EXPECT_EQ(FaceManagerSlot()->Grid()->Count(), 3);
    }
    // The picker's end takes the manager with it.
    EXPECT_FALSE(FaceManagerSlot());
}
