/*
 * Builds a vote window for each test and drives it with simulated mouse and key events. SetUp
 * installs process-wide state (program folder, skin resources, dialog manager, vote services) that
 * points into the fixture object, and TearDown takes it out again in reverse, so the two must
 * change together. A test that needs stored votes writes them first; OpenAndList then opens the
 * window and answers its list request with text from ListReply. Creation times and the window's
 * wall time both come from TestNow, so test data and window agree on what has expired.
 */
#include "vote_fixture.h"

#include "support.h"

#include "platform/folders.h"
#include "platform/text.h"

#include "testsupport/qt_app.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>

namespace votetest {

std::time_t TestNow()
{
    std::tm parts{};
    parts.tm_year = 2027 - 1900;
    parts.tm_mon = 0;
    parts.tm_mday = 10;
    parts.tm_hour = 12;
    // A negative value lets mktime find out whether daylight saving applies; the zero left by
    // parts{} would claim standard time and could shift noon by an hour.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

imtest::Expect Vote(const char* type)
{
    return imtest::Expect::Root("iq").Method("vote").Attr("type", type);
}

// Ids in `current` are marked is-expire "n", those in `expired` "y", in that order. Two empty
// lists still give a well-formed reply with an empty list element.
std::string ListReply(std::initializer_list<const char*> current, std::initializer_list<const char*> expired)
{
    std::string body = "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><list>";
    for (const char* id : current)
        body += std::string("<vote-id is-expire=\"n\">") + id + "</vote-id>";
    for (const char* id : expired)
        body += std::string("<vote-id is-expire=\"y\">") + id + "</vote-id>";
    return body + "</list></iq>";
}

// The vote's total is summed from `totals`, so it cannot disagree with the options: {1, 3} gives
// total 4 with 选项1 at 1 and 选项2 at 3. Title and owner go in unescaped and must hold no XML markup.
std::string DetailReply(const std::string& id, int64_t expires, std::vector<int> totals, bool single,
                        const std::string& owner, const std::string& title)
{
    int sum = 0;
    std::string options;
    for (size_t i = 0; i < totals.size(); ++i) {
        sum += totals[i];
        options += "<option total=\"" + std::to_string(totals[i]) + "\">选项" + std::to_string(i + 1) + "</option>";
    }
    return "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><vote id=\"" + id + "\" title=\"" + title + "\" owner=\"" +
           owner + "\" create-time=\"" + std::to_string(TestNow() - 86400) + "\" expire-time=\"" +
           std::to_string(expires) + "\" total=\"" + std::to_string(sum) + "\" option=\"" +
           (single ? "single" : "multi") + "\">" + options + "</vote></iq>";
}

// Unlike DetailReply this has no iq envelope, and each option carries an id counted from 0 while
// its label counts from 1.
std::string StoredVote(const std::string& id, const std::string& title, const std::string& owner, int64_t expires,
                       std::vector<int> totals, bool single)
{
    int sum = 0;
    std::string options;
    for (size_t i = 0; i < totals.size(); ++i) {
        sum += totals[i];
        options += "<option id=\"" + std::to_string(i) + "\" total=\"" + std::to_string(totals[i]) + "\">选项" +
                   std::to_string(i + 1) + "</option>";
    }
    return "<Vote id=\"" + id + "\" total=\"" + std::to_string(sum) + "\" owner=\"" + owner + "\" option=\"" +
           (single ? "single" : "multi") + "\" create-time=\"" + std::to_string(TestNow() - 86400) +
           "\" expire-time=\"" + std::to_string(expires) + "\" title=\"" + title + "\">" + options + "</Vote>";
}

void VoteWindowTest::SetUp()
{
    TestApp();
    ServerFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    // Must be read before SetAppPath below, or TearDown would restore the temporary folder.
    before = platform::GetAppPath();
    const QString skin = dir.filePath("skin");
    // QFile::copy does not create folders, so the target has to exist first.
    QDir().mkpath(skin);
    for (const char* file : {"OvikIm.dui", "BlueIce.skn"})
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir()) + file, skin + "/" + file));
    platform::SetAppPath(dir.path().toStdWString() + L"/");
    ASSERT_EQ(resources.Open(), 0);
    resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
    SetAppSkinRes(&resources);
    SetAppDialogManager(&manager);
    CVoteDialog::Register(manager);
    clock.set(1000000);

    VoteServices services;
    // The callbacks read the fixture's members when called, so a test may change signedIn,
    // pickerAnswer or confirmAnswer after SetUp.
    services.signedInUser = [this] { return signedIn; };
    services.pickParticipants = [this](QWidget*, std::vector<std::wstring>& chosen) {
        ++pickerRuns;
        if (!pickerAnswer)
            return false;
        chosen = *pickerAnswer;
        return true;
    };
    services.tell = [this](const std::wstring& text, const std::wstring& caption, bool warning) {
        boxes.push_back({text, caption, warning});
    };
    services.confirm = [this](const std::wstring& text, const std::wstring& caption) {
        // A confirmation has no warning flag of its own and is recorded with true, which
        // comparisons against `boxes` must expect.
        boxes.push_back({text, caption, true});
        return confirmAnswer;
    };
    services.clock = &clock;
    // Wall time stands still at TestNow, apart from the manual clock, so moving the clock does not
    // make votes expire.
    services.wallTime = [] { return TestNow(); };
    services.storePath = (dir.path() + "/VoteDB.xml").toStdWString();
    services.storeTime = [] { return static_cast<int64_t>(TestNow()); };
    SetVoteServices(std::move(services));
}

void VoteWindowTest::TearDown()
{
    // The windows go first, while the services and resources they were opened with are still
    // installed. The services hold `this` and a pointer to `clock`, so they are cleared before the
    // fixture dies.
    manager.DestroyAll();
    PumpEvents();
    SetVoteServices({});
    SetAppDialogManager(nullptr);
    SetAppSkinRes(nullptr);
    platform::SetAppPath(before);
    ServerFixture::TearDown();
}

void VoteWindowTest::WriteStore(const std::string& xml) const
{
    // Opening truncates the file, so a second call replaces the store; pass several StoredVote
    // texts joined in one string.
    std::ofstream((dir.path() + "/VoteDB.xml").toStdString()) << "<data>" << xml << "</data>";
}

CVoteDialog* VoteWindowTest::OpenAndList(std::initializer_list<const char*> current,
                                         std::initializer_list<const char*> expired)
{
    CVoteDialog* window = OpenVoteWindow();
    if (!window)
        return nullptr;
    m_server.reply(Expect(Vote("list")), ListReply(current, expired));
    Sync();
    return window;
}

// The element's rectangle is in form coordinates: edges 48 and 69 give a centre at 58. The click
// goes to the child widget found there, hence the mapFrom. A failed ASSERT leaves only this
// helper, and the calling test runs on.
void VoteWindowTest::Click(CSkinFrontEnd& frontEnd, const wchar_t* name)
{
    ISkinElement* element = frontEnd.Element(name);
    ASSERT_NE(element, nullptr) << QString::fromWCharArray(name).toStdString();
    ISkinRect* rect = element->GetRect();
    const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
    QWidget* root = frontEnd.GetForm()->GetWidget();
    QWidget* target = root->childAt(centre);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
    modtest::Drain();
}

void VoteWindowTest::ClickRow(CVote_ShowHistoryListDlg& panel, int row, bool doubleClick)
{
    QTreeWidget* list = panel.List();
    QTreeWidgetItem* item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    const QPoint at = list->visualItemRect(item).center();
    // visualItemRect answers in viewport coordinates, so the click must go to the viewport and not
    // to the tree itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (doubleClick)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    modtest::Drain();
}

void VoteWindowTest::ClickButton(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    modtest::Drain();
}

void VoteWindowTest::TypeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // Key code 0 with the character as text; sendEvent delivers at once, so the characters
        // arrive in order without pumping events.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

void VoteWindowTest::SaveScreenshot(QWidget& widget, const std::string& name)
{
    const QString folder = testsupport::ArtefactDir() + "/vote";
    QDir().mkpath(folder);
    PumpEvents();
    EXPECT_TRUE(widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
}

} // namespace votetest
