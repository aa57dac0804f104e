// Text held for chat windows not shown yet: the memory it takes, and the
// longest turn of the window thread when such a window is first shown.
//
//   one sender: 200 chats of 332,000 bytes of text (the most one peer may
//     have held: 200 messages, near the whole client's 64 MiB bound) to a
//     window not shown; then the window is shown until the last is laid out.
//   twelve senders: two chats of 16 MiB of text each, windows not shown,
//     then a short chat from a friend: how long after the server's last
//     byte the friend's chat reached its window, beside the same chat alone
//     (goal: under 10 s). Every chat is written to a history store, as the
//     client writes it.
//
// The chats come from the scripted IM server through the session and the
// message layer to the chat windows, as in the running client. Prints the
// resident memory before, once all is held (and after the heap is trimmed,
// as the client does when the user is idle), its peak, and for the shown
// window the longest turn of the window thread (goal: under 0.2 s).
#include "chat_bed.h"
#include "outcome.h"

#include "chat/held_messages.h"
#include "platform/history_store.h"
#include "platform/text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace chatbench;

std::string TextStanza(const std::string& from, size_t bytes, int mark)
{
    const std::string sentence = "Please bring the Q3 report and the budget sheet. ";
    std::string text = "chat-" + std::to_string(mark) + " ";
    while (text.size() + sentence.size() <= bytes)
        text += sentence;
    text.resize(bytes, '.');
    return "<message from=\"" + from + "\" to=\"alice\" type=\"chat\"><body color=\"0\" height=\"-12\" "
           "facename=\"微软雅黑\"><![CDATA[<OvikRichEditFormat><Object type=\"0\">" + text +
           "</Object></OvikRichEditFormat>]]></body></message>";
}

// Each sender's chats go to that sender's own window, made beforehand on
// this thread and not shown (the message layer looks windows up on the
// session's thread).
class HeldContext : public IMsgFlowContext {
public:
    explicit HeldContext(ChatBed& bed) : m_bed(bed)
    {
        if (!m_store.open(m_folder.filePath(QStringLiteral("history.db")).toStdWString()))
            std::fprintf(stderr, "the history store cannot be opened: %s\n", m_store.last_error().c_str());
    }
    history* GetHistory() override { return &m_store; }
    bool HasDialogManager() override { return true; }
    platform::WindowHandle MainWindow() override { return m_bed.context.main.Handle(); }
    IMsgWindow* FindWindow(int type, const std::wstring& key) override
    {
        return type == DLG_CHAT ? dynamic_cast<IMsgWindow*>(m_bed.manager.Find(type, key)) : nullptr;
    }

private:
    ChatBed& m_bed;
    QTemporaryDir m_folder;
    history m_store;
};

long Mb(long kib) { return (kib + 512) / 1024; }

// Sends the chats, then a short one from another sender, and waits until
// that one is held: the chats before it have reached their windows (held,
// or left out of the store past its bound). Gives the seconds from the end
// of the last send (its bytes handed to the socket) until then.
double HoldAll(ChatBed& bed, const std::vector<std::string>& senders, int chatsEach, size_t bytes)
{
    static int marks = 0;
    const std::string marker = "marker" + std::to_string(++marks);
    // Sent from a thread of its own: the session reads on this thread, so a
    // send from here would wait for itself once the socket's buffer is full.
    for (const std::string& from : senders)
        bed.manager.GetOrCreate(DLG_CHAT, platform::UTF82W(from));
    bed.manager.GetOrCreate(DLG_CHAT, platform::UTF82W(marker));
    std::atomic<bool> failed{false};
    std::atomic<qint64> sentNs{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        for (int chat = 0; chat < chatsEach; ++chat)
            for (const std::string& from : senders)
                if (!failed && !bed.server.send(TextStanza(from, bytes, chat)))
                    failed = true;
        if (!failed && !bed.server.send(TextStanza(marker, 10, 0)))
            failed = true;
        sentNs = clock.nsecsElapsed();
    });
    Pump([&] { return failed || chat::HeldMessages().Count(L"", platform::UTF82W(marker)) == 1; },
         [&] { return std::string("the last chat held"); },
         [&] { return static_cast<int64_t>(chat::HeldMessages().Bytes()) ^ (benchsupport::OtherThreadsCpuTicks() << 32); });
    const qint64 heldNs = clock.nsecsElapsed();
    sender.join();
    if (failed) {
        std::fprintf(stderr, "the scripted server did not send\n");
        std::_Exit(1);
    }
    return static_cast<double>(std::max<qint64>(0, heldNs - sentNs.load())) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ChatBed bed;
    if (!bed.Start())
        return 1;
    HeldContext context(bed);
    SetMsgFlowContext(&context);

    // One sender, the most it may have held.
    const long before = benchsupport::ResidentKiB();
    HoldAll(bed, {"carol"}, static_cast<int>(chat::CHeldMessages::kMaxPerSender), 332000);
    const long held = benchsupport::ResidentKiB();
    malloc_trim(0);
    const long trimmed = benchsupport::ResidentKiB();
    const size_t count = chat::HeldMessages().Count(L"", L"carol");
    std::printf("one sender, %zu chats of 332,000 bytes held (%zu bytes in the store): VmRSS %ld MB before, %ld MB "
                "held, %ld MB after the heap is trimmed, peak %ld MB\n",
                count, chat::HeldMessages().Bytes(), Mb(before), Mb(held), Mb(trimmed),
                Mb(benchsupport::PeakResidentKiB()));

    auto* window = dynamic_cast<CChatDialog*>(bed.manager.Find(DLG_CHAT, L"carol"));
    if (!window) {
        std::fprintf(stderr, "carol's window was not made\n");
        return 1;
    }
    ShownMessages shown(*window->HistoryView(), L"carol");
    // The longest turn: the longest gap between two runs of a zero timer,
    // and the show itself.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(0);
    const qint64 showStart = clock.nsecsElapsed();
    window->show();
    longest = std::max(longest, clock.nsecsElapsed() - showStart);
    last = clock.nsecsElapsed();
    Pump([&] { return chat::HeldMessages().Count(L"", L"carol") == 0 && shown.Count() >= static_cast<int>(count) - 1; },
         [&] { return "messages shown: " + std::to_string(shown.Count()); },
         [&] { return ViewProgress(*window->HistoryView()) ^ (static_cast<int64_t>(shown.Count()) << 32); });
    const qint64 all = clock.nsecsElapsed() - showStart;
    tick.stop();
    std::printf("first show of that window: all %zu laid out after %.2f s, the longest turn of the window thread "
                "%.3f s (goal < 0.2 s%s), peak %ld MB\n",
                count, all / 1e9, longest / 1e9, benchsupport::Missed(longest >= 200'000'000) ? ", missed" : "",
                Mb(benchsupport::PeakResidentKiB()));
    window->hide();
    bed.manager.DestroyAll();
    chat::HeldMessages().Clear();
    malloc_trim(0);

    // Twelve senders, two of the largest chats a frame carries each.
    std::vector<std::string> strangers;
    for (int i = 0; i < 12; ++i)
        strangers.push_back("stranger" + std::to_string(i));
    const double aloneS = HoldAll(bed, {}, 0, 0);
    const long before12 = benchsupport::ResidentKiB();
    const double behindS = HoldAll(bed, strangers, 2, (16u << 20) - 4096);
    const long held12 = benchsupport::ResidentKiB();
    malloc_trim(0);
    std::printf("twelve senders, two chats of 16 MiB each: %zu bytes in the store (bound %zu); VmRSS %ld MB before, "
                "%ld MB held, %ld MB after the heap is trimmed, peak %ld MB\n",
                chat::HeldMessages().Bytes(), chat::CHeldMessages::kMaxBytes, Mb(before12), Mb(held12),
                Mb(benchsupport::ResidentKiB()), Mb(benchsupport::PeakResidentKiB()));
    std::printf("a friend's chat after them reached its window %.2f s after the server's last byte; baseline, the "
                "same chat alone: %.2f s (goal < 10 s%s)\n",
                behindS, aloneS, benchsupport::Missed(behindS >= 10) ? ", missed" : "");
    bed.manager.DestroyAll();
    chat::HeldMessages().Clear();
    SetMsgFlowContext(&bed.context);
    return benchsupport::ExitCode();
}
