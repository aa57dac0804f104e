/*
 * Prepares a personal folder on disk and points the history pane at it through a fake environment.
 * The fill helpers write records straight into the history store in that folder, in the XML the
 * chat windows use, and a pane opened afterwards reads them back. A test therefore fills the store
 * first and opens the window second. Teardown runs the other way round: windows go before the
 * environment they use.
 */
#include "grouphist_fixture.h"

#include "richedit/vis_rich_edit.h"

#include "testsupport/qt_app.h"

#include <QDir>
#include <QFile>
#include <QImage>

void GroupHistTest::SetUp()
{
    ChatWindowTest::SetUp();
    CMulChatDialog::Register(manager);
    QDir().mkpath(dir.filePath("personal"));
    // The trailing slash is required: the store's path is made by appending "history.db" directly.
    paneEnv.personal = dir.filePath("personal").toStdWString() + L"/";
    // Registers the address of a fixture member, so TearDown must reset it before the fixture is
    // destroyed.
    SetHistoryPaneEnvironment(&paneEnv);
    QDir().mkpath(dir.filePath("Received"));
    receivedFile = dir.filePath("Received/report 1.pdf").toStdWString();
    QFile file(QString::fromStdWString(receivedFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
}

void GroupHistTest::TearDown()
{
    // Windows are destroyed and their pending events run while the pane environment is still set,
    // as a closing pane may yet use it.
    manager.DestroyAll();
    PumpEvents();
    SetHistoryPaneEnvironment(nullptr);
    ChatWindowTest::TearDown();
}

std::wstring GroupHistTest::RichBody(int i)
{
    CVisRichEditCtrl input;
    // The space after the number lets a test search for "message 2 " without also finding "message
    // 20 ".
    input.setPlainText(QStringLiteral("message %1 ").arg(i));
    // setPlainText leaves the cursor at the start; without this move the picture would come before
    // the words.
    input.moveCursor(QTextCursor::End);
    if (i % 2 == 0) {
        const std::wstring face = (dir.path() + "/face/3.gif").toStdWString();
        input.InsertAnimatedImage(richedit::PictureInfo(face, 9003, richedit::kSystemFace, L"3.gif"), face);
    } else {
        // Each odd number gets its own file and hue: 3 gives picture3.png with hue 3 * 37 = 111.
        const QString path = dir.filePath(QStringLiteral("picture%1.png").arg(i));
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
        picture.save(path, "PNG");
        input.InsertBitmap(picture,
                           richedit::PictureInfo(path.toStdWString(), 0, richedit::kPictureFile, L"picture.png"),
                           path.toStdWString());
    }
    return input.GetContentXml(dir.path().toStdWString(), dir.path().toStdWString(), 0).text;
}

void GroupHistTest::FillChat(int count)
{
    history store;
    ASSERT_TRUE(store.open(paneEnv.personal + L"history.db"));
    CChatMsgMgr writer;
    FontRecord font;
    font.height = -12;
    font.SetFaceName(L"Noto Sans");
    std::vector<his_feild_st> records;
    for (int i = 0; i < count; ++i) {
        const bool own = i % 2 == 1;
        // The file rule goes by position, not by speaker: record 4 is a file from bob, record 9
        // one from alice, and record 10 is text with a face from bob.
        const std::wstring content = i % 5 == 4 ? writer.GetFileHistoryXml(receivedFile)
                                                : writer.GetTextHistoryXml(RichBody(i), font, 0x00503010);
        records.push_back(MakeHistoryRecord(L"single", 1773000000 + i * 60, own ? L"alice" : L"bob",
                                            own ? L"bob" : L"alice", content));
    }
    // Someone else's conversation, which the pane must not show.
    records.push_back(MakeHistoryRecord(L"single", 1773000000, L"carol", L"alice",
                                        writer.GetTextHistoryXml(L"carol's words", font, 0)));
    ASSERT_TRUE(store.write_batch(records.data(), records.size()));
}

void GroupHistTest::FillRoom(int64_t room, int count)
{
    history store;
    ASSERT_TRUE(store.open(paneEnv.personal + L"history.db"));
    CChatMsgMgr writer;
    FontRecord font;
    font.height = -12;
    font.SetFaceName(L"Noto Sans");
    const wchar_t* speakers[] = {L"alice", L"bob", L"carol"};
    std::vector<his_feild_st> records;
    for (int i = 0; i < count; ++i) {
        // A room record has no single recipient, so that field stays empty and the room number
        // ties it to the window.
        records.push_back(MakeHistoryRecord(L"multi", 1773000000 + i * 60, speakers[i % 3], L"",
                                            writer.GetTextHistoryXml(L"room message " + std::to_wstring(i), font,
                                                                     0x00503010),
                                            room));
    }
    ASSERT_TRUE(store.write_batch(records.data(), records.size()));
}

CMulChatDialog* GroupHistTest::OpenRoom(const std::wstring& room, bool show)
{
    // Null when no window was made or it is of another type, so callers check the result.
    auto* window = dynamic_cast<CMulChatDialog*>(manager.GetOrCreate(DLG_MULCHAT, room));
    if (window && show) {
        window->show();
        PumpEvents();
    }
    return window;
}

std::wstring GroupHistTest::PaneText(CDlgShowHistory& pane) { return pane.View()->toPlainText().toStdWString(); }

QString GroupHistTest::SaveArtefact(QWidget& widget, const std::string& name)
{
    const QString folder = testsupport::ArtefactDir() + "/grouphist";
    QDir().mkpath(folder);
    // Lets pending layout and painting finish before the widget is grabbed.
    PumpEvents();
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(widget.grab().save(path));
    return path;
}
