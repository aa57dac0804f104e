#include "faces/face_manager.h"
#include "faces/face_panel.h"

#include "widgets_fixture.h"

#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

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
    PointTo(panel, Centre(CustomFaceRect(0)));
    EXPECT_EQ(panel->toolTip(), QString());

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

TEST_F(FacePicker, PreviewPlaysThroughTheAnimatedImageControl)
{
    const std::string table = std::string(std::getenv("OVIK_HOME")) + "/classes-faces.ini";
    std::remove(table.c_str());
    ::setenv("OVIK_CLASS_TABLE", table.c_str(), 1);
    void* library = ::dlopen((std::string(std::getenv("OVIK_BIN_DIR")) + "/libPictel.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto registerServer = reinterpret_cast<int32_t (*)()>(::dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), 0);
    {
        CFaceSelectDialog picker;
        ShowAndActivate(&picker);
        PointTo(picker.Panel(), Centre(BuiltInFaceRect(0)));
        ASSERT_TRUE(picker.Panel()->Preview()->isVisible());
        EXPECT_TRUE(picker.Panel()->Preview()->IsAnimated());
        // The control drew the face into the preview: its centre is not the white background.
        const QImage shot = picker.Panel()->Preview()->grab().toImage();
        EXPECT_NE(QColor(shot.pixel(47, 48)), QColor(Qt::white));
    }
    ::unsetenv("OVIK_CLASS_TABLE");
    std::remove(table.c_str());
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
