// The about box's version line and OK.
#include "mainwnd_fixture.h"

#include "mainwnd/about_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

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

// The search box's hint waits for the pointer to rest on the box, shows
// "请点击回车进行搜索" and goes when the pointer leaves; switched off, moving
// over the box asks for nothing.
TEST_F(AboutBoxTest, SearchHintShowsWhereThePointerRestsAndGoesWhenItLeaves)
{
    QWidget host;
    CSpecialEdit* box = new CSpecialEdit(&host);
    box->setGeometry(10, 10, 200, 24);
    host.resize(240, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QString hint = QString::fromWCharArray(kSearchHint);
    auto move = [&](int x) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 12), box->mapToGlobal(QPointF(x, 12)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &event);
    };
    auto leave = [&] {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(box, &event);
    };
    auto hintShown = [&] { return QToolTip::isVisible() && QToolTip::text() == hint; };
    EXPECT_TRUE(box->hasMouseTracking());

    move(20);
    EXPECT_FALSE(box->Tracking());
    EXPECT_FALSE(box->HintPending()) << "the hint is off";

    box->SetHintEnabled(true);
    move(20);
    EXPECT_TRUE(box->Tracking());
    EXPECT_TRUE(box->HintPending());
    ASSERT_TRUE(PumpUntil(hintShown));
    leave();
    EXPECT_FALSE(box->Tracking());
    EXPECT_TRUE(PumpUntil([] { return !QToolTip::isVisible(); })) << "the hint goes with the pointer";

    // Leaving before the pointer rested cancels the hint still to come.
    move(30);
    ASSERT_TRUE(box->HintPending());
    leave();
    EXPECT_FALSE(box->HintPending());
    EXPECT_FALSE(box->Tracking());
    // Switched off while one waits: nothing comes.
    move(40);
    ASSERT_TRUE(box->HintPending());
    box->SetHintEnabled(false);
    EXPECT_FALSE(box->HintPending());
}
