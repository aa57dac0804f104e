// The test bed of the chat window benchmarks: the built skin and faces of the
// program folder, the dialog manager with one shown chat window with bob, and
// a session connected to the scripted IM server whose stanzas reach that
// window through the message layer, as in the running client. The messages
// the window has shown are counted in its conversation view.
#pragma once

#include "chat/chat_dialog.h"
#include "chat/chat_environment.h"
#include "chat/chat_logic.h"

#include "dialog/manager_dialog.h"
#include "imtest/scripted_server.h"
#include "message/records.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "msgflow/message.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/result_registry.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "utility/login_record.h"
#include "resident_memory.h"
#include "stall_bound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace chatbench {

// Records that reached the intake-only window (FreeingWindow).
inline std::atomic<int> g_freed{0};
// When set, the time each message was shown (nanoseconds on g_shownClock).
inline std::vector<qint64>* g_shownAt = nullptr;
inline QElapsedTimer g_shownClock;

// The messages a chat window has shown, read from its conversation view as
// the user sees it: each received message starts with its header line
// ("<name>  <time>"), which no body line starts with. The view is read as
// its document grows, one block at a time; the last block is read only once
// a block follows it, since the next message's header is written into it.
class ShownMessages : public QObject {
public:
    ShownMessages(CVisRichEditCtrl& view, const std::wstring& peerName)
        : m_view(view), m_header(QString::fromStdWString(chat::MessageHeader(peerName, L"")))
    {
        QObject::connect(view.document(), &QTextDocument::blockCountChanged, this, [this] { Count(); });
    }
    // After the view was cleared.
    void Reset()
    {
        m_nextBlock = 0;
        m_count = 0;
    }
    int Count()
    {
        const QTextDocument& document = *m_view.document();
        if (document.blockCount() <= m_nextBlock)
            return m_count;
        for (QTextBlock block = document.findBlockByNumber(m_nextBlock); block.isValid() && block.next().isValid();
             block = block.next(), ++m_nextBlock) {
            if (StartsWithHeader(document, block)) {
                ++m_count;
                if (g_shownAt)
                    g_shownAt->push_back(g_shownClock.nsecsElapsed());
            }
        }
        return m_count;
    }

private:
    // Read character by character: a body block may hold megabytes.
    bool StartsWithHeader(const QTextDocument& document, const QTextBlock& block) const
    {
        if (block.length() <= m_header.size())
            return false;
        for (int i = 0; i < m_header.size(); ++i)
            if (document.characterAt(block.position() + i) != m_header[i])
                return false;
        return true;
    }

    CVisRichEditCtrl& m_view;
    const QString m_header;
    int m_nextBlock = 0;
    int m_count = 0;
};

// Ends the program with exit code 1 and why on standard error: a wait of
// the UI thread gave up (benchsupport::StallBound), and a window that
// stopped short of what it was sent fails the benchmark instead of keeping
// it spinning.
[[noreturn]] inline void GiveUp(const std::string& what, const benchsupport::StallBound& bound)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", qPrintable(QCoreApplication::applicationName()), what.c_str(),
                 bound.Describe().c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs the UI thread until `done`. `progress`, when given, tells where the
// work waited on stands (any change is progress); the wait gives up once
// nothing moved for the stall limit (without `progress`, the limit after it
// began), with `what`.
inline void Pump(const std::function<bool()>& done, const std::function<std::string()>& what,
                 const std::function<int64_t()>& progress = {})
{
    benchsupport::StallBound bound;
    while (!done()) {
        if (progress)
            bound.Watch(progress);
        if (bound.Stalled())
            GiveUp(what(), bound);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Where a conversation view stands while a message goes in: its text, its
// paragraphs, the height laid out so far and the pictures still waiting,
// folded into one mark that changes whenever any of them does.
inline int64_t ViewProgress(const CVisRichEditCtrl& view)
{
    const QTextDocument& document = *view.document();
    const int64_t height = static_cast<int64_t>(document.documentLayout()->documentSize().height());
    return (static_cast<int64_t>(document.characterCount()) << 20) ^ (static_cast<int64_t>(document.blockCount()) << 40) ^
           height ^ (static_cast<int64_t>(view.HasPendingSlices()) << 62) ^
           (static_cast<int64_t>(view.HasDeferredText()) << 61);
}

// A window that only frees what reaches it (an intake-only baseline).
class FreeingWindow : public platform::CWindowBase, public IMsgWindow {
public:
    FreeingWindow() { CreateWindowHandle(); }
    ~FreeingWindow() override { DestroyWindowHandle(); }
    platform::WindowHandle Handle() const override { return GetSafeHwnd(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == WM_CHAT_MESSAGE)
            ++g_freed;
        FreePostedRecord(message, wParam, lParam);
        return 0;
    }
};

class BenchContext : public IMsgFlowContext {
public:
    bool HasDialogManager() override { return true; }
    platform::WindowHandle MainWindow() override { return main.Handle(); }
    IMsgWindow* FindWindow(int type, const std::wstring&) override { return type == DLG_CHAT ? target : nullptr; }
    IMsgWindow* target = nullptr;
    FreeingWindow main;
};

class BenchHost : public IClientHost {
public:
    CEventSocket* GetEventSocket() override { return &socket; }
    int OnServerConnected() override
    {
        connected = true;
        return 0;
    }
    void HandleTranslatePacket(CXmlDocument&) override {}
    CEventSocket socket;
    std::atomic<bool> connected{false};
};

// The program folder of the benchmarks ("<build>/bin/").
inline QString BinaryFolder() { return QCoreApplication::applicationDirPath() + "/../bin/"; }

// Registers the animated picture class of the program folder in the class
// table of the private home folder, so the pictures are shown by this
// build's library and not by one another build registered for the user.
inline bool RegisterPictel()
{
    void* library = ::dlopen((BinaryFolder() + "libPictel.so").toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using RegisterFn = int32_t (*)(); // the library's result code
    auto registerServer = reinterpret_cast<RegisterFn>(::dlsym(library, "DllRegisterServer"));
    return registerServer && registerServer() == 0;
}

// Made after the QApplication, in a private home folder (HOME set).
class ChatBed {
public:
    // False (with a line on standard error) when the built files are missing.
    bool Start()
    {
        if (!RegisterPictel()) {
            std::fprintf(stderr, "libPictel.so not found beside the benchmarks\n");
            return false;
        }
        // No window of the client is signed in here: its "p = v" lines would
        // only measure the log.
        platform::SetLevel(0);
        m_appPath = platform::GetAppPath();
        platform::SetAppPath(BinaryFolder().toStdWString());
        if (resources.Open() != 0) {
            std::fprintf(stderr, "the skin files are missing beside %s\n", qPrintable(BinaryFolder()));
            return false;
        }
        resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
        SetAppSkinRes(&resources);
        SetAppDialogManager(&manager);
        SetMsgFlowContext(&context);
        // The signed-in user's received-files folder, where the window stores
        // the offline files peers send.
        if (!CreateLoginUserRecord()) {
            std::fprintf(stderr, "no memory for the user's record\n");
            return false;
        }
        GetLoginUserRecord()->fileTransPath = folder.filePath(QStringLiteral("files")).toStdWString() + L"/";
        CChatDialog::Register(manager);
        chat = dynamic_cast<CChatDialog*>(manager.GetOrCreate(DLG_CHAT, L"bob"));
        chat->show();
        context.target = chat;
        // The name the window heads bob's messages with.
        std::wstring name = ChatEnvironment().FriendDisplayName(L"bob");
        shown = std::make_unique<ShownMessages>(*chat->HistoryView(), name.empty() ? L"bob" : name);

        // The session: the scripted server's stanzas reach the message layer.
        SetClientHost(&host);
        host.socket.Start();
        host.socket.ConnectServer(L"127.0.0.1", server.port());
        Pump([&] { return host.connected.load(); }, [] { return std::string("the session's connection to the IM server"); });
        server.waitForClient();
        server.ignore(imtest::Expect::Root("iq").Method("keepalive"));
        parser = std::make_unique<CMessage>(context.main.Handle());
        CMessage* raw = parser.get();
        RegMessageResult(ID_DEFAULT_MESSAGE, [raw](CXmlDocument& doc) { return raw->OnMessagePacket(&doc); });
        m_started = true;
        return true;
    }
    ~ChatBed()
    {
        if (m_started) {
            host.socket.Shutdown();
            SetClientHost(nullptr);
            platform::UnRegAllResult();
        }
        shown.reset();
        manager.DestroyAll();
        SetMsgFlowContext(nullptr);
        SetAppDialogManager(nullptr);
        SetAppSkinRes(nullptr);
        if (m_started)
            platform::SetAppPath(m_appPath);
    }

    // A chat stanza from bob whose body element holds `body` (escaped or in
    // a CDATA section as the caller made it).
    static std::string Stanza(const std::string& body)
    {
        return "<message from=\"bob\" to=\"alice\" type=\"chat\"><body color=\"0\" height=\"-12\" "
               "facename=\"微软雅黑\">" + body + "</body></message>";
    }

    QTemporaryDir folder;
    CSkinRes resources;
    CManagerDialog manager;
    BenchContext context;
    imtest::ScriptedServer server;
    BenchHost host;
    std::unique_ptr<CMessage> parser;
    CChatDialog* chat = nullptr;
    std::unique_ptr<ShownMessages> shown;

private:
    bool m_started = false;
    std::wstring m_appPath;
};

} // namespace chatbench
