// The about box's version line and OK.
#include "mainwnd_fixture.h"

#include "mainwnd/about_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace mwtest;

class AboutBoxTest : public SkinFolderTest {};

TEST_F(AboutBoxTest, VersionLineAndOk)
{
    CAboutDlg empty;
    empty.OnInitDialog();
    EXPECT_EQ(empty.VersionLine()->text(), QString::fromWCharArray(kAboutVersionLine)) << "an empty text keeps the line";

    CAboutDlg about;
    about.SetText(L"OvikIM 3.2.1 (build 18)");
    QTimer::singleShot(0, &about, [&] {
        SaveScreenshot(about, "about_box");
        QPushButton* ok = about.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    EXPECT_EQ(about.DoModal(), 1);
    EXPECT_FALSE(about.findChild<QLabel*>()->pixmap().isNull()) << "the program icon";
    EXPECT_EQ(about.VersionLine()->text(), QStringLiteral("OvikIM 3.2.1 (build 18)"));
}
