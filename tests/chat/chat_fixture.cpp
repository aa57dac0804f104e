/*
 * Sets up the surroundings a chat window needs in a test and drives the window from outside.
 * Set-up builds a skin and face folder in the test's own directory, then points the
 * application-wide path, skin, dialog manager and chat environment at the fixture's objects.
 * Windows are then made through the manager and read what they need through those globals, so the
 * globals must outlive every window. Tear-down therefore destroys the windows first and resets the
 * globals afterwards.
 */
#include "chat_fixture.h"

#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"

#include "platform/folders.h"
#include "platform/winmsg.h"
#include "testsupport/qt_app.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <memory>

FakeChatEnvironment::FakeChatEnvironment()
{
    settings.account = L"alice";
    settings.nickname = L"Alice";
    clock.set(1000000);
    // A fixed afternoon, so that "today" is stable.
    std::tm at{};
    // struct tm counts years from 1900 and months from 0, so 126, 2 and 9 give 9 March 2026,
    // 15:04:05 local time.
    at.tm_year = 2026 - 1900;
    at.tm_mon = 2;
    at.tm_mday = 9;
    at.tm_hour = 15;
    at.tm_min = 4;
    at.tm_sec = 5;
    // A negative value lets mktime work out whether daylight saving applies, so the hour stays 15
    // in any time zone.
    at.tm_isdst = -1;
    now = std::mktime(&at);
}

// Uses find rather than operator[], so asking about an unknown uid adds no entry; the two maps are
// searched independently and either half may stay unset.
chat::PeerLookup FakeChatEnvironment::LookUpPeer(const std::wstring& uid)
{
    chat::PeerLookup lookup;
    if (auto it = friends.find(uid); it != friends.end())
        lookup.friendEntry = it->second;
    if (auto it = directory.find(uid); it != directory.end())
        lookup.directoryEntry = it->second;
    return lookup;
}

void ChatWindowTest::SetUp()
{
    // Saved before the first assertion: a failed ASSERT leaves SetUp early, yet TearDown still
    // runs and restores this path.
    before = platform::GetAppPath();
    const QString skin = dir.filePath("skin");
    QDir().mkpath(skin);
    for (const char* file : {"OvikIm.dui", "BlueIce.skn"})
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir()) + file, skin + "/" + file));
    // The built-in faces beside the program.
    const QDir faces(QString::fromStdWString(BuiltSkinDir()) + "../face");
    QDir().mkpath(dir.filePath("face"));
    for (const QString& name : faces.entryList(QDir::Files))
        QFile::copy(faces.filePath(name), dir.filePath("face/" + name));
    platform::SetAppPath(dir.path().toStdWString() + L"/");
    ASSERT_EQ(resources.Open(), 0);
    resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
    SetAppSkinRes(&resources);
    SetAppDialogManager(&manager);
    SetChatEnvironment(&env);
    CChatDialog::Register(manager);
    chat::PeerEntry bob;
    bob.name = L"Bob";
    bob.mood = L"在开会";
    bob.status = 1;
    env.friends[L"bob"] = bob;
    env.directory[L"bob"] = bob;
}

void ChatWindowTest::TearDown()
{
    manager.DestroyAll();
    // Lets events still queued run while the environment, manager and skin are in place.
    PumpEvents();
    SetChatEnvironment(nullptr);
    SetAppDialogManager(nullptr);
    SetAppSkinRes(nullptr);
    platform::SetAppPath(before);
}

CChatDialog* ChatWindowTest::Open(const std::wstring& peer, bool show)
{
    auto* window = dynamic_cast<CChatDialog*>(manager.GetOrCreate(DLG_CHAT, peer));
    if (window && show) {
        window->show();
        PumpEvents();
    }
    return window;
}

// Clicks the centre of the element's rectangle, so edges 10 and 50 give 30. A failed ASSERT
// returns from this helper only; the calling test carries on.
void ChatWindowTest::Click(CSkinFrontEnd& frontEnd, const wchar_t* name)
{
    ISkinElement* element = frontEnd.Element(name);
    ASSERT_NE(element, nullptr) << QString::fromWCharArray(name).toStdString();
    QWidget* root = frontEnd.GetForm()->GetWidget();
    ISkinRect* rect = element->GetRect();
    const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
    QWidget* target = root->childAt(centre);
    ASSERT_NE(target, nullptr) << QString::fromWCharArray(name).toStdString();
    // The centre is in the root widget's coordinates, while mouseClick expects the target's own.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
}

QString ChatWindowTest::SaveScreenshot(QWidget& widget, const std::string& name)
{
    const QString folder = testsupport::ArtefactDir() + "/chat";
    QDir().mkpath(folder);
    PumpEvents();
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(widget.grab().save(path));
    return path;
}

// The record is posted, not handled here, so callers must pump events before looking for its text.
void ChatWindowTest::PostChat(CChatDialog& window, const std::wstring& from, std::wstring body)
{
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = from;
    record->body = std::move(body);
    platform::PostRecord(window.Handle(), WM_CHAT_MESSAGE, 0, std::move(record));
}

std::wstring ChatWindowTest::ViewText(CChatDialog& window)
{
    return window.HistoryView()->toPlainText().toStdWString();
}

std::wstring ChatWindowTest::StripText(CChatDialog& window)
{
    return window.NoticeStrip()->toPlainText().toStdWString();
}
