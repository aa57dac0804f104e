// The vote window's test bed: a client session connected to the scripted IM
// server, the built skin in a program folder of the test's own, the skin
// resources and the dialog manager installed as the application's, a vote
// store file per test, a manual clock and recorders in place of the message
// boxes and the user picker.
#pragma once

#include "modules_support.h"

#include "dialog/manager_dialog.h"
#include "skinres/skin_res.h"
#include "vote/vote_dialog.h"
#include "vote/vote_dlg_ui.h"

#include "controls/buttons.h"
#include "controls/date_controls.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <optional>
#include <string>
#include <vector>

namespace votetest {

// The moment the tests live at: 10 January 2027, 12:00 local time.
std::time_t TestNow();

// The server's answers.
std::string ListReply(std::initializer_list<const char*> current, std::initializer_list<const char*> expired);
std::string DetailReply(const std::string& id, int64_t expires, std::vector<int> totals, bool single = true,
                        const std::string& owner = "alice", const std::string& title = "去哪儿");
imtest::Expect Vote(const char* type);

// A message box the window showed.
struct Box {
    std::wstring text;
    std::wstring caption;
    bool warning = false;
    bool operator==(const Box&) const = default;
};

class VoteWindowTest : public modtest::ServerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the vote store the window's controller reads first.
    void WriteStore(const std::string& xml) const;
    // Opens the window through the entry point, lets its first refresh go
    // out and answers the list request. The window, or null.
    CVoteDialog* OpenAndList(std::initializer_list<const char*> current, std::initializer_list<const char*> expired);
    CVoteDialog* Window() { return dynamic_cast<CVoteDialog*>(manager.Find(DLG_VOTE, kVoteDialogKey)); }

    // A left click in the middle of a named element of the form.
    static void Click(CSkinFrontEnd& frontEnd, const wchar_t* name);
    // A click (or double click) on row `row` of a list panel.
    static void ClickRow(CVote_ShowHistoryListDlg& panel, int row, bool doubleClick = false);
    static void ClickButton(QWidget* button);
    // Types text into a widget key by key, any characters (the test
    // library's key clicks take ASCII only).
    static void TypeText(QWidget* widget, const QString& text);
    // Saves the window's picture as "<artefacts>/vote/<name>.png".
    static void SaveScreenshot(QWidget& widget, const std::string& name);

    QTemporaryDir dir;
    std::wstring before;
    CSkinRes resources;
    CManagerDialog manager;
    platform::ManualClock clock;
    std::vector<Box> boxes;
    bool confirmAnswer = true;
    // The user picker: nothing means cancelled.
    std::optional<std::vector<std::wstring>> pickerAnswer;
    int pickerRuns = 0;
    std::wstring signedIn = L"alice";
};

// A stored vote, for WriteStore.
std::string StoredVote(const std::string& id, const std::string& title, const std::string& owner, int64_t expires,
                       std::vector<int> totals, bool single = true);

} // namespace votetest
