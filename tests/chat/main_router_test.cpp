// The main window's routing of incoming notices, with a recording host: mail
// counts and new-mail notices, contact requests and answers, the presence
// toast, the tip client's commands, and records freed on every path (the
// sanitizer build finds a leak or a double free).
#include "chat/main_router.h"

#include "common/xml_document.h"
#include "msgflow/context.h"
#include "utility/user_set.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Feeds messages to CMainMessageRouter and checks what the router asks of its host. The fixture
// puts each payload in a heap record and passes its address as lParam, and ownership goes with it.
// The router then calls back through the host interface. The host answers from fields a test sets
// beforehand and logs each action in vectors and sets, which the test reads afterwards together
// with the result code. PendingSet supplies the contact requests still waiting for an answer, and
// RecordingWindows takes the router's place of delivery for chat messages and events.
class RecordingHost : public IMainRouterHost {
public:
    bool HasMessageParser() override { return parser; }
    platform::WindowHandle MainWindow() override { return 0; }
    CUserSet* UserSet() override { return &settings; }
    bool HasUser() override { return user; }
    bool IsLocked() override { return locked; }
    bool SetMailCount(int count) override
    {
        mailCount = count;
        return true;
    }
    bool PlaySound(SoundEvent event) override
    {
        sounds.push_back(event);
        return true;
    }
    // The map holds one entry per uid, so the list has either no element or exactly one.
    std::vector<UserEntry> FriendEntries(const std::wstring& uid) override
    {
        auto it = friends.find(uid);
        return it == friends.end() ? std::vector<UserEntry>{} : std::vector<UserEntry>{it->second};
    }
    bool IsDirectoryUser(const std::wstring& uid) override { return directory.count(uid) > 0; }
    std::wstring OrganisationName(const std::wstring& uid) override { return L"Name of " + uid; }
    // Besides logging the call, this stores the friend, so a later FriendEntries or
    // FindFriendInGroup sees it. Adding the same uid again replaces the entry and with it the
    // group.
    bool AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group) override
    {
        added.push_back(uid + L"|" + name + L"|" + group);
        UserEntry entry;
        entry.uid = uid;
        entry.nickname = name;
        entry.groupId = group;
        friends[uid] = entry;
        return true;
    }
    std::optional<UserEntry> FindFriendInGroup(const std::wstring& group, const std::wstring& uid) override
    {
        auto it = friends.find(uid);
        if (it == friends.end() || it->second.groupId != group)
            return std::nullopt;
        return it->second;
    }
    // The entry belongs to this call and is freed when it returns, so only its uid is kept. A null
    // entry is logged as "null" and still counts as a post.
    void PostToFriendList(uintptr_t code, std::unique_ptr<UserEntry> entry) override
    {
        posted.push_back(std::to_wstring(code) + L"|" + (entry ? entry->uid.str() : L"null"));
    }
    void ApplyPresence(const PresenceRecord& record) override { presences.push_back(record.from); }
    // The key is sender, bar, text. It must be built just as OpenRequestWindow builds it from s2
    // and s4, or a repeated request would no longer be recognised.
    bool HasRequestWindow(const std::wstring& from, const std::wstring& text) override
    {
        return requests.count(from + L"|" + text) > 0;
    }
    void OpenRequestWindow(const FourStringRecord& request) override
    {
        // A set ignores a pair it already has, while requestGroups grows with every window opened.
        requests.insert(request.s2 + L"|" + request.s4);
        requestGroups.push_back(request.s1);
    }
    void ShowNoticeTip(const std::wstring& text) override { notices.push_back(text); }
    int ToastCount() override { return toastCount; }
    bool HasToastManager() override { return toastManager; }
    bool ShowToast(const std::wstring& from, const std::wstring& text) override
    {
        toasts.push_back(from + L"|" + text);
        return true;
    }
    void MessageBox(const std::wstring& text, const std::wstring&) override { boxes.push_back(text); }
    void OpenSmsComposer(const std::wstring& recipient) override { sms.push_back(recipient); }
    bool CreateGroupChat(const std::wstring& subject, const std::vector<std::wstring>& members) override
    {
        // Every member is followed by a comma, the last one too: members a and b give
        // "subject:a,b,", and an empty list gives "subject:".
        std::wstring line = subject + L":";
        for (const std::wstring& m : members)
            line += m + L",";
        groupChats.push_back(line);
        return true;
    }

    // The flags start in the state that lets the router act, so a test changes just the one it is
    // about.
    bool parser = true;
    bool user = true;
    bool locked = false;
    CUserSet settings;
    // No test passes this count, so a value still at -100 means SetMailCount was not called.
    int mailCount = -100;
    int toastCount = 0;
    bool toastManager = true;
    std::vector<SoundEvent> sounds;
    std::map<std::wstring, UserEntry> friends;
    std::set<std::wstring> directory;
    std::vector<std::wstring> added, posted, presences, notices, toasts, boxes, sms, groupChats, requestGroups;
    std::set<std::wstring> requests;
};

// Maps the uid a request was sent to onto the group the user chose for it.
class PendingSet : public IPendingContactRequests {
public:
    // Taking a request removes it, so a second answer from the same uid finds nothing pending.
    std::optional<std::wstring> TakePendingRequest(const std::wstring& uid) override
    {
        auto it = groups.find(uid);
        if (it == groups.end())
            return std::nullopt;
        // Copied before the erase, which destroys the string the iterator refers to.
        std::wstring group = it->second;
        groups.erase(it);
        return group;
    }
    std::map<std::wstring, std::wstring> groups;
};

class MainRouterTest : public ::testing::Test {
protected:
    // Only for messages the router handles, since it expects Handle to return true. The start
    // value of -99 shows through if Handle leaves the result unset.
    intptr_t Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        intptr_t result = -99;
        EXPECT_TRUE(router.Handle(message, wParam, lParam, result));
        return result;
    }
    // The outcome of Load is not looked at, so text that does not parse reaches the router as well
    // and the router has to refuse it. The document is not deleted here because the router frees
    // it.
    intptr_t Subscription(const std::wstring& xml)
    {
        auto* document = new CXmlDocument(xml);
        document->Load();
        return Post(WM_SUBSCRIPTION, 0, reinterpret_cast<intptr_t>(document));
    }
    // An empty status leaves the present bits at 0, as if the notice had carried none. The
    // argument single travels as wParam: 1 for a notice on its own, 0 for one out of a list.
    intptr_t Presence(std::wstring from, std::wstring status, uintptr_t single)
    {
        auto* record = new PresenceRecord;
        record->from = std::move(from);
        record->status = std::move(status);
        record->present = record->status.empty() ? 0u : static_cast<uint32_t>(PresenceRecord::kStatus);
        return Post(WM_CONTACT_PRESENCE, single, reinterpret_cast<intptr_t>(record));
    }
    // Writes to the map directly, so the friend exists without showing up in host.added.
    void Friend(const std::wstring& uid, int status, const std::wstring& name = L"Bob")
    {
        UserEntry entry;
        entry.uid = uid;
        entry.nickname = name;
        entry.status = status;
        host.friends[uid] = entry;
    }

    // Members are built in this order and destroyed in reverse. The router is handed both objects,
    // so it has to stay last.
    RecordingHost host;
    PendingSet pending;
    CMainMessageRouter router{host, &pending};
};

TEST_F(MainRouterTest, MailCountIsShownAndStored)
{
    host.settings.account.clear(); // Save writes nothing for an empty account
    // wParam tells the router what lParam points to: a std::wstring with the count for 0, a
    // FiveStringRecord for 1. A mismatched pair would make it read and free the wrong type.
    EXPECT_EQ(Post(WM_MAIL_NOTICE, 0, reinterpret_cast<intptr_t>(new std::wstring(L"150"))), 0);
    EXPECT_EQ(host.mailCount, 150) << "the front end shows it as 99+";
    EXPECT_EQ(host.settings.unreadEmail, 150);
    EXPECT_EQ(Post(WM_MAIL_NOTICE, 0, 0), 1);
}

TEST_F(MainRouterTest, ANewMailNoticeWithTheTipOffIsOnlyFreed)
{
    host.settings.bEmailTip = false;
    auto* mail = new FiveStringRecord{L"a", L"b", L"c", L"d", L"e"};
    EXPECT_EQ(Post(WM_MAIL_NOTICE, 1, reinterpret_cast<intptr_t>(mail)), 0);
    EXPECT_TRUE(host.sounds.empty());
}

// The messaging layer as the router's deliveries see it: every chat window
// asked for is one recording window.
class RecordingWindows : public IMsgFlowContext {
public:
    class Window : public IMsgWindow {
    public:
        platform::WindowHandle Handle() const override { return 0; }
        void ShowRecvMessage(ChatMessageRecord&& record) override { got.push_back(L"message " + record.from); }
        void OnRecvNudgeOrTyping(const ChatEventRecord& record) override
        {
            got.push_back(record.method + L" " + record.from);
        }
        std::vector<std::wstring> got;
    };
    RecordingWindows() { settings.bNodgeTip = true; }
    const CUserSet* GetUserSet() override { return &settings; }
    bool HasDialogManager() override { return true; }
    // Every id gets the same window, which stays owned by this object, so the object must outlive
    // its use as context.
    IMsgWindow* GetOrCreateWindow(int, const std::wstring&) override { return &window; }

    CUserSet settings;
    Window window;
};

// A chat message or event reaches its window only through the message
// dispatcher; without one the router drops the record, and frees it (the
// sanitizer build reports a leak).
TEST_F(MainRouterTest, RecordsWithoutADispatcherAreDroppedAndFreed)
{
    RecordingWindows windows;
    // The context is global and points at a local object, so it is set back to null before the
    // test ends.
    SetMsgFlowContext(&windows);
    for (const bool dispatcher : {true, false}) {
        SCOPED_TRACE(dispatcher ? "with a dispatcher" : "without a dispatcher");
        host.parser = dispatcher;
        // Both passes share one window, so what the first pass delivered must go first.
        windows.window.got.clear();
        auto* record = new ChatMessageRecord;
        record->from = L"bob";
        // The result is 0 whether the record is delivered or dropped; only the window's list tells
        // the two apart.
        EXPECT_EQ(Post(WM_MSG_TO_MAIN, KIND_CHAT_MESSAGE, reinterpret_cast<intptr_t>(record)), 0);
        EXPECT_EQ(Post(WM_MSG_TO_MAIN, KIND_CHAT_EVENT, reinterpret_cast<intptr_t>(new ChatEventRecord{L"bob", L"nudge"})),
                  0);
        const std::vector<std::wstring> reached =
            dispatcher ? std::vector<std::wstring>{L"message bob", L"nudge bob"} : std::vector<std::wstring>{};
        EXPECT_EQ(windows.window.got, reached);
    }
    SetMsgFlowContext(nullptr);
    EXPECT_EQ(Post(WM_SYSMSG_TO_MAIN, 0, 0), 1) << "no record";
}

TEST_F(MainRouterTest, TwoIdenticalRequestsOpenOneWindow)
{
    const std::wstring request = L"<presence type=\"subscribe\" from=\"carol\" to=\"alice\"><item>"
                                 L"<group>friends</group><text>hello</text></item></presence>";
    EXPECT_EQ(Subscription(request), 0);
    EXPECT_EQ(Subscription(request), 1);
    EXPECT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requestGroups.front(), L"friends");
    Subscription(L"<presence type=\"subscribe\" from=\"carol\" to=\"alice\"><item><group>friends</group>"
                 L"<text>other</text></item></presence>");
    EXPECT_EQ(host.requests.size(), 2u) << "a different text opens a second window";
    EXPECT_EQ(Subscription(L"<presence type=\"subscribe\""), 1) << "a text that does not parse";
}

// Nothing is pending for mallory, so the answer is turned down with 1 before any friend, post or
// notice comes of it.
TEST_F(MainRouterTest, AStrangersAcceptanceAddsNobody)
{
    EXPECT_EQ(Subscription(L"<presence type=\"both\" from=\"mallory\" to=\"alice\"><item><group>a</group></item>"
                           L"<item><group>b</group></item></presence>"),
              1);
    EXPECT_TRUE(host.added.empty());
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(host.notices.empty());
}

TEST_F(MainRouterTest, AnAcceptedRequestAddsTheFriendToTheRequestedGroup)
{
    pending.groups[L"carol"] = L"colleagues";
    EXPECT_EQ(Subscription(L"<presence type=\"both\" from=\"carol\" to=\"alice\"><item><group>first</group></item>"
                           L"<item><group>second</group></item></presence>"),
              0);
    ASSERT_EQ(host.added.size(), 1u);
    // The group is the one kept with the pending request, not "first" or "second" from the answer,
    // and the name comes from OrganisationName.
    EXPECT_EQ(host.added[0], L"carol|Name of carol|colleagues");
    EXPECT_EQ(host.posted, std::vector<std::wstring>{L"2|carol"});
    EXPECT_EQ(host.notices, std::vector<std::wstring>{L"carol接受了您的好友请求"});
    // The request is answered: the same answer again adds nothing.
    Subscription(L"<presence type=\"both\" from=\"carol\" to=\"alice\"><item><group>x</group></item>"
                 L"<item><group>y</group></item></presence>");
    EXPECT_EQ(host.added.size(), 1u);
}

TEST_F(MainRouterTest, ARefusalIsShownAndAnswersTheRequest)
{
    pending.groups[L"dave"] = L"friends";
    EXPECT_EQ(Subscription(L"<presence type=\"cancel\" from=\"dave\" to=\"alice\"><item><group>a</group></item>"
                           L"</presence>"),
              0);
    EXPECT_EQ(host.notices, std::vector<std::wstring>{L"dave拒绝了您的好友请求"});
    // A refusal uses up the pending request just as an acceptance does.
    EXPECT_TRUE(pending.groups.empty());
    EXPECT_TRUE(host.added.empty());
    EXPECT_EQ(Subscription(L"<presence type=\"probe\" from=\"dave\"/>"), 1);
}

// The request is pending here, so the missing user is the one thing that stops the acceptance.
TEST_F(MainRouterTest, AnAcceptanceWithoutAUserShowsNothing)
{
    host.user = false;
    pending.groups[L"carol"] = L"g";
    EXPECT_EQ(Subscription(L"<presence type=\"both\" from=\"carol\"><item><group>a</group></item>"
                           L"<item><group>b</group></item></presence>"),
              1);
    EXPECT_TRUE(host.notices.empty());
}

// One toast is raised first, then each step breaks a single condition and the count must stay at
// 1. Settings are put back between steps so that no earlier one hides the next. Bob remains
// eligible throughout, because the host's ApplyPresence logs the sender and leaves his stored
// status at 0.
TEST_F(MainRouterTest, TheToastRule)
{
    Friend(L"bob", 0, L"Bob");
    Presence(L"bob", L"available", 1);
    ASSERT_EQ(host.toasts.size(), 1u);
    EXPECT_EQ(host.toasts[0], L"bob|Bob\n<bob>\n刚登录。");
    EXPECT_EQ(host.sounds, std::vector<SoundEvent>{SOUND_LOGON});

    Presence(L"bob", L"available", 0);
    EXPECT_EQ(host.toasts.size(), 1u) << "part of a presence list";
    Presence(L"bob", L"unavailable", 1);
    EXPECT_EQ(host.toasts.size(), 1u) << "signing out";
    Presence(L"carol", L"available", 1);
    EXPECT_EQ(host.toasts.size(), 1u) << "not a friend";
    Friend(L"erin", 1);
    Presence(L"erin", L"dnd", 1);
    EXPECT_EQ(host.toasts.size(), 1u) << "was online already";
    // Five toasts are already up, which is the limit.
    host.toastCount = 5;
    Presence(L"bob", L"available", 1);
    EXPECT_EQ(host.toasts.size(), 1u) << "a sixth toast";
    host.toastCount = 0;
    host.settings.bOnlineTip = false;
    Presence(L"bob", L"available", 1);
    EXPECT_EQ(host.toasts.size(), 1u) << "toasts switched off";
    host.settings.bOnlineTip = true;
    host.toastManager = false;
    Presence(L"bob", L"available", 1);
    EXPECT_EQ(host.toasts.size(), 1u) << "no toast manager";
    EXPECT_EQ(host.sounds.size(), 1u) << "no logon sound without its toast";
    // Every presence still reaches the friend list and the directory.
    EXPECT_EQ(host.presences.size(), 8u);

    // Without a nickname the text starts at the uid line, with no blank line before it.
    UserEntry nameless;
    nameless.uid = L"x";
    EXPECT_EQ(CMainMessageRouter::ToastText(nameless), L"<x>\n刚登录。");
}

TEST_F(MainRouterTest, TipClientCommandsActOnlyWithoutOurOwnTray)
{
    // The tray flag outlives the test, so its value is saved here and restored at the end.
    const bool tray = TrayInUse();
    SetTrayInUse(true);
    Post(WM_TIP_SHOW_MULCHAT, 0, reinterpret_cast<intptr_t>(new std::wstring(L"a;b;c;")));
    Post(WM_TIP_SHOW_SMS, 0, reinterpret_cast<intptr_t>(new std::wstring(L"bob")));
    EXPECT_TRUE(host.groupChats.empty());
    EXPECT_TRUE(host.sms.empty());

    SetTrayInUse(false);
    // A name counts once a semicolon closes it: "a;b;c" gives a and b, "a;b;c;" gives all three.
    // An empty first item ends the list, so ";a;" gives no members, yet the group chat is still
    // created.
    for (const wchar_t* list : {L"a;b;c", L"a;b;c;", L";a;"})
        Post(WM_TIP_SHOW_MULCHAT, 0, reinterpret_cast<intptr_t>(new std::wstring(list)));
    EXPECT_EQ(host.groupChats, (std::vector<std::wstring>{L"默认主题:a,b,", L"默认主题:a,b,c,", L"默认主题:"}));
    Post(WM_TIP_SHOW_SMS, 0, reinterpret_cast<intptr_t>(new std::wstring(L"bob")));
    EXPECT_EQ(host.sms, std::vector<std::wstring>{L"bob"});
    // This uid is in neither the friends nor the directory, so the user gets a message box and the
    // result is -1.
    EXPECT_EQ(Post(WM_TIP_SHOW_CHAT, 0, reinterpret_cast<intptr_t>(new std::wstring(L"nobody"))), -1);
    EXPECT_EQ(host.boxes, std::vector<std::wstring>{L"不能与此联系人IM聊天"});
    SetTrayInUse(tray);
}

TEST_F(MainRouterTest, OtherMessagesAreNotTheRouters)
{
    // Handle is called directly because Post would fail on a false return. lParam is 0, so no
    // record is left for anyone to free.
    intptr_t result = 0;
    EXPECT_FALSE(router.Handle(2121, 0, 0, result));
    EXPECT_FALSE(router.Handle(9999, 0, 0, result));
}

} // namespace
