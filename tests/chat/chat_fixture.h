// The chat window's test bed: a program folder with the built skin and
// faces, the skin resources and the dialog manager installed as the
// application's with the chat window registered, and an environment that
// records what the window sends, writes and shows, with a clock the test
// moves.
#pragma once

#include "support.h"

#include "chat/chat_dialog.h"
#include "chat/chat_environment.h"
#include "chat/chat_ui.h"

#include "dialog/manager_dialog.h"
#include "module/request.h"
#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "platform/history_store.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class FakeChatEnvironment : public IChatEnvironment {
public:
    FakeChatEnvironment();
    bool HasApp() override { return true; }
    bool SignedIn() override { return signedIn; }
    bool IsLocked() override { return locked; }
    CUserSet* UserSet() override { return &settings; }
    bool IsPendingSender(const std::wstring& uid) override { return pending.count(uid) != 0; }
    CSingleChatMsgMgr* PacketBuilder() override
    {
        return !hasBuilder ? nullptr : layerBuilder ? layerBuilder : &builder;
    }
    int SendPacket(const std::wstring& stanza) override
    {
        packets.push_back(stanza);
        return useSession ? ::SendPacket(stanza) : sendResult;
    }
    bool WriteHistory(const his_feild_st& record) override
    {
        history.push_back(record);
        return true;
    }
    void TellRecentTalk(const std::wstring& uid, std::time_t) override { recent.push_back(uid); }
    chat::PeerLookup LookUpPeer(const std::wstring& uid) override;
    std::wstring FriendDisplayName(const std::wstring& uid) override
    {
        auto it = friends.find(uid);
        return it == friends.end() ? std::wstring() : it->second.name;
    }
    bool PlaySound(SoundEvent event) override
    {
        sounds.push_back(event);
        return true;
    }
    void RemovePendingSender(const std::wstring&) override {}
    void OpenPendingSender(const std::wstring& uid) override { opened.push_back(uid); }
    const platform::Clock& Clock() override { return clock; }
    std::time_t Now() override { return now; }
    bool Alert(QWidget*) override
    {
        ++alerts;
        return alertWasActive;
    }
    void MessageBox(QWidget*, const std::wstring& text, const std::wstring&) override { boxes.push_back(text); }
    bool Ask(QWidget*, const std::wstring& text, const std::wstring&) override
    {
        questions.push_back(text);
        return answer;
    }
    QString ChoosePicture(QWidget*, bool withBitmapFilter) override
    {
        bitmapFilters.push_back(withBitmapFilter);
        return picture;
    }
    std::wstring ChooseOfflineFile(QWidget*) override { return offlineChoice; }
    std::wstring ChooseSavePath(QWidget*, const std::wstring& proposedName) override
    {
        proposedNames.push_back(proposedName);
        return saveChoice;
    }

    bool signedIn = true;
    bool locked = false;
    bool useSession = false; // through the real session (end-to-end tests)
    bool hasBuilder = true;
    int sendResult = 100;
    bool answer = true;
    QString picture;
    std::vector<bool> bitmapFilters; // per picture dialog: "Windows Bitmap" offered
    std::wstring offlineChoice;           // the file chooser's answer (empty: cancelled)
    std::wstring saveChoice;              // the save dialog's answer
    std::vector<std::wstring> proposedNames;
    CUserSet settings;
    CSingleChatMsgMgr builder;
    CSingleChatMsgMgr* layerBuilder = nullptr; // the message layer's, as the program hands out
    platform::ManualClock clock;
    std::time_t now = 0;
    std::set<std::wstring> pending; // senders in the pending-message index
    std::map<std::wstring, chat::PeerEntry> friends;
    std::map<std::wstring, chat::PeerEntry> directory;
    std::vector<std::wstring> packets;
    std::vector<his_feild_st> history;
    std::vector<std::wstring> recent;
    std::vector<SoundEvent> sounds;
    std::vector<std::wstring> boxes;
    std::vector<std::wstring> questions;
    int alerts = 0;
    bool alertWasActive = false;    // what the alert answers
    std::vector<std::wstring> opened; // senders taken off the pending list
};

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A chat window handed out by the dialog manager for the peer, shown.
    CChatDialog* Open(const std::wstring& peer, bool show = true);
    // A left click in the middle of the named element of the window's form.
    static void Click(CSkinFrontEnd& frontEnd, const wchar_t* name);
    // Saves the window's picture as "<artefacts>/chat/<name>.png" and returns the path.
    static QString SaveScreenshot(QWidget& widget, const std::string& name);
    // Posts a chat from `from` to the window, as the message layer does.
    static void PostChat(CChatDialog& window, const std::wstring& from, std::wstring body);
    // The conversation view's text.
    static std::wstring ViewText(CChatDialog& window);
    static std::wstring StripText(CChatDialog& window);
    // The chat stanzas sent (typing notices and nudges aside).
    int ChatPackets() const
    {
        int count = 0;
        for (const std::wstring& packet : env.packets)
            count += packet.find(L"type=\"chat\"") != std::wstring::npos;
        return count;
    }

    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    QTemporaryDir dir;
    std::wstring before;
    CSkinRes resources;
    CManagerDialog manager;
    FakeChatEnvironment env;
};
