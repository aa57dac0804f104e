// What the messaging tests share: a Qt event loop, stand-in windows that
// record what is posted to them and free it, a context standing in for the
// application singleton, and a session connected to the scripted IM server.
#pragma once

#include "common/xml_document.h"
#include "imtest/scripted_server.h"
#include "message/records.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "msgflow/node_intake.h"
#include "msgflow/trans_message.h"
#include "platform/history_store.h"
#include "platform/result_registry.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include "testsupport/event_loop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msgtest {

using namespace std::chrono_literals;

using testsupport::App;
using testsupport::PumpUntil;

// What happened, in order.
using Log = testsupport::Recorder;

inline std::string U8(const std::wstring& text) { return platform::W2UTF8(text); }

// What a posted record says, in a few words.
std::string Describe(uint32_t message, uintptr_t wParam, intptr_t lParam);

// A conversation window (or the main window) that records every message it
// gets as "message/kind/what" and frees the record. UI thread.
class TestWindow : public platform::CWindowBase, public IMsgWindow {
public:
    explicit TestWindow(std::string name) : m_name(std::move(name)) { CreateWindowHandle(); }
    ~TestWindow() override { DestroyWindowHandle(); }

    platform::WindowHandle Handle() const override { return GetSafeHwnd(); }
    bool IsVisible() const override { return visible.load(); }
    bool IsMinimised() const override { return minimised.load(); }
    int ShowState() const override { return showState.load(); }
    void SetShowState(int state) override { showState = state; }
    void SetKey(const std::wstring& key) override { calls.add("key:" + U8(key)); }
    void Show() override
    {
        visible = true;
        calls.add("show");
    }
    void OpenChatDialog() override { calls.add("open"); }
    void ShowRecvMessage(ChatMessageRecord&& r) override
    {
        calls.add("recv:" + (r.utf8Body.empty() ? U8(r.body) : "utf8 " + std::to_string(r.utf8Body.size())));
    }
    void OnRecvNudgeOrTyping(const ChatEventRecord& r) override { calls.add("event:" + U8(r.method)); }
    void OnRecvFileOffer(const FiveStringRecord& r) override { calls.add("offer:" + U8(r.s4)); }
    bool HasFilePane() const override { return filePane; }
    void OnPeerAnswer(const FileResultRecord& r) override { calls.add("answer:" + U8(r.result)); }
    void ConnectToPeer(const SevenStringRecord& r) override { calls.add("connect:" + U8(r.s4)); }
    void OnRoomEvent(const RoomEventRecord& r) override { calls.add("room:" + U8(r.type)); }
    void ShowNextMessage() override { calls.add("next"); }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Set by a test to act on messages instead of only recording them.
    std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> handler;

    std::string m_name;
    std::atomic<bool> visible{false};
    std::atomic<bool> minimised{false};
    std::atomic<int> showState{0};
    bool filePane = false;
    Log posted; // what arrived through the window-message layer
    Log calls;  // what the layer called directly
};

// Stands in for the application singleton: windows by type and key, the
// friend list, sounds, icons, presence, settings and the history store.
class TestContext : public IMsgFlowContext {
public:
    TestContext();
    ~TestContext() override;

    history* GetHistory() override { return storesHistory ? &store : nullptr; }
    IMMsgCacheMgr* GetMsgCacheMgr() override { return cache.get(); }
    CSingleChatMsgMgr* GetSingleChatMsgMgr() override { return &single; }
    CMulChatMsgMgr* GetMulChatMsgMgr() override { return &rooms; }
    CMessage* GetMessageParser() override { return parser.get(); }
    const CUserSet* GetUserSet() override { return &settings; }
    bool IsLocked() override { return locked.load(); }
    std::wstring Account() override { return account; }
    int CurrentPresence() override { return presence.load(); }
    platform::WindowHandle MainWindow() override { return main->Handle(); }
    platform::WindowHandle RecentTalkWindow() override { return recent->Handle(); }
    bool HasDialogManager() override { return true; }
    IMsgWindow* FindWindow(int type, const std::wstring& key) override;
    IMsgWindow* GetOrCreateWindow(int type, const std::wstring& key) override;
    std::optional<ContactInfo> FindFriend(const std::wstring& uid) override;
    std::optional<ContactInfo> FindDirectoryUser(const std::wstring& uid) override;
    std::wstring GetDisplayName(const std::wstring& uid) override { return L"Name of " + uid; }
    SoundSettings GetSounds() override;
    bool PlaySound(const std::wstring& path) override
    {
        sounds.add(U8(path));
        return true;
    }
    IconHandle CreateSkinIcon(int image) override
    {
        skinIcons.add(std::to_string(image) + (std::this_thread::get_id() == uiThread ? "" : " off the UI thread"));
        return 1000 + image;
    }
    IconHandle CreateAvatarIcon(const std::wstring& path) override;
    void DestroyIcon(IconHandle icon) override { destroyedIcons.add(std::to_string(icon)); }
    std::time_t Now() override
    {
        const std::time_t set = now.load();
        return set != 0 ? set : std::time(nullptr);
    }

    // A window of the type and key, made on the UI thread (visible or not).
    TestWindow* AddWindow(int type, const std::wstring& key, bool visible = false);
    TestWindow* Window(int type, const std::wstring& key);

    std::unique_ptr<TestWindow> main;
    std::unique_ptr<TestWindow> recent;
    std::unique_ptr<CMessage> parser;
    std::unique_ptr<IMMsgCacheMgr> cache;
    CSingleChatMsgMgr single;
    CMulChatMsgMgr rooms;
    CUserSet settings;
    std::wstring account = L"alice";
    history store;
    std::atomic<bool> locked{false};
    // False: the layer finds no history store (writes nothing).
    std::atomic<bool> storesHistory{true};
    std::atomic<int> presence{1};
    std::atomic<std::time_t> now{0}; // 0: the clock's
    std::array<int32_t, SOUND_EVENT_COUNT> soundFlags{1, 1, 1, 1, 1};
    std::map<std::wstring, ContactInfo> friends;
    std::map<std::wstring, ContactInfo> directory;
    Log sounds;
    Log destroyedIcons;
    Log skinIcons; // each skin icon made: its image, and whether off the UI thread
    const std::thread::id uiThread = std::this_thread::get_id();
    Log mainHandled; // what the main window's handlers did
    std::string storePath;

private:
    std::mutex m_mutex;
    std::map<std::pair<int, std::wstring>, std::unique_ptr<TestWindow>> m_windows;
    int m_avatarIcons = 0;
};

// A session over loopback to the scripted server, with the parser's handlers
// registered under -3 and -4 and translate documents handed to a CTransMessage.
class SessionHost : public IClientHost {
public:
    explicit SessionHost(TestContext& context);
    ~SessionHost() override;
    CEventSocket* GetEventSocket() override { return &socket; }
    int OnServerConnected() override
    {
        connected = true;
        return 0;
    }
    void HandleTranslatePacket(CXmlDocument& document) override
    {
        translateResults.add(trans.HandlePacket(document) ? "taken" : "refused");
    }

    static constexpr int kDrainId = 99999;

    imtest::ScriptedServer server;
    int sessionConnection = 0;   // the session's connection to the server (frame clients may come later)
    CEventSocket socket;
    CTransMessage trans;
    Log translateResults;
    std::atomic<bool> connected{false};
};

// The next stanza that matches, running this thread's event loop meanwhile
// (the client's socket is read there).
std::optional<imtest::Stanza> ExpectPumping(imtest::ScriptedServer& server, const imtest::Expect& expected,
                                            std::chrono::milliseconds timeout = testsupport::kSafetyWait);

// Stands for the message-tip window: connected to the index's node signal
// as the program connects its tip window, it takes its own copy of a
// stanza and hands it back on the UI thread (message 3024) through the
// program's own intake.
class TipWindow : public INodeSubscriber {
public:
    static constexpr uint32_t kIntake = 3024;
    explicit TipWindow(TestContext& context);
    void OnNode(void* document) override;

    TestWindow window{"tip"};
};

// All records in every history row of a filter, as "type|from|to|subject|content",
// once at least `expected` are stored: the intake writes a message's record
// after handing the message to its window.
std::vector<std::string> ReadHistory(history& store, const his_feild_st& filter, int expected = 0);

} // namespace msgtest
