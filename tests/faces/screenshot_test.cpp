#include "faces/screenshot_view.h"

#include "widgets_fixture.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

using namespace faces;
using namespace controlstest;
using namespace faces_test;

namespace {

// A fixture screen: a colour ramp with a grid, so every pixel says where it is.
QImage FixtureScreen()
{
    QImage screen(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            screen.setPixel(x, y, qRgb(x % 256, y % 256, (x / 20 + y / 20) % 2 ? 200 : 60));
        }
    }
    return screen;
}

class FakeScreen : public ScreenSource {
public:
    bool available = true;
    int grabs = 0;
    bool Available() const override { return available; }
    QImage Grab() override
    {
        ++grabs;
        return FixtureScreen();
    }
};

struct SavedPaths : sigslot::has_slots {
    std::vector<std::wstring> paths;
    void OnSaved(const std::wstring& path) { paths.push_back(path); }
};

class ScreenShot : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = MakeTempFolder();
        viewer = std::make_unique<CScreenShotViewDlg>(FixtureScreen());
        viewer->SetPictureFolder(folder);
        viewer->SetClock([] {
            std::tm t {};
            t.tm_year = 126;
            t.tm_mon = 0;
            t.tm_mday = 2;
            t.tm_hour = 3;
            t.tm_min = 4;
            t.tm_sec = 5;
            return t;
        });
        viewer->saved.connect(&saved, &SavedPaths::OnSaved);
        ShowAndActivate(viewer.get());
    }

    std::string folder;
    SavedPaths saved;
    std::unique_ptr<CScreenShotViewDlg> viewer;
};

} // namespace

TEST_F(ScreenShot, DoubleClickWithoutDraggingSavesFourByFour)
{
    Click(viewer.get(), QPoint(30, 40));
    DoubleClick(viewer.get(), QPoint(30, 40));
    ASSERT_EQ(saved.paths.size(), 1u);
    EXPECT_EQ(platform::W2UTF8(saved.paths[0]), folder + "20260102030405.bmp");
    const QImage picture(QString::fromStdWString(saved.paths[0]));
    ASSERT_EQ(picture.size(), QSize(4, 4));
    EXPECT_EQ(picture.pixel(0, 0), FixtureScreen().pixel(30, 40));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(4, 4));
}

TEST_F(ScreenShot, DrawnRectangleIsNormalisedClippedAndNamedApart)
{
    EXPECT_EQ(viewer->toolTip(), QStringLiteral("屏幕截图"));
    // Drawn from bottom-right to top-left and past the screen's edge.
    Press(viewer.get(), QPoint(390, 290));
    PointTo(viewer.get(), QPoint(300, 200));
    Release(viewer.get(), QPoint(300, 200));
    EXPECT_EQ(viewer->Tracker().rect, (IntRect{394, 294, 300, 200}));
    // Once a rectangle is there, the tip tells how to take it.
    PointTo(viewer.get(), QPoint(10, 10));
    EXPECT_EQ(viewer->toolTip(), QStringLiteral("双击左键截取图像\r\n点击右键或ESC退出"));
    const std::wstring first = viewer->TakePicture();
    const std::wstring second = viewer->TakePicture();   // the same second
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(saved.paths.size(), 2u);
    const QImage picture(QString::fromStdWString(first));
    EXPECT_EQ(picture.size(), QSize(94, 94));
    EXPECT_EQ(picture.pixel(0, 0), FixtureScreen().pixel(300, 200));
    EXPECT_EQ(QImage(QString::fromStdWString(second)).size(), QSize(94, 94));
}

// A picture that cannot be written is no picture: no path is told and none
// returned, though the capture itself ran (it is on the clipboard).
TEST_F(ScreenShot, FailedWriteEmitsNothing)
{
    const std::string missing = folder + "missing/folder/";
    viewer->SetPictureFolder(missing);
    QGuiApplication::clipboard()->clear();
    Press(viewer.get(), QPoint(30, 40));
    PointTo(viewer.get(), QPoint(60, 70));
    Release(viewer.get(), QPoint(60, 70));
    ASSERT_EQ(viewer->Tracker().rect, (IntRect{34, 44, 60, 70}));
    EXPECT_EQ(viewer->TakePicture(), L"");
    EXPECT_TRUE(saved.paths.empty());
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(26, 26)) << "the capture ran";
    EXPECT_EQ(copied.pixel(0, 0), FixtureScreen().pixel(34, 44));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing))) << "nothing made on the way";

    // The same gesture with a folder that exists saves and tells the path.
    viewer->SetPictureFolder(folder);
    const std::wstring written = viewer->TakePicture();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(saved.paths, std::vector<std::wstring>{written});
}

TEST_F(ScreenShot, TrackingMovesTheSelectionAndEscRestoresIt)
{
    Press(viewer.get(), QPoint(100, 100));
    PointTo(viewer.get(), QPoint(200, 160));
    Release(viewer.get(), QPoint(200, 160));
    const IntRect drawn{104, 104, 200, 160};
    ASSERT_EQ(viewer->Tracker().rect, drawn);

    // Drag the inside by (20, 10).
    Press(viewer.get(), QPoint(150, 130));
    PointTo(viewer.get(), QPoint(170, 140));
    Release(viewer.get(), QPoint(170, 140));
    EXPECT_EQ(viewer->Tracker().rect, (IntRect{124, 114, 220, 170}));

    // Drag the bottom-right handle, then Esc: the rectangle comes back.
    const IntRect before = viewer->Tracker().rect;
    Press(viewer.get(), QPoint(221, 171));
    PointTo(viewer.get(), QPoint(300, 250));
    EXPECT_EQ(viewer->Tracker().rect.right, 299);   // the edge keeps its offset from the pointer
    QTest::keyClick(viewer.get(), Qt::Key_Escape);
    EXPECT_EQ(viewer->Tracker().rect, before);
    Release(viewer.get(), QPoint(300, 250));
    EXPECT_EQ(viewer->Tracker().rect, before);
    EXPECT_TRUE(viewer->isVisible());   // Esc ended the drag, not the viewer

    // A click outside an existing rectangle does nothing.
    Click(viewer.get(), QPoint(20, 20));
    EXPECT_EQ(viewer->Tracker().rect, before);
    PointTo(viewer.get(), QPoint(150, 150));
    viewer->grab().save(ArtifactPath(QStringLiteral("screenshot_tracker.png")));
}

TEST_F(ScreenShot, OneViewerAtATimeAndARefusingDisplayOpensNone)
{
    FakeScreen screen;
    ScreenShotHotKey hotKey(screen);
    EXPECT_TRUE(IsCaptureRunning());
    EXPECT_FALSE(hotKey.Run(nullptr, {}));
    EXPECT_EQ(screen.grabs, 0);
    viewer.reset();
    EXPECT_FALSE(IsCaptureRunning());

    screen.available = false;
    int told = 0;
    EXPECT_FALSE(hotKey.Run(nullptr, {}, [&] { ++told; }));
    EXPECT_FALSE(hotKey.Run(nullptr, {}, [&] { ++told; }));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(screen.grabs, 0);
}
