// The test bed of the chat window benchmarks: the built skin and faces of the
// program folder, the dialog manager with one shown chat window with bob, and
// a session connected to the scripted IM server whose stanzas reach that
// window through the message layer, as in the running client. The window
// counts the messages it has shown.
#pragma once

#include "chat/chat_dialog.h"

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
#include "skinres/skin_res.h"
#include "resident_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace chatbench {

inline std::atomic<int> g_shown{0};
// When set, the time each message was shown (nanoseconds on g_shownClock).
inline std::vector<qint64>* g_shownAt = nullptr;
inline QElapsedTimer g_shownClock;

// The real chat window, counting what it shows.
class CountingChat : public CChatDialog {
public:
    void ShowRecvMessage(const ChatMessageRecord& record) override
    {
        CChatDialog::ShowRecvMessage(record);
        ++g_shown;
        if (g_shownAt)
            g_shownAt->push_back(g_shownClock.nsecsElapsed());
    }
};

// A window that only frees what reaches it (an intake-only baseline).
class FreeingWindow : public platform::CWindowBase, public IMsgWindow {
public:
    FreeingWindow() { CreateWindowHandle(); }
    ~FreeingWindow() override { DestroyWindowHandle(); }
    platform::WindowHandle Handle() const override { return GetSafeHwnd(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == WM_CHAT_MESSAGE)
            ++g_shown;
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

// Runs the UI thread until `done` (at most ten minutes).
inline void Pump(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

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
        manager.SetWindowClass(DLG_CHAT, []() -> COvikIMDialogBase* { return new CountingChat; });
        chat = dynamic_cast<CountingChat*>(manager.GetOrCreate(DLG_CHAT, L"bob"));
        chat->show();
        context.target = chat;

        // The session: the scripted server's stanzas reach the message layer.
        SetClientHost(&host);
        host.socket.Start();
        host.socket.ConnectServer(L"127.0.0.1", server.port());
        Pump([&] { return host.connected.load(); });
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
    CountingChat* chat = nullptr;

private:
    bool m_started = false;
    std::wstring m_appPath;
};

} // namespace chatbench
