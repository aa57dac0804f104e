/*
 * Gives the window tests a private program folder and a way to drive the real interface. Each test
 * copies the built skin into a temporary folder, makes it current and opens the resources on it;
 * the front end is then created on a host widget and reports to a window that stores its messages.
 * Helpers find the widget behind a skin element, click it, answer popup menus and save pictures.
 * Application path, current directory and installed skin are process-wide state, so set-up and
 * tear-down must stay paired.
 */
#include "mainwnd_fixture.h"

#include "testsupport/waits.h"

#include "platform/folders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

// fontconfig keeps its caches until the process ends; that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace mwtest {

QApplication& App() { return testsupport::TestApplication("mainwnd_tests"); }

void Pump()
{
    // Handling one event can post others, so several rounds are run. No round waits, so work that
    // needs time to pass belongs in PumpUntil.
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // handling any event. After the safety wait the result is false, which callers must assert on.
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(testsupport::kSafetyWait).count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QString BuiltSkinDir()
{
    // Without the variable the path is relative ("./skin"), so it must be read before SetUp
    // changes the current directory.
    const char* bin = std::getenv("OVIK_BIN_DIR");
    return QString::fromUtf8(bin ? bin : ".") + "/skin";
}

intptr_t RecordingWindow::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Message record{message, wParam, lParam, {}, {}};
    // The text is copied during the call because the record outlives it, and the sender's pointer
    // need not.
    if (message == mainmsg::kSelectAccount && wParam)
        record.text = reinterpret_cast<const wchar_t*>(wParam);
    if (message == mainmsg::kSkinChooser) {
        // The rectangle arrives as a heap object that the receiver owns. It is copied, then
        // deleted, so the stored wParam of this message must not be dereferenced later.
        record.rect = *reinterpret_cast<NotifyRect*>(wParam);
        delete reinterpret_cast<NotifyRect*>(wParam);
    }
    all.push_back(record);
    auto it = answers.find(message);
    return it == answers.end() ? 0 : it->second;
}

std::vector<RecordingWindow::Message> RecordingWindow::Received() const
{
    std::vector<Message> result;
    for (const Message& m : all)
        if (m.message != mainmsg::kSignatureEditor)
            result.push_back(m);
    return result;
}

std::vector<uint32_t> RecordingWindow::Numbers() const
{
    std::vector<uint32_t> result;
    for (const Message& m : Received())
        result.push_back(m.message);
    return result;
}

QWidget* ElementWidget(CSkinFrontEnd& frontEnd, ISkinElement* element)
{
    if (!element || !frontEnd.GetForm())
        return nullptr;
    // Widgets carry the address of their element in a dynamic property; comparing addresses finds
    // the right one even where names repeat.
    for (QWidget* widget : frontEnd.GetForm()->GetWidget()->findChildren<QWidget*>())
        if (widget->property("ovikSkinElement").value<quintptr>() == reinterpret_cast<quintptr>(element))
            return widget;
    return nullptr;
}

void ClickElement(CSkinFrontEnd& frontEnd, const std::wstring& name)
{
    QWidget* widget = ElementWidget(frontEnd, frontEnd.Element(name));
    ASSERT_NE(widget, nullptr) << QString::fromStdWString(name).toStdString();
    ASSERT_TRUE(widget->isVisible()) << QString::fromStdWString(name).toStdString();
    // A widget 200 wide is clicked at x = 8, one 10 wide at x = 5.
    const QPoint at(std::min(widget->width() / 2, 8), widget->height() / 2);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

void ChooseFromNextMenu(int command)
{
    // Call this before the menu opens: the timer fires inside the menu's own event loop, while the
    // code that opened it is still waiting.
    QTimer::singleShot(0, [command] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        if (command != 0)
            for (QAction* action : menu->findChildren<QAction*>())
                if (action->data().toInt() == command) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
        // Reached for 0 and for a command the menu lacks; closing lets the waiting caller
        // continue.
        menu->close();
    });
}

QString SaveScreenshot(QWidget& widget, const std::string& name)
{
    const QString folder = testsupport::ArtefactDir() + "/mainwnd";
    QDir().mkpath(folder);
    Pump();
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(widget.grab().save(path));
    return path;
}

void SkinFolderTest::SetUp()
{
    App();
    ASSERT_TRUE(dir.isValid());
    const QString skin = dir.filePath("skin");
    QDir().mkpath(skin);
    const QDir built(BuiltSkinDir());
    for (const QString& file : built.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(built.filePath(file), skin + "/" + file));
    if (m_edit) {
        QFile forms(skin + "/OvikIm.dui");
        ASSERT_TRUE(forms.open(QIODevice::ReadOnly));
        std::string text = forms.readAll().toStdString();
        forms.close();
        m_edit(text);
        ASSERT_TRUE(forms.open(QIODevice::WriteOnly | QIODevice::Truncate));
        forms.write(text.data(), static_cast<qint64>(text.size()));
    }
    // The old path and directory are kept so that TearDown can put them back for the next test.
    m_appPath = platform::GetAppPath();
    platform::SetAppPath(dir.path().toStdWString() + L"/");
    m_cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ASSERT_EQ(resources.Open(), 0);
    resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
    SetAppSkinRes(&resources);
}

void SkinFolderTest::TearDown()
{
    Pump();
    SetAppSkinRes(nullptr);
    QDir::setCurrent(m_cwd);
    platform::SetAppPath(m_appPath);
}

void FrontEndTest::SetUp()
{
    SkinFolderTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
    // checked here.
    if (HasFatalFailure())
        return;
    host = std::make_unique<QWidget>();
    owner = std::make_unique<RecordingWindow>();
    ui = std::make_unique<CDUIMain>();
    ASSERT_EQ(ui->Init(host.get(), owner->GetSafeHwnd()), 1);
    host->show();
    Pump();
    // Messages sent while the form was being built are dropped; tests see only what they cause.
    owner->Clear();
}

void FrontEndTest::TearDown()
{
    // The front end goes first, since it was given the host and the owner's handle.
    ui.reset();
    host.reset();
    owner.reset();
    SkinFolderTest::TearDown();
}

bool FrontEndTest::Visible(const wchar_t* name)
{
    ISkinElement* element = ui->Element(name);
    return element && element->IsVisible();
}

} // namespace mwtest
