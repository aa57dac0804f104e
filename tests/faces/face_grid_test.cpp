#include "faces/face_view.h"

#include "widgets_fixture.h"

using namespace faces;
using namespace controlstest;
using namespace faces_test;

namespace {

QPoint Centre(const IntRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

class FaceGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = MakeTempFolder();
        owner.resize(16 + 9 * 40 + 20, 32 + 6 * 46 + 20);
        // A client of 6 rows of 9 columns.
        view = new CFaceView(&owner);
        view->setGeometry(10, 10, 16 + 9 * 40, 32 + 6 * 46 + 10);
        ShowAndActivate(&owner);
    }

    std::string folder;
    Owner owner;
    CFaceView* view = nullptr;
};

} // namespace

TEST_F(FaceGrid, PagesAndLinks)
{
    // Empty: header and links, "下一页" stays on page 0.
    view->Refresh();
    Click(view, Centre(view->NextLinkRect()));
    EXPECT_EQ(view->Page(), 0);

    const QString picture = MakePicture(QString::fromStdString(folder + "p.png"), 24, 24, Qt::yellow);
    for (int i = 0; i < 55; ++i) {
        ASSERT_EQ(view->AddFace(picture), i);
    }
    EXPECT_EQ(view->AddFace(QString::fromStdString(folder + "missing.png")), -1);
    view->Refresh();
    ASSERT_EQ(view->PageSize(), 54);
    EXPECT_EQ(view->PageCount(), 2);

    Click(view, Centre(view->NextLinkRect()));
    EXPECT_EQ(view->Page(), 1);
    Click(view, Centre(view->NextLinkRect()));   // the last page: nothing happens
    EXPECT_EQ(view->Page(), 1);
    Click(view, Centre(view->PreviousLinkRect()));
    EXPECT_EQ(view->Page(), 0);
    Click(view, Centre(view->NextLinkRect()));

    // Deleting the only face of the last page moves back one page.
    view->RemoveFace(54);
    view->Refresh();
    EXPECT_EQ(view->Page(), 0);

    // Three pages: a double click on a link turns one page, not two, since
    // its second click is a double click and not a press.
    while (view->Count() < 2 * 54 + 1) {
        ASSERT_GE(view->AddFace(picture), 0);
    }
    view->Refresh();
    ASSERT_EQ(view->PageCount(), 3);
    DoubleClick(view, Centre(view->NextLinkRect()));
    EXPECT_EQ(view->Page(), 1);
}

TEST_F(FaceGrid, ClicksSelectAndTellTheOwner)
{
    const QString a = MakePicture(QString::fromStdString(folder + "a.png"), 24, 24, Qt::red);
    const QString b = MakePicture(QString::fromStdString(folder + "b.png"), 60, 20, Qt::green);
    view->AddFace(a);
    view->AddFace(b);
    view->AddFace(a);
    view->Refresh();
    owner.received.clear();

    Click(view, Centre(view->CellRect(1)));
    ASSERT_FALSE(owner.received.empty());
    EXPECT_EQ(owner.received.back(), (Received{WM_FACEVIEW_SELECTION, 1, 0}));
    EXPECT_EQ(view->FirstSelected(), 1);
    EXPECT_EQ(view->NextSelected(), -1);

    Click(view, QPoint(view->width() / 2, view->height() - 60));   // no face
    EXPECT_EQ(owner.received.back(), (Received{WM_FACEVIEW_SELECTION, 0, 0}));
    EXPECT_EQ(view->FirstSelected(), -1);

    // A 60 x 20 picture is drawn 30 x 10, 4 pixels from the cell's left, centred.
    const IntRect cell = view->CellRect(1);
    const IntRect pic = view->PictureRect(1);
    EXPECT_EQ(pic.Width(), 30);
    EXPECT_EQ(pic.Height(), 10);
    EXPECT_EQ(pic.left, cell.left + 4);
    EXPECT_EQ(pic.top, cell.top + 14);
    const QImage shot = view->grab().toImage();
    // The buffer is copied to (2, 2); the picture's inside is green.
    EXPECT_EQ(QColor(shot.pixel(pic.left + 2 + 3, pic.top + 2 + 5)), QColor(Qt::green));
    shot.save(ArtifactPath(QStringLiteral("face_grid.png")));
}
