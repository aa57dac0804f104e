// The history manager's text export as the window runs it: off the window's
// thread, what GBK cannot hold written as "?", a closed window or a killed
// program leaving the user's folder as it was.
#include "testsupport/qt_app.h"
#include "ledra_support.h"
#include "ledra_app.h"
#include "main_window.h"

#include "history/history_export.h"
#include "testsupport/event_loop.h"
#include "testsupport/part_file_writer.h"
#include "testsupport/xvfb.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ledratest;

namespace {

std::string Gbk(const std::wstring& text)
{
    std::string bytes;
    EXPECT_TRUE(platform::ConvertCharset(platform::W2UTF8(text), "UTF-8", "GBK", bytes)) << platform::W2UTF8(text);
    return bytes;
}

// The names in `folder` that are an atomic writer's temporaries.
std::vector<std::string> PartFiles(const fs::path& folder)
{
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(folder))
        if (platform::IsAtomicTemporaryName(entry.path().filename().string()))
            parts.push_back(entry.path().filename().string());
    return parts;
}

class ExportTest : public LedraFixture {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("ledra_tests");
        LedraFixture::SetUp();
    }

    // A conversation with u1 of a few megabytes in 300 chats of emoji,
    // replacement characters and text: its export takes a while.
    void WriteLargeConversation()
    {
        std::wstring text;
        while (text.size() < 10000)
            text += L"\U0001F600\uFFFD budget 中文 ";
        std::vector<his_feild_st> records;
        for (int i = 0; i < 300; ++i)
            records.push_back(Record(L"single", m_now - kDay + i, L"u1", L"me", TextBody(text)));
        Write(records);
        m_largeText = text.size() * records.size();
    }
    size_t m_largeText = 0;

    // Starts the window's export of the view open on u1 to `path` and runs
    // the loop until it has ended; what its box said ("" for none).
    QString ExportAndWait(CMainWnd& window, const fs::path& path)
    {
        QString told;
        Poller poller([&] {
            if (auto* box = VisibleTopLevel<QMessageBox>(); box && told.isEmpty()) {
                told = box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        EXPECT_TRUE(window.StartExport(platform::UTF82W(path.string())));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return !told.isEmpty(); }));
        return told;
    }
};

// Every character GBK lacks is one "?", whatever it is and however many
// there are, and the text around it follows whole.
TEST_F(ExportTest, WhatGbkCannotHoldIsWrittenAsQuestionMarks)
{
    struct Case {
        const char* what;
        std::wstring text;      // as sent
        std::wstring expected;  // as exported, before GBK
    };
    const std::wstring emoji = L"\U0001F600";
    std::wstring manyEmoji;
    for (int i = 0; i < 70000; ++i)   // past every piece the conversion takes
        manyEmoji += emoji + L"中";
    std::wstring manyEmojiOut;
    for (int i = 0; i < 70000; ++i)
        manyEmojiOut += L"?中";
    const Case cases[] = {
        {"an emoji in text", L"你好" + emoji + L"world", L"你好?world"},
        {"replacement characters (bytes that were not UTF-8)", L"a\uFFFD\uFFFDb", L"a??b"},
        {"a character of the BMP that GBK lacks", L"雪\u2603人", L"雪?人"},
        {"emoji, replacement and text mixed over lines", emoji + L"\uFFFD行\r\n" + emoji + L"x\uFFFD",
         L"??行\n?x?"},
        {"many emoji beside Chinese", manyEmoji, manyEmojiOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_data / "history.db");
        Write({Record(L"single", 1700000000, L"u1", L"me", TextBody(c.text))});
        HistoryOptions options{DataFolder(), L"me", L"u1", L""};
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        const fs::path out = m_root / "out.txt";
        ASSERT_EQ(ExportAndWait(window, out), QStringLiteral("导出成功"));
        std::wstring expected = c.expected;
        size_t at = 0;
        while ((at = expected.find(L'\n', at)) != std::wstring::npos) {
            expected.insert(at, 1, L'\r');
            at += 2;
        }
        const std::string header = Gbk(L"u1   " + CHistoryMsgParser::FormatTime(1700000000, L"%Y-%m-%d %H:%M:%S") + L"\r\n");
        EXPECT_EQ(ReadBytes(out), header + Gbk(expected) + "\r\n\r\n");
    }
}

// Bytes that are not UTF-8 read as one U+FFFD each, as everywhere else in
// the program, and so become "?"; pieces cut anywhere in the stored text
// give the same bytes as the text converted at once.
TEST(GbkTextWriterTest, StoredBytesConvertAsTheirWideText)
{
    const std::string cases[] = {
        std::string("ok \xFF\xFE end"),
        std::string("cut \xE4\xB8 here"),
        std::string("\xED\xA0\x80 surrogate"),
        std::string("\xF0\x9F\x98\x80 emoji \xC3\xA9"),
        [] {
            std::string s;
            while (s.size() < 200000)
                s += "\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF" "ab";
            return s;
        }(),
    };
    for (const std::string& utf8 : cases) {
        SCOPED_TRACE(utf8.substr(0, 20));
        std::string written;
        CGbkTextWriter writer([&](std::string_view bytes) {
            written.append(bytes);
            return true;
        });
        writer.PutUtf8(utf8);
        ASSERT_TRUE(writer.Flush());
        const std::wstring wide = platform::UTF82W(utf8);
        EXPECT_EQ(written, CGbkTextWriter::Convert(wide));
        EXPECT_EQ(std::count(written.begin(), written.end(), '?'),
                  std::count(wide.begin(), wide.end(), L'\uFFFD') +
                      std::count_if(wide.begin(), wide.end(), [](wchar_t c) { return c > 0xFFFF; }));
    }
}

// Holds a window's export after its first record is written, until the test
// lets it go (or the gate goes, or the safety wait passes).
class ExportGate {
public:
    explicit ExportGate(CMainWnd& window)
    {
        window.WatchExportProgress([this](int done, int) {
            if (done != 1)
                return;
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.wait_for(lock, testsupport::kSafetyWait, [this] { return m_open; });
        });
    }
    ~ExportGate() { Open(); }
    bool Held() const
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// A conversation of megabytes: the window's loop goes on turning while it is
// exported, and closing the window gives the export up, leaving the file the
// user had there as it was and no part file beside it.
TEST_F(ExportTest, TheWindowAnswersDuringALargeExportAndClosingItLeavesTheFolderAsItWas)
{
    WriteLargeConversation();
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};

    {
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        window.show();
        ExportGate gate(window);
        const fs::path out = m_root / "big.txt";
        QString told;
        QString caption;
        QMessageBox::Icon icon = QMessageBox::Information;
        Poller poller([&] {
            if (auto* box = VisibleTopLevel<QMessageBox>(); box && told.isEmpty()) {
                told = box->text();
                caption = box->windowTitle();
                icon = box->icon();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        ASSERT_TRUE(window.StartExport(platform::UTF82W(out.string())));
        EXPECT_FALSE(window.StartExport(platform::UTF82W(out.string()))) << "one export at a time";
        // Held in the middle of its work, the export lets the window's loop
        // turn: timers fire, and the window's own shows its progress dialog.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return gate.Held(); }));
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start(5);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return turns >= 3; }))
            << "the window's loop did not turn while the export ran";
        EXPECT_TRUE(testsupport::PumpUntil([] {
            return VisibleTopLevel<QProgressDialog>(QString::fromLatin1(kExportProgressName)) != nullptr;
        })) << "the window did not show the export's progress";
        EXPECT_TRUE(window.Exporting());
        EXPECT_TRUE(told.isEmpty());
        gate.Open();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !told.isEmpty(); }));
        EXPECT_EQ(told, QStringLiteral("导出成功"));
        EXPECT_EQ(caption, QStringLiteral("成功"));
        EXPECT_EQ(icon, QMessageBox::NoIcon);
        EXPECT_GT(fs::file_size(out), m_largeText);
    }

    // Closed while the export writes its part file.
    const fs::path kept = m_root / "kept.txt";
    WriteBytes(kept, "an earlier export");
    {
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        window.show();
        ExportGate gate(window);
        bool boxShown = false;
        Poller poller([&] { boxShown = boxShown || VisibleTopLevel<QMessageBox>() != nullptr; });
        ASSERT_TRUE(window.StartExport(platform::UTF82W(kept.string())));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return gate.Held(); }));
        EXPECT_FALSE(PartFiles(m_root).empty()) << "the export writes beside the file";
        window.close();
        gate.Open();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !window.Exporting(); }));
        QApplication::processEvents();
        EXPECT_FALSE(boxShown) << "a given-up export tells nothing";
    }
    EXPECT_EQ(ReadBytes(kept), "an earlier export");
    EXPECT_TRUE(PartFiles(m_root).empty());
}

// Runs an event loop, as the program's main loop runs the window (a box's
// own loop nests in it), until `done` holds.
bool RunLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(testsupport::kSafetyWait, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Sees every showing of the export's progress dialog, however short.
class ProgressShowings : public QObject {
public:
    explicit ProgressShowings(std::function<void()> shown) : m_shown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }
    ~ProgressShowings() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String(kExportProgressName))
            m_shown();
        return false;
    }

private:
    std::function<void()> m_shown;
};

// The progress dialog shows only while an export runs and is gone when the
// box tells its end: never behind that box, nor after it, however the end
// and the dialog's half second meet, and however long the box is left open.
TEST_F(ExportTest, TheProgressDialogShowsOnlyWhileTheExportRuns)
{
    struct Case {
        const char* what;
        // Megabytes, whose dialog may show while they are written, up to
        // the moment they end (so a showing is not timed against the end).
        bool large;
        bool holdLoop;  // the window's loop held until the export has ended and the half second passed
    };
    const Case cases[] = {
        {"a quick export, its box open past the half second", false, false},
        {"a quick export whose end and half second wait for the loop together", false, true},
        {"a long export", true, false},
    };
    Write(Chat(L"u1", 3, m_now - kDay));
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.large)
            WriteLargeConversation();
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        window.show();
        int shownAfterEnd = 0;
        ProgressShowings showings([&] { shownAfterEnd += window.Exporting() ? 0 : 1; });
        // The box is kept open until this fires: past the window's half
        // second and past the four seconds after which a progress dialog
        // left to itself shows by itself.
        QTimer past;
        past.setSingleShot(true);
        past.setTimerType(Qt::PreciseTimer);
        bool passed = false;
        QObject::connect(&past, &QTimer::timeout, [&] { passed = true; });
        QString told;
        bool progressWithBox = false;
        const QString progressName = QString::fromLatin1(kExportProgressName);
        Poller poller([&] {
            auto* box = VisibleTopLevel<QMessageBox>();
            if (!box)
                return;
            told = box->text();
            progressWithBox = progressWithBox || VisibleTopLevel<QProgressDialog>(progressName);
            if (passed)
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        past.start(5000);
        ASSERT_TRUE(window.StartExport(platform::UTF82W((m_root / "out.txt").string())));
        if (c.holdLoop) {
            while (window.Exporting() || past.remainingTime() > 0)
                QThread::yieldCurrentThread();
        }
        ASSERT_TRUE(RunLoopUntil([&] { return passed && !told.isEmpty() && !VisibleTopLevel<QMessageBox>(); }));
        EXPECT_EQ(told, QStringLiteral("导出成功"));
        QApplication::processEvents();
        if (!c.large)
            EXPECT_EQ(shownAfterEnd, 0) << "the progress dialog showed after the export had ended";
        EXPECT_FALSE(progressWithBox) << "the progress dialog stood beside the box";
        EXPECT_EQ(VisibleTopLevel<QProgressDialog>(progressName), nullptr);
    }
}

// The next export of a file removes the part file a killed writer of that
// file left (its process gone, its lock with it), and nothing else: the
// user's files named like part files, a link so named, another file's part
// file and the part file of a writer that still runs, here or elsewhere,
// stay; that writer's commit then succeeds.
TEST_F(ExportTest, TheNextExportRemovesAPartFileAKilledWriterLeft)
{
    Write(Chat(L"u1", 3, m_now - kDay));
    const fs::path folder = m_root / "documents";
    fs::create_directories(folder);
    const std::string dead = std::to_string(testsupport::DeadPid());
    const std::string stale = "weekly.txt.ovtmp." + dead + ".0";
    WriteBytes(folder / stale, std::string(1016, 'x'));
    const std::string kept[] = {
        "notes.ovtmp.2024.12",              // the user's
        "report.doc.ovtmp." + dead + ".3",  // the user's
        "carol.txt.ovtmp." + dead + ".0",   // another file's
        "weekly.txt.ovtmp.1.0",             // a writer running here: pid 1 always runs
    };
    for (const std::string& name : kept)
        WriteBytes(folder / name, "the user's");
    const fs::path link = folder / ("weekly.txt.ovtmp." + dead + ".2");
    fs::create_symlink(folder / kept[0], link);
    testsupport::WriterElsewhere elsewhere(folder / "weekly.txt", testsupport::DeadPid(), "exported elsewhere");
    ASSERT_TRUE(elsewhere.running());

    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    ASSERT_EQ(ExportAndWait(window, folder / "weekly.txt"), QStringLiteral("导出成功"));
    EXPECT_FALSE(fs::exists(folder / stale));
    for (const std::string& name : kept)
        EXPECT_EQ(ReadBytes(folder / name), "the user's") << name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(elsewhere.part())) << "a live writer's part file was removed";
    EXPECT_FALSE(ReadBytes(folder / "weekly.txt").empty());
    EXPECT_TRUE(elsewhere.commit());
    EXPECT_EQ(ReadBytes(folder / "weekly.txt"), "exported elsewhere");
}

// Runs a command, its output.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The ids of the visible windows of process `pid` on `display` whose name
// is exactly `name`.
std::vector<std::string> Windows(const std::string& display, pid_t pid, const std::string& name)
{
    std::vector<std::string> ids;
    const std::string x = "DISPLAY=" + display + " xdotool ";
    const std::string out = Output(x + "search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string id = out.substr(at, end - at);
        if (!id.empty() && Output(x + "getwindowname " + id + " 2>/dev/null") == name + "\n")
            ids.push_back(id);
        at = end + 1;
    }
    return ids;
}

// The program itself on a screen of its own, exporting a conversation of
// megabytes as a user does (the export button, a name typed into the file
// dialog, the old file replaced), ended by SIGTERM while it writes: it ends
// as its close does, and the folder holds the old file whole and no part
// file.
TEST_F(ExportTest, SigtermDuringAnExportLeavesTheFolderAsItWas)
{
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no xdotool";
    testsupport::PrivateDisplay display("1280x1024x24");
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";

    WriteLargeConversation();
    const fs::path folder = m_root / "documents";
    fs::create_directories(folder);
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all);
    const fs::path target = folder / "carol.txt";
    WriteBytes(target, "last week's export");

    const std::wstring programFolder = platform::UTF82W(bin) + L"/";
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    const std::string program = std::string(bin) + "/Ledra";
    std::vector<std::string> args = {program, "-s", platform::W2UTF8(DataFolder()), "-u", "me", "-q", "u1"};
    std::vector<std::string> env = {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb",
                                    "XDG_RUNTIME_DIR=" + (m_root / "run").string(), "HOME=" + m_root.string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    struct Reaper {
        pid_t& pid;
        ~Reaper()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    const std::string& screen = display.name();
    std::vector<std::string> main;
    int early = 0;
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        if (::waitpid(pid, &early, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
        return !(main = Windows(screen, pid, "历史记录")).empty();
    }));
    ASSERT_GT(pid, 0) << "the program ended at once, status " << early;
    // Where the export button stands in the program's window: the same
    // window, built from the same skin at the same size.
    const std::string geometry = Output("DISPLAY=" + screen + " xdotool getwindowgeometry --shell " + main[0]);
    const auto field = [&geometry](const char* name) {
        const size_t at = geometry.find(std::string(name) + "=");
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(name) + 1);
    };
    ASSERT_GT(field("WIDTH"), 0) << geometry;
    QPoint button;
    {
        CMainWnd probe(options, programFolder);
        ASSERT_EQ(probe.Init(), ConversationTree::kOk);
        ASSERT_TRUE(probe.Skinned());
        probe.resize(field("WIDTH"), field("HEIGHT"));
        probe.show();
        QApplication::processEvents();
        auto* exportButton = probe.findChild<QPushButton*>(QStringLiteral("export"));
        ASSERT_NE(exportButton, nullptr);
        button = exportButton->mapTo(&probe, exportButton->rect().center());
    }
    Output("DISPLAY=" + screen + " xdotool mousemove --window " + main[0] + " " + std::to_string(button.x()) + " " +
           std::to_string(button.y()) + " click 1");
    std::vector<std::string> dialogs;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !(dialogs = Windows(screen, pid, "导出")).empty(); }));
    Output("DISPLAY=" + screen + " xdotool windowfocus --sync " + dialogs[0] + " key ctrl+a type '" + target.string() +
           "'");
    Output("DISPLAY=" + screen + " xdotool key Return");
    // Asked whether to replace the old file: yes, said to the question
    // itself (with no window manager, the focus may still be the dialog's).
    std::vector<std::string> asked;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return (asked = Windows(screen, pid, "导出")).size() >= 2; }));
    const auto question = std::find_if(asked.begin(), asked.end(), [&](const std::string& w) { return w != dialogs[0]; });
    ASSERT_NE(question, asked.end());
    Output("DISPLAY=" + screen + " xdotool windowfocus --sync " + *question + " key y");

    // Once the export writes its part file, the program is asked to end.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !PartFiles(folder).empty(); }));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(ReadBytes(target), "last week's export");
    EXPECT_EQ(PartFiles(folder), std::vector<std::string>{});
}

} // namespace
