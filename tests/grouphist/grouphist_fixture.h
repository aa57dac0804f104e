// The history pane's and the group-chat window's test bed: the chat
// window's (built skin, dialog manager, recording chat environment) plus
// the group-chat window registered, a personal folder of the test's own
// whose history store the fixture fills, and a history-pane environment
// that records message boxes and the history manager's start.
#pragma once

#include "../chat/chat_fixture.h"

#include "chat/dlg_show_history.h"
#include "groupchat/mul_chat_dialog.h"

#include <string>
#include <vector>

class FakeHistoryPaneEnvironment : public IHistoryPaneEnvironment {
public:
    std::wstring PersonalDir() override { return personal; }
    std::wstring Account() override { return L"alice"; }
    std::wstring DisplayName(const std::wstring& uid) override { return uid == L"bob" ? L"Bob" : L""; }
    void MessageBox(QWidget*, const std::wstring& text) override { boxes.push_back(text); }
    bool StartHistoryManager(const std::vector<std::string>& arguments) override
    {
        started.push_back(arguments);
        return true;
    }

    std::wstring personal;
    std::vector<std::wstring> boxes;
    std::vector<std::vector<std::string>> started;
};

class GroupHistTest : public ChatWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `count` one-to-one records between alice and bob, the oldest
    // first, each body naming its number ("message <i>"); every fifth is a
    // received file, others carry a face or a picture in turn.
    void FillChat(int count);
    // The same for a room: members speak in turn.
    void FillRoom(int64_t room, int count);
    // A group-chat window for the room, shown.
    CMulChatDialog* OpenRoom(const std::wstring& room, bool show = true);
    static std::wstring PaneText(CDlgShowHistory& pane);
    static QString SaveArtefact(QWidget& widget, const std::string& name);

    std::wstring RichBody(int i);

    FakeHistoryPaneEnvironment paneEnv;
    std::wstring receivedFile;
};
