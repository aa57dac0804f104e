/*
 * Builds a skin folder in a temporary directory, points the application path at it and installs
 * the test's resources, dialog manager and message context as the application's own. TearDown
 * destroys the windows first and then takes these settings back in reverse order. Clicks and
 * widget lookups turn an element's rectangle into a point on the form's root widget and ask Qt
 * which child lies there, so they need a form that has been laid out.
 */
#include "sysmsg_fixture.h"

#include "platform/folders.h"

#include "testsupport/qt_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdlib>

void WindowTest::SetUp()
{
    // The path is process-wide, so the old one is kept for TearDown.
    before = platform::GetAppPath();
    const QString skin = dir.filePath("skin");
    QDir().mkpath(skin);
    if (m_forms.empty()) {
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"OvikIm.dui"), skin + "/OvikIm.dui"));
    } else {
        QFile forms(skin + "/OvikIm.dui");
        ASSERT_TRUE(forms.open(QIODevice::WriteOnly));
        forms.write(m_forms.data(), static_cast<qint64>(m_forms.size()));
    }
    ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"BlueIce.skn"), skin + "/BlueIce.skn"));
    platform::SetAppPath(dir.path().toStdWString() + L"/");
    // Open is given no folder, so the files and the application path must be in place first.
    ASSERT_EQ(resources.Open(), 0);
    resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
    SetAppSkinRes(&resources);
    SetAppDialogManager(&manager);
    SetMsgFlowContext(&context);
}

void WindowTest::TearDown()
{
    // Windows go while the manager, skin and context are still installed, and the pump then runs
    // what they left queued.
    manager.DestroyAll();
    PumpEvents();
    SetMsgFlowContext(nullptr);
    SetAppDialogManager(nullptr);
    SetAppSkinRes(nullptr);
    platform::SetAppPath(before);
}

void WindowTest::Click(CSkinFrontEnd& frontEnd, const wchar_t* name)
{
    ISkinElement* element = frontEnd.Element(name);
    ASSERT_NE(element, nullptr) << QString::fromWCharArray(name).toStdString();
    ISkinRect* rect = element->GetRect();
    // Near the left edge: a check box takes clicks on its box and text only.
    const int x = rect->GetLeft() + std::min((rect->GetRight() - rect->GetLeft()) / 2, 10);
    // For a rectangle from 20 to 120, x is 30; one only 12 wide is clicked 6 in, at its middle.
    const QPoint centre(x, (rect->GetTop() + rect->GetBottom()) / 2);
    QWidget* root = frontEnd.GetForm()->GetWidget();
    QWidget* target = root->childAt(centre);
    ASSERT_NE(target, nullptr);
    // mouseClick wants a position relative to the target, hence the mapping from root coordinates.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
}

QWidget* WindowTest::ElementWidget(CSkinFrontEnd& frontEnd, const wchar_t* name)
{
    ISkinElement* element = frontEnd.Element(name);
    if (!element)
        return nullptr;
    ISkinRect* rect = element->GetRect();
    // Uses the true middle, unlike Click, and also gives null when no child widget covers that
    // point.
    const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
    return frontEnd.GetForm()->GetWidget()->childAt(centre);
}

void WindowTest::SaveScreenshot(QWidget& widget, const std::string& name)
{
    const QString folder = testsupport::ArtefactDir(QStringLiteral("sysmsg"));
    // Pending layout and paint events run first, so the picture shows the current state.
    PumpEvents();
    EXPECT_TRUE(widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
}
