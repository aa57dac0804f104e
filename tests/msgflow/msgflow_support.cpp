/*
 * Test scaffolding that drives the messaging layer against recording windows and a scripted server
 * on loopback. A stanza the server sends reaches the parser through the handlers SessionHost
 * registers; the layer finds its windows through TestContext, and TestWindow logs a description of
 * what arrives before freeing it or passing it to a handler. The context must be built before the
 * session and outlive it, because the registered handlers keep a raw pointer to its parser. The
 * helpers that wait for results keep running the Qt event loop meanwhile, since parts of the work
 * happen on this thread.
 */
#include "msgflow_support.h"

#include <unistd.h>

namespace msgtest {

namespace {

// Views the posted integer as the record it points to, with no copy and no change of owner.
// Nothing checks the type, so the caller must have picked T from the message and its kind.
template <typename T>
const T& R(intptr_t lParam)
{
    return *reinterpret_cast<const T*>(lParam);
}

} // namespace

// Reads the record and leaves it allocated, so it must run before anything frees it. The record
// type behind lParam depends on the message, and for several messages on wParam too; a new message
// or kind needs a branch with the matching type. A group message with the body "live" comes out as
// 3546/0/live in the lock tests.
std::string Describe(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::string what;
    // Tested first so that no branch below reads through a null pointer.
    if (!lParam) {
        what = "0";
    } else if (message == WM_CHAT_MESSAGE || (message == WM_MSG_TO_MAIN && wParam == KIND_CHAT_MESSAGE)) {
        const ChatMessageRecord& record = R<ChatMessageRecord>(lParam);
        what = record.utf8Body.empty() ? U8(record.body) : "utf8 " + std::to_string(record.utf8Body.size());
    } else if (message == WM_CHAT_EVENT || (message == WM_MSG_TO_MAIN && wParam == KIND_CHAT_EVENT)) {
        what = U8(R<ChatEventRecord>(lParam).method);
    } else if (message == WM_CHAT_FILE || message == WM_MSG_TO_MAIN) {
        // Chat messages and chat events sent to the main window were taken by the branches above,
        // so these are the remaining kinds. They carry different record types; an unlisted kind is
        // logged as a question mark without touching its record.
        switch (wParam) {
        case KIND_FILE_DATA:
        case KIND_FILE_SEND: what = U8(R<FiveStringRecord>(lParam).s4); break;
        case KIND_FILE_DATA_RESULT: what = U8(R<FourStringRecord>(lParam).s4); break;
        case KIND_FILE_RESULT: what = U8(R<FileResultRecord>(lParam).result); break;
        case KIND_STUN_INFO: what = U8(R<SevenStringRecord>(lParam).s4); break;
        case KIND_STUN_RESPONSE: what = U8(R<StunResponseRecord>(lParam).lIP); break;
        default: what = "?"; break;
        }
    } else if (message == WM_ROOM_MESSAGE || (message == WM_ROOM_TO_MAIN && wParam == KIND_ROOM_MESSAGE)) {
        what = U8(R<RoomMessageRecord>(lParam).body);
    } else if (message == WM_ROOM_EVENT || message == WM_ROOM_TO_MAIN) {
        // WM_ROOM_TO_MAIN gets here with any kind but KIND_ROOM_MESSAGE, and its record is then
        // read as a room event.
        what = U8(R<RoomEventRecord>(lParam).type);
    } else if (message == WM_SYSMSG_TO_MAIN || message == WM_SYSMSG_TO_VIEWER) {
        what = U8(R<FiveStringRecord>(lParam).s4);
    } else if (message == WM_MAIL_NOTICE) {
        what = wParam == 1 ? U8(R<FiveStringRecord>(lParam).s2) : U8(R<std::wstring>(lParam));
    } else if (message == 3024) {
        what = "stanza";
    } else if (message == WM_TIP_SHOW_CHAT || message == WM_TIP_SHOW_MULCHAT || message == WM_TIP_SHOW_SMS) {
        what = U8(R<std::wstring>(lParam));
    } else {
        what = std::to_string(lParam);
    }
    return std::to_string(message) + "/" + std::to_string(wParam) + "/" + what;
}

// The log entry is made first, because the handler or the free that follows may end the record's
// life.
intptr_t TestWindow::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_PREPARE_WINDOW || message == WM_RECENT_TALK) {
        // Sent: the text belongs to the sender.
        const auto* text = reinterpret_cast<const wchar_t*>(message == WM_PREPARE_WINDOW ? lParam : wParam);
        // For WM_RECENT_TALK wParam is the text's address, so 0 is logged in its place; the
        // address would differ from run to run.
        posted.add(std::to_string(message) + "/" + std::to_string(message == WM_PREPARE_WINDOW ? wParam : 0) + "/" +
                   (text ? U8(text) : std::string("0")));
    } else {
        posted.add(Describe(message, wParam, lParam));
    }
    // An installed handler takes over the record along with the message: the free below is
    // skipped.
    if (handler)
        return handler(message, wParam, lParam);
    if (message != WM_PREPARE_WINDOW && message != WM_RECENT_TALK)
        FreePostedRecord(message, wParam, lParam);
    return 0;
}

TestContext::TestContext()
{
    App();
    main = std::make_unique<TestWindow>("main");
    recent = std::make_unique<TestWindow>("recent");
    settings.account = L"alice";
    settings.autoReplyTexts = {L"busy now", L"back soon"};
    settings.autoReplyTip = 0;
    // The main window's handlers, as the real one has them.
    main->handler = [this](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        switch (message) {
        case WM_MSG_TO_MAIN:
        case WM_ROOM_TO_MAIN:
        case WM_SYSMSG_TO_MAIN:
            mainHandled.add("deliver:" + std::to_string(DeliverToWindow(message, wParam, lParam)));
            return 0;
        case WM_PREPARE_WINDOW:
            // The real main window reads the index back here; the intake must
            // not hold the index's lock across this send.
            // As the real one, it holds back a window it prepares.
            cache->GetPendingSenders();
            // Types other than chat and system message give a null window and are just logged.
            // State 0 is where a new TestWindow starts, so a window already put in another state
            // keeps it.
            if (IMsgWindow* window = wParam == DLG_CHAT ? GetOrCreateChatWindow(reinterpret_cast<const wchar_t*>(lParam))
                                     : wParam == DLG_SYSMESSAGE ? GetOrCreateSysMessageWindow()
                                                                : nullptr;
                window && window->ShowState() == 0)
                window->SetShowState(-1);
            mainHandled.add("prepared");
            return 0;
        default:
            FreePostedRecord(message, wParam, lParam);
            return 0;
        }
    };
    // The process id and this object's address keep the stores of parallel test processes, and of
    // contexts alive together, apart.
    storePath = std::string(std::getenv("OVIK_HOME") ? std::getenv("OVIK_HOME") : "/tmp") + "/msgflow-history-" +
                std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".db";
    std::remove(storePath.c_str());
    EXPECT_TRUE(store.open(platform::UTF82W(storePath)));
    // The context is published before the parser and the cache are built; the destructor goes the
    // other way and drops the cache while the context can still be reached.
    SetMsgFlowContext(this);
    parser = std::make_unique<CMessage>(main->Handle());
    cache = std::make_unique<IMMsgCacheMgr>();
}

TestContext::~TestContext()
{
    cache.reset(); // frees its icons through this context
    SetMsgFlowContext(nullptr);
    // Let queued messages reach their windows (which free them) before the
    // windows go; anything left is freed by the layer's deleters.
    QCoreApplication::processEvents();
    m_windows.clear();
    store.close();
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((storePath + suffix).c_str());
}

IMsgWindow* TestContext::FindWindow(int type, const std::wstring& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find({type, key});
    return it == m_windows.end() ? nullptr : it->second.get();
}

// Holds no lock itself: FindWindow and AddWindow each take the same non-recursive mutex, so
// calling them with it held would deadlock. A window made here starts hidden.
IMsgWindow* TestContext::GetOrCreateWindow(int type, const std::wstring& key)
{
    if (IMsgWindow* window = FindWindow(type, key))
        return window;
    return AddWindow(type, key, false);
}

// Adding a type and key that already exist destroys the earlier window, so pointers to that one
// must no longer be used.
TestWindow* TestContext::AddWindow(int type, const std::wstring& key, bool visible)
{
    auto window = std::make_unique<TestWindow>(std::to_string(type) + ":" + U8(key));
    window->visible = visible;
    std::lock_guard lock(m_mutex);
    auto& slot = m_windows[{type, key}];
    slot = std::move(window);
    return slot.get();
}

TestWindow* TestContext::Window(int type, const std::wstring& key)
{
    // The cast holds because AddWindow, which fills the map, stores nothing but TestWindow
    // objects; a null result stays null.
    return static_cast<TestWindow*>(FindWindow(type, key));
}

std::optional<ContactInfo> TestContext::FindFriend(const std::wstring& uid)
{
    std::lock_guard lock(m_mutex);
    auto it = friends.find(uid);
    return it == friends.end() ? std::nullopt : std::optional<ContactInfo>(it->second);
}

std::optional<ContactInfo> TestContext::FindDirectoryUser(const std::wstring& uid)
{
    std::lock_guard lock(m_mutex);
    auto it = directory.find(uid);
    return it == directory.end() ? std::nullopt : std::optional<ContactInfo>(it->second);
}

SoundSettings TestContext::GetSounds()
{
    SoundSettings sounds;
    // The list is indexed by sound event, so it needs one entry for each of the SOUND_EVENT_COUNT
    // events, in their order.
    const wchar_t* names[] = {L"logon.wav", L"msg.wav", L"multi.wav", L"mail.wav", L"shake.wav"};
    for (int i = 0; i < SOUND_EVENT_COUNT; ++i) {
        sounds.files[i] = names[i];
        sounds.flags[i] = soundFlags[i];
    }
    return sounds;
}

// A path containing "missing" plays the failed load and gives 0. Others count up from 5001, while
// skin icons are 1000 plus their image, so the log of destroyed icons can tell them apart.
IconHandle TestContext::CreateAvatarIcon(const std::wstring& path)
{
    if (path.find(L"missing") != std::wstring::npos)
        return 0;
    std::lock_guard lock(m_mutex);
    return 5000 + ++m_avatarIcons;
}

SessionHost::SessionHost(TestContext& context)
{
    (void)context;
    platform::UnRegAllResult();
    SetClientHost(this);
    EXPECT_EQ(socket.Start(), 0);
    EXPECT_TRUE(socket.ConnectServer(L"127.0.0.1", server.port()));
    EXPECT_TRUE(PumpUntil([&] { return connected.load(); }));
    EXPECT_TRUE(server.waitForClient());
    sessionConnection = server.latestConnection();
    server.ignore(imtest::Expect::Root("iq").Method("keepalive"));
    CMessage* parser = context.parser.get();
    RegMessageResult(ID_DEFAULT_MESSAGE, [parser](CXmlDocument& doc) { return parser->OnMessagePacket(&doc); });
    RegCMessageResult([parser](CXmlDocument& doc) { return parser->OnGroupPacket(&doc); });
}

SessionHost::~SessionHost()
{
    // Let the parse thread finish every stanza before the session stops: it
    // may be waiting in a send to a window of this thread, which only runs
    // while this thread pumps.
    std::atomic<bool> drained{false};
    // Stanzas are handled in the order sent, so once this last one is seen the earlier ones are
    // done. The handler refers to a local variable, which is why the registry is emptied before
    // this function returns.
    RegIQResult(kDrainId, [&drained](CXmlDocument&) {
        drained = true;
        return true;
    });
    if (server.send("<iq type=\"result\" id=\"" + std::to_string(kDrainId) + "\"/>", sessionConnection))
        PumpUntil([&] { return drained.load(); });
    socket.Shutdown();
    SetClientHost(nullptr);
    platform::UnRegAllResult();
}

TipWindow::TipWindow(TestContext& context)
{
    ConnectNodeSubscriber(*context.cache, *this);
    CMessage* parser = context.parser.get();
    IMMsgCacheMgr* cache = context.cache.get();
    window.handler = [parser, cache](uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
        if (message == kIntake) {
            std::unique_ptr<std::wstring> xml(reinterpret_cast<std::wstring*>(lParam));
            CXmlDocument document(*xml);
            document.Load();
            HandStoredNode(document, cache, parser);
        }
        return 0;
    };
}

// Copies the stanza's text into a record of its own, so the handler can build a fresh document
// later without relying on the caller's node.
void TipWindow::OnNode(void* node)
{
    auto* document = static_cast<CXmlDocument*>(node);
    platform::PostRecord(window.Handle(), kIntake, 0, std::make_unique<std::wstring>(document->GetXml()));
}

// Alternates up to 5 ms of event processing with a 5 ms look at the server, because one long
// blocking wait would stop the client's socket from being read. The deadline is checked between
// turns, so a zero timeout returns empty without looking.
std::optional<imtest::Stanza> ExpectPumping(imtest::ScriptedServer& server, const imtest::Expect& expected,
                                            std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto stanza = server.expect(expected, 5ms))
            return stanza;
    }
    return std::nullopt;
}

// With the default of 0 expected rows the wait ends after one flush. If the rows do not arrive in
// time, the ones stored so far are returned and the caller's comparison shows the gap. A row reads
// like room|alice|ben;|Plan B| with an empty content at the end.
std::vector<std::string> ReadHistory(history& store, const his_feild_st& filter, int expected)
{
    // Records of a burst still held are written first.
    PumpUntil([&] {
        FlushHistoryWrites();
        return store.count_query(filter) >= expected;
    });
    std::vector<std::string> rows;
    const int query = store.open_query(filter, 0);
    if (!query)
        return rows;
    while (const his_feild_st* r = store.read_query(query))
        rows.push_back(U8(r->type) + "|" + U8(r->from) + "|" + U8(r->to) + "|" + U8(r->subject) + "|" + U8(r->content));
    store.close_query(query);
    return rows;
}

} // namespace msgtest
