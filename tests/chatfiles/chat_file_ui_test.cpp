// The file-transfer pane's skin front end on the built skin: rows of both
// directions, the bottom bar's states, row buttons clicked for real, and
// screenshots of the pane in each state.
#include "chatfile/chat_file_ui.h"

#include "support.h"

#include "platform/folders.h"
#include "platform/text.h"
#include "skinres/skin_res.h"
#include "testsupport/qt_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using namespace chatfile;

namespace {

// Drives CChatFileUI in a real widget with the built skin, then reads back element texts and
// visibility. The fixture copies the skin to a temporary folder, points the application path there
// and opens the resources before it initialises the front end, which needs them. Clicks are real
// mouse events, and their effects come out in two ways: as direct calls, which Owner records as
// strings, and as window messages, which PaneWindow records as pairs. Calls can be checked after
// the click, while messages are awaited with PumpUntil.
class Owner : public CChatFileNotify {
public:
    void CancelAllSends() override { calls.push_back("cancel-all"); }
    bool AcceptAll() override
    {
        calls.push_back("accept-all");
        return true;
    }
    bool SaveAllAs() override
    {
        calls.push_back("save-all");
        return false;
    }
    void RefuseAll() override { calls.push_back("refuse-all"); }
    void CancelSend(int32_t id) override { calls.push_back("cancel " + std::to_string(id)); }
    bool SaveAs(int32_t id) override
    {
        calls.push_back("save " + std::to_string(id));
        // False stands for a user who cancels the save dialog; the row must then stay as it was.
        // Accept returns true, which moves its row on to receiving.
        return false;
    }
    void Refuse(int32_t id) override { calls.push_back("refuse " + std::to_string(id)); }
    bool Accept(int32_t id) override
    {
        calls.push_back("accept " + std::to_string(id));
        return true;
    }
    std::vector<std::string> calls;
};

// Stands in for the pane's window: records message 11024.
class PaneWindow : public platform::CWindowBase {
public:
    // The handle must exist before SetUp passes it to the front end as the target for row
    // commands.
    PaneWindow() { CreateWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // wParam carries the command and lParam the transfer id, for example CMD_CANCEL_SEND with
        // 11.
        if (message == WM_FILE_PANE_COMMAND)
            commands.emplace_back(wParam, lParam);
        return 1;
    }
    std::vector<std::pair<uintptr_t, intptr_t>> commands;
};

// The application exists before the fixture's widgets.
struct AppFirst {
    AppFirst() { TestApp(); }
};

// Base classes are constructed before members, so AppFirst creates the application before the host
// widget, which Qt does not allow without one.
class FileListTest : public ::testing::Test, protected AppFirst {
protected:
    void SetUp() override
    {
        TestApp();
        // The application path is global to the process, so it is kept here and put back in
        // TearDown for later tests.
        before = platform::GetAppPath();
        const QString skin = dir.filePath("skin");
        QDir().mkpath(skin);
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"OvikIm.dui"), skin + "/OvikIm.dui"));
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"BlueIce.skn"), skin + "/BlueIce.skn"));
        // Must come before Open, so that the skin folder copied above is the one in use.
        platform::SetAppPath(dir.path().toStdWString() + L"/");
        ASSERT_EQ(resources.Open(), 0);
        resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
        SetAppSkinRes(&resources);
        host.resize(159, 420);
        ASSERT_EQ(ui.Init(&host, pane.GetSafeHwnd()), 1);
        host.show();
        PumpEvents();
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, which is destroyed after
        // TearDown, so it must not stay set.
        SetAppSkinRes(nullptr);
        platform::SetAppPath(before);
    }
    std::string File(const std::string& name, size_t size)
    {
        std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    bool Shown(const wchar_t* name)
    {
        ISkinElement* element = ui.Element(name);
        // A name that is not found counts as not shown.
        return element && element->IsVisible();
    }
    bool ShownInRow(int row, const wchar_t* name)
    {
        ISkinElement* element = ui.RowElement(row, name);
        return element && element->IsVisible();
    }
    std::wstring RowText(int row, const wchar_t* name)
    {
        ISkinElement* element = ui.RowElement(row, name);
        // The marker keeps a missing element apart from one whose text is empty.
        return element ? element->GetText() : L"<none>";
    }
    // A real click on a row's button.
    void ClickRowButton(int row, const wchar_t* name)
    {
        ISkinElement* list = ui.Element(L"LisSendFile");
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(list, nullptr);
        ISkinElement* item = list->GetItem(row);
        ASSERT_NE(item, nullptr);
        ISkinForm* form = item->GetForm();
        ISkinElement* button = form->FindChild(name);
        ASSERT_NE(button, nullptr);
        ISkinRect* rect = button->GetRect();
        QWidget* root = form->GetWidget();
        // The rectangle is in the coordinates of the row form's root widget, so the centre can be
        // looked up there directly.
        const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
        // childAt returns visible children only, so a hidden button cannot receive the click.
        QWidget* target = root->childAt(centre);
        ASSERT_NE(target, nullptr);
        // The click position is relative to the target: a centre at (50, 10) over a widget placed
        // at (40, 5) becomes (10, 5).
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
        PumpEvents();
    }
    void Screenshot(const std::string& name)
    {
        const QString folder = testsupport::ArtefactDir() + "/chatfiles";
        QDir().mkpath(folder);
        // Pending layout and paint events are handled first, so the picture shows the final state.
        PumpEvents();
        EXPECT_TRUE(host.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
    }

    QTemporaryDir dir;
    std::wstring before;
    CSkinRes resources;
    QWidget host;
    Owner owner;
    PaneWindow pane;
    // Declared last and so destroyed first, while the host, pane and owner it was given still
    // exist.
    CChatFileUI ui{&owner};
};

} // namespace

TEST_F(FileListTest, OutgoingRowsThenIncomingHideTheBar)
{
    ui.AddSendItem(File("quarterly report.pdf", 1023999), 11);
    ui.AddSendItem(File(std::string(65, 'n') + ".docx", 999), 12);
    EXPECT_TRUE(Shown(L"UifSendFile"));
    EXPECT_TRUE(Shown(L"UIFChatFileAll"));
    // With outgoing rows alone the bar offers cancel but not accept.
    EXPECT_TRUE(Shown(L"BtnChatNone"));
    EXPECT_FALSE(Shown(L"BtnChataCcept"));
    EXPECT_EQ(RowText(0, L"StaChatAccept"), L"发送文件");
    EXPECT_EQ(RowText(0, L"StaChatPlan"), L"1000.0K");
    EXPECT_EQ(RowText(1, L"StaChatPlan"), L"999B");
    // The row shows the whole name, however long.
    EXPECT_EQ(RowText(1, L"StaChatFilm"), std::wstring(65, L'n') + L".docx");
    EXPECT_TRUE(ShownInRow(0, L"BtnChatNoneHot"));
    EXPECT_FALSE(ShownInRow(0, L"BtnChataCceptHot"));
    ui.SetItemProgress(40, 11);
    ui.SetItemSpeed("1.9M/S", 11);
    ui.SetItemStatus("409.6K/1000.0K", 11);
    Screenshot("file_pane_outgoing");

    // Mixed directions: the bar goes until the list is empty again.
    ui.AddReceiveItem(L"photo.jpg", "2147483648", 21, false);
    EXPECT_FALSE(Shown(L"UIFChatFileAll"));
    // The size arrives as decimal text and exceeds a signed 32-bit integer; 2147483648 / 1048576 =
    // 2048.
    EXPECT_EQ(RowText(2, L"StaChatPlan"), L"2048M");
    Screenshot("file_pane_mixed");

    // Cancelling a send from its row removes the row at once.
    ClickRowButton(0, L"BtnChatNoneHot");
    EXPECT_EQ(ui.FindRow(11), -1);
    // The row is already gone, but the command travels as a window message, so the test has to
    // wait for it.
    ASSERT_TRUE(PumpUntil([&] { return !pane.commands.empty(); }));
    EXPECT_EQ(pane.commands[0], (std::pair<uintptr_t, intptr_t>(CMD_CANCEL_SEND, 11)));
    ui.RemoveItem(12);
    ui.RemoveItem(21);
    // The list itself is hidden once its last row, 21, has been removed.
    EXPECT_FALSE(Shown(L"UifSendFile"));
}

TEST_F(FileListTest, IncomingRowsAcceptRefuseAndResume)
{
    ui.AddReceiveItem(L"design.png", "1024000", 31, false);
    // The last argument marks a resume offer. The size is 50 MiB, so the 30 percent set below
    // matches 15.0M of 50.0M.
    ui.AddReceiveItem(L"backup.tar", "52428800", 32, true);
    ui.AddReceiveItem(L"notes.txt", "1000", 33, false);
    EXPECT_TRUE(Shown(L"BtnChataCcept"));
    EXPECT_TRUE(Shown(L"BtnChatReject"));
    EXPECT_TRUE(Shown(L"BtnChatSaveAs"));
    EXPECT_FALSE(Shown(L"BtnChatNone"));
    EXPECT_EQ(RowText(0, L"StaChatAccept"), L"接收文件");
    EXPECT_EQ(RowText(0, L"StaChatPlan"), L"0.9766M");
    // A resume offer: "续传" and no save-as.
    EXPECT_EQ(RowText(1, L"BtnChataCceptHot"), L"续传");
    EXPECT_FALSE(ShownInRow(1, L"BtnChatSaveAsHot"));
    ui.SetItemProgress(30, 32);
    ui.SetItemStatus("15.0M/50.0M", 32);
    Screenshot("file_pane_incoming");

    ClickRowButton(0, L"BtnChataCceptHot");
    // Accepting goes straight to the owner, and its true result switches the row to receiving and
    // hides the button.
    EXPECT_EQ(owner.calls.back(), "accept 31");
    EXPECT_EQ(RowText(0, L"StaChatAccept"), L"正在接收...");
    EXPECT_FALSE(ShownInRow(0, L"BtnChataCceptHot"));
    ui.SetItemProgress(65, 31);
    ui.SetItemSpeed("500B/S", 31);
    ui.SetItemStatus("650.0K/1000.0K", 31);
    Screenshot("file_pane_receiving");

    // Save-as that the user cancels leaves the row as it was.
    ClickRowButton(2, L"BtnChatSaveAsHot");
    EXPECT_EQ(owner.calls.back(), "save 33");
    // Owner::SaveAs returned false, so the row still shows the text of an offer.
    EXPECT_EQ(RowText(2, L"StaChatAccept"), L"接收文件");

    ClickRowButton(2, L"BtnChatRejectHot");
    EXPECT_EQ(ui.FindRow(33), -1);
    ASSERT_TRUE(PumpUntil([&] { return !pane.commands.empty(); }));
    // Index 0 also proves that the earlier accept and save-as clicks sent no command to the pane's
    // window.
    EXPECT_EQ(pane.commands[0], (std::pair<uintptr_t, intptr_t>(CMD_REFUSE, 33)));

    // Accept-all hides every row's buttons and the bar.
    ISkinElement* acceptAll = ui.Element(L"BtnChataCcept");
    ASSERT_NE(acceptAll, nullptr);
    ISkinRect* rect = acceptAll->GetRect();
    // This button belongs to the main form, not to a row, so ClickRowButton cannot reach it and
    // its steps are repeated with the main form's root widget.
    QWidget* root = ui.GetForm()->GetWidget();
    const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
    QWidget* target = root->childAt(centre);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
    PumpEvents();
    EXPECT_EQ(owner.calls.back(), "accept-all");
    EXPECT_FALSE(Shown(L"UIFChatFileAll"));
    // Row 1 is the resume offer 32, which was not accepted on its own, so its new text comes from
    // accept-all.
    EXPECT_EQ(RowText(1, L"StaChatAccept"), L"正在接收...");
}
