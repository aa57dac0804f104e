// The sound list from the sound profile, the sound layer without a sound
// service, the idle time without a display, and the feedback mail against a
// real SMTP server on loopback.
#include "utility/feedback_mail.h"
#include "utility/idle_time.h"
#include "utility/imset.h"
#include "utility/sound.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/sync.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef OVIK_HAVE_XTEST
// In x_key_press.cpp, apart from the X11 headers, whose macros clash with
// GoogleTest's names.
bool PressKeyOn(const std::string& display);
#endif
#include "settings_fixture.h"
#include "testsupport/silent_sound_server.h"
#include "testsupport/xvfb.h"
#include "testsupport/waits.h"

using testsupport::PythonPeer;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class SoundTest : public SettingsTest {
protected:
    std::wstring profile() const { return platform::UTF82W((personal / "theme").string()); }
    std::wstring sound(const wchar_t* file) const { return platform::UTF82W(app.string()) + L"/Sound/" + file; }
};

} // namespace

TEST_F(SoundTest, ProfileGivesFilesAndFlags)
{
    struct Case {
        const char* what;
        const char* profile; // nullptr: no file
        std::array<std::wstring, SOUND_EVENT_COUNT> files;
        std::array<int32_t, SOUND_EVENT_COUNT> flags;
    };
    const Case cases[] = {
        {"no profile: defaults, all on", nullptr,
         {sound(L"winks.wav"), sound(L"msg.wav"), sound(L"msg.wav"), sound(L"notify.wav"), sound(L"shake.wav")},
         {1, 1, 1, 1, 1}},
        {"msg set: only position 1 changes", "[sound]\nmsg=/snd/我的.wav\n",
         {sound(L"winks.wav"), L"/snd/我的.wav", sound(L"msg.wav"), sound(L"notify.wav"), sound(L"shake.wav")},
         {1, 1, 1, 1, 1}},
        {"flags: 0 off, 10 reads its first character, empty on", "[soundStaus]\nshake=0\nmail=10\nlogon=\nmsg=x\n",
         {sound(L"winks.wav"), sound(L"msg.wav"), sound(L"msg.wav"), sound(L"notify.wav"), sound(L"shake.wav")},
         {1, 0, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(personal / "theme");
        if (c.profile)
            WriteFile(personal / "theme", c.profile);
        LoadSoundSettings(profile());
        SoundSettings settings = GetSoundSettings();
        EXPECT_EQ(settings.files, c.files);
        EXPECT_EQ(settings.flags, c.flags);
    }
}

TEST_F(SoundTest, ReloadingReplacesTheList)
{
    WriteFile(personal / "theme", "[sound]\nlogon=/a.wav\n");
    LoadSoundSettings(profile());
    WriteFile(personal / "theme", "[sound]\nlogon=/b.wav\n");
    LoadSoundSettings(profile());
    SoundSettings settings = GetSoundSettings();
    EXPECT_EQ(settings.files[SOUND_LOGON], L"/b.wav");
    EXPECT_EQ(settings.files.size(), 5u);
}

TEST_F(SoundTest, PlayingIsQuietWhereNothingCanPlay)
{
    EXPECT_FALSE(PlaySoundFile(L""));
    EXPECT_FALSE(PlaySoundFile(platform::UTF82W((root.path() / "missing.wav").string())));
    WriteFile(personal / "theme", "[soundStaus]\nmsg=0\n");
    LoadSoundSettings(profile());
    EXPECT_FALSE(PlayEventSound(SOUND_MSG)) << "an event that is off plays nothing";
    // A real wave file: it plays where a sound service runs, and fails
    // quietly where none can (no sound server socket, no sound devices).
    std::string wav("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x08\0\0\0\0\0\0\0\0\0\0\0", 52);
    WriteFile(root.path() / "beep.wav", wav);
    const bool played = PlaySoundFile(platform::UTF82W((root.path() / "beep.wav").string()));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool serviceReachable = std::getenv("PULSE_SERVER") || std::filesystem::exists("/dev/snd") ||
                                  (runtime && std::filesystem::exists(std::string(runtime) + "/pulse/native"));
    if (!serviceReachable) {
        EXPECT_FALSE(played) << "nothing can play here, yet the call says it played";
    }
}

namespace {

// A stand-in for the sound server's socket that counts the clients that
// connect to it and hangs up on each at once, so none gets a sound server
// and none waits for one.
class CountingSoundServer {
public:
    explicit CountingSoundServer(const std::string& address)
    {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (m_socket < 0 || address.size() >= sizeof where.sun_path)
            return;
        std::copy(address.begin(), address.end(), where.sun_path);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(m_socket, 128) != 0)
            return;
        m_listening = true;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd ready{m_socket, POLLIN, 0};
                if (::poll(&ready, 1, 20) != 1)
                    continue;
                const int connection = ::accept(m_socket, nullptr, nullptr);
                if (connection < 0)
                    continue;
                // Counted before the hang-up the client waits for.
                ++m_connections;
                ::close(connection);
            }
        });
    }
    ~CountingSoundServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool Listening() const { return m_listening; }
    // The clients that connected since the last call: a sound that reached
    // for the server has been hung up on, and so counted, by the time it
    // returns.
    int TakeConnections() { return m_connections.exchange(0); }

private:
    int m_socket = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

class SoundServiceTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        address = (root.path() / "pulse-native").string();
        ::setenv("PULSE_SERVER", ("unix:" + address).c_str(), 1);
        ::setenv("PULSE_COOKIE", (root.path() / "cookie").string().c_str(), 1);
        ::unsetenv("CANBERRA_DRIVER");
        SetSoundClock(&clock);
        std::string wav("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x08\0\0\0\0\0\0\0\0\0\0\0", 52);
        WriteFile(root.path() / "beep.wav", wav);
        WriteFile(root.path() / "ring.wav", wav);
        beep = platform::UTF82W((root.path() / "beep.wav").string());
        ring = platform::UTF82W((root.path() / "ring.wav").string());
    }
    void TearDown() override
    {
        SetSoundClock(nullptr);
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_COOKIE");
        SoundTest::TearDown();
    }
    platform::ManualClock clock;
    std::string address;
    std::wstring beep;
    std::wstring ring;
};

} // namespace

// Without a sound server the first sound says why in the client's log,
// once; the sounds of the next 10 s do not ask again (a flood of messages
// would otherwise load the driver for each), and a sound after them tries
// the server again, so one that starts after the client is found, and the
// failure is not logged a second time.
TEST_F(SoundServiceTest, AMissingServerIsLoggedOnceAndTriedAgainLater)
{
    const platform::LogHandle log = platform::CreateLogA((root.path() / "client").string());
    ASSERT_NE(log, 0);
    SetClientLog(log);
    EXPECT_FALSE(PlaySoundFile(beep));
    CountingSoundServer server(address);
    ASSERT_TRUE(server.Listening());
    clock.advance(kSoundRetryPauseMs - 1);
    EXPECT_FALSE(PlaySoundFile(ring));
    EXPECT_EQ(server.TakeConnections(), 0) << "a sound within the pause asked the missing server again";
    clock.advance(1);
    EXPECT_FALSE(PlaySoundFile(beep));
    EXPECT_GT(server.TakeConnections(), 0) << "the later sound tried the server again";

    SetClientLog(0);
    const std::string text = ReadFile(platform::LogFilePath(log));
    platform::CloseLog(log);
    size_t lines = 0;
    for (size_t at = text.find("no sound service"); at != std::string::npos; at = text.find("no sound service", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
}

// A burst of messages asks for sounds once each: where the server does not
// answer, it is reached for once a pause, not once a message, whichever
// sound asks. (Where it answers, one sound starts once a gap.)
TEST_F(SoundServiceTest, ABurstReachesForAMissingServerOnceAPause)
{
    CountingSoundServer server(address);
    ASSERT_TRUE(server.Listening());
    PlaySoundFile(beep);
    const int once = server.TakeConnections();
    ASSERT_GT(once, 0) << "the first sound reached for the server";
    for (int i = 0; i < 50; ++i) {
        clock.advance(kSoundRetryPauseMs / 100);
        PlaySoundFile(beep);
        PlaySoundFile(ring);
    }
    EXPECT_EQ(server.TakeConnections(), 0) << "a sound within the pause reached for the server again";
    clock.advance(kSoundRetryPauseMs);
    PlaySoundFile(ring);
    EXPECT_EQ(server.TakeConnections(), once) << "the first sound after the pause did not try again";
}

// A sound server that accepts and never answers holds the player, never
// whoever hands it a sound: the sounds handed over meanwhile wait, no more
// than kSoundQueueLimit and each file once, and those that could not start
// in time are dropped once the player is let go, not played late. The
// player then plays the next sound as before.
TEST_F(SoundServiceTest, AServerThatNeverAnswersHoldsOnlyThePlayer)
{
    testsupport::SilentSoundServer server(address);
    ASSERT_TRUE(server.Listening());
    const auto waitQueueEmpty = [] {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (SoundsWaiting() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return SoundsWaiting() == 0;
    };
    ASSERT_TRUE(waitQueueEmpty()) << "sounds of an earlier test still wait";

    ASSERT_TRUE(QueueSoundFile(beep));
    ASSERT_TRUE(server.WaitConnections(1)) << "the player did not reach for the server";
    // The player now waits for the server's answer; handing over goes on.
    std::vector<std::wstring> more;
    for (int i = 0; i < 10; ++i) {
        const auto file = root.path() / ("sound" + std::to_string(i) + ".wav");
        WriteFile(file, ReadFile(root.path() / "beep.wav"));
        more.push_back(platform::UTF82W(file.string()));
    }
    EXPECT_TRUE(QueueSoundFile(more[0]));
    EXPECT_FALSE(QueueSoundFile(more[0])) << "the same file waits once";
    size_t taken = 1;
    for (size_t i = 1; i < more.size(); ++i)
        taken += QueueSoundFile(more[i]) ? 1 : 0;
    EXPECT_EQ(taken, kSoundQueueLimit) << "the waiting sounds are not bounded";
    EXPECT_EQ(SoundsWaiting(), kSoundQueueLimit + 1) << "the waiting sounds and the one being started";

    // By the time the server lets go, the waiting sounds are late (and the
    // retry pause over, so one started would reach for the server again).
    clock.advance(std::max(kSoundLateMs, kSoundRetryPauseMs));
    server.HangUp();
    ASSERT_TRUE(waitQueueEmpty());
    EXPECT_EQ(server.Connections(), 1) << "a late sound was started";

    clock.advance(kSoundRetryPauseMs);
    ASSERT_TRUE(QueueSoundFile(ring));
    EXPECT_TRUE(server.WaitConnections(2)) << "the player played nothing after the hang";
    server.HangUp();
    EXPECT_TRUE(waitQueueEmpty());
}

TEST(IdleTime, NoDisplayMeansUnknown)
{
    unsetenv("DISPLAY");
    EXPECT_EQ(GetIdleMilliseconds(), -1);
}

#ifdef OVIK_HAVE_XTEST
TEST(IdleTime, SmallRightAfterAKeyPress)
{
    testsupport::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", display.name().c_str(), 1);
    // The query answers at all: with nobody at the fresh display, the idle
    // time grows (a failed query returns -1).
    int32_t before = 0;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
    while ((before = GetIdleMilliseconds()) < 300 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(before, 300) << "the idle query does not answer under Xvfb";
    // After a press the idle time is at most the time since just before the
    // press, however long the press and the query took; without the press
    // it would be `before` more than that.
    const auto beforePress = std::chrono::steady_clock::now();
    ASSERT_TRUE(PressKeyOn(display.name()));
    const int32_t after = GetIdleMilliseconds();
    const auto sincePress =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beforePress).count();
    EXPECT_GE(after, 0);
    EXPECT_LT(after, sincePress + before / 2) << "a key press starts the idle time again";
}
#endif

namespace {

class FeedbackTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        std::filesystem::create_directories(root.path() / "store");
        std::string cert = (root.path() / "cert.pem").string();
        std::string key = (root.path() / "key.pem").string();
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                              " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "openssl cannot make a test certificate";
        server = std::make_unique<PythonPeer>(std::string(OVIK_SOURCE_DIR) + "/tests/mail/smtp_server.py",
                                              std::vector<std::string>{(root.path() / "store").string(), "auth", cert, key});
        settingsFile = root.path() / "settings.ini";
        WriteFile(settingsFile, "[feedback]\nrecipient=feedback@example.org\nca_file=" + cert + "\n");
        imset.feedback_host = L"127.0.0.1";
        imset.feedback_port = std::to_wstring(server->port());
        setenv("OVIK_SETTINGS", settingsFile.c_str(), 1);
        platform::ReloadSettings();
    }
    void TearDown() override
    {
        unsetenv("OVIK_SETTINGS");
        platform::ReloadSettings();
    }
    std::vector<std::filesystem::path> messages() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(root.path() / "store"))
            if (entry.path().extension() != ".tmp")
                found.push_back(entry.path());
        return found;
    }

    FeedbackServer feedbackServer() const { return FeedbackServerOf(imset); }

    std::unique_ptr<PythonPeer> server;
    std::filesystem::path settingsFile;
    CIMSet imset;
};

} // namespace

// The feedback server comes from the server settings: its own host and
// port, else the organisation's mail server on the SSL port; none set
// sends nothing.
TEST(FeedbackServerTest, FromTheServerSettings)
{
    struct Case {
        const char* what;
        std::wstring feedbackHost, feedbackPort, smtpHost;
        std::string host;
        uint16_t port;
    };
    const Case cases[] = {
        {"its own host and port", L"fb.example.org", L"2465", L"smtp.example.org", "fb.example.org", 2465},
        {"the organisation's mail server", L"", L"", L"smtp.example.org", "smtp.example.org", 465},
        {"a port that is none", L"fb.example.org", L"70000", L"", "fb.example.org", 465},
        {"a port with letters", L"fb.example.org", L"46x", L"", "fb.example.org", 465},
        {"nothing set", L"", L"", L"", "", 465},
    };
    for (const Case& c : cases) {
        CIMSet imset;
        imset.feedback_host = c.feedbackHost;
        imset.feedback_port = c.feedbackPort;
        imset.smtp_host = c.smtpHost;
        const FeedbackServer server = FeedbackServerOf(imset);
        EXPECT_EQ(server.host, c.host) << c.what;
        EXPECT_EQ(server.port, c.port) << c.what;
    }
    EXPECT_EQ(SendFeedbackMail(FeedbackServer{}, "user", "secret", "s", "b"), 1) << "no server: nothing sent";
}

TEST_F(FeedbackTest, RefusalsAreReportedAsFailures)
{
    struct Case {
        const char* what;
        std::string login;
        std::string password;
        bool trusted;
    };
    const Case cases[] = {
        {"a wrong password", "user", "wrong", true},
        {"an unknown login", "nobody", "secret", true},
        {"a certificate nobody vouches for", "user", "secret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string settings = ReadFile(settingsFile);
        if (!c.trusted) {
            WriteFile(settingsFile, settings.substr(0, settings.find("ca_file=")));
            platform::ReloadSettings();
        }
        EXPECT_EQ(SendFeedbackMail(feedbackServer(), c.login, c.password, "subject", "body"), 1);
        WriteFile(settingsFile, settings);
        platform::ReloadSettings();
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(FeedbackTest, MailArrivesAndTheRealStatusIsReported)
{
    ASSERT_EQ(SendFeedbackMail(feedbackServer(), "user", "secret", "登录模块", "第一行\n第二行"), 0);
    auto found = messages();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(ReadFile(found[0] / "From"), "im用户反馈信息 <user>");
    EXPECT_EQ(ReadFile(found[0] / "rcpt_tos"), "feedback@example.org");
    EXPECT_EQ(ReadFile(found[0] / "Subject"), "登录模块");
    EXPECT_EQ(ReadFile(found[0] / "X-Priority"), "3");
    EXPECT_EQ(ReadFile(found[0] / "body"), "第一行\n第二行");
    EXPECT_EQ(ReadFile(found[0] / "auth_login"), "user");
}

#ifdef OVIK_BUILT_SOUNDS
// Every default file of the sound list is built beside the programs: a
// 16-bit PCM wave that plays for a moment and is not silent.
TEST(DefaultSounds, EachDefaultFileIsAnAudibleWave)
{
    for (const char* name : {"winks.wav", "msg.wav", "notify.wav", "shake.wav", "phone.wav"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(std::filesystem::path(OVIK_BUILT_SOUNDS) / name);
        ASSERT_GT(bytes.size(), 44u);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        const auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
        const auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
        EXPECT_EQ(u16(20), 1) << "PCM";
        EXPECT_EQ(u16(22), 1) << "mono";
        EXPECT_EQ(u16(34), 16) << "bits";
        const uint32_t rate = u32(24);
        ASSERT_EQ(bytes.substr(36, 4), "data");
        const uint32_t size = u32(40);
        ASSERT_EQ(size_t(size) + 44, bytes.size());
        const double seconds = double(size / 2) / rate;
        EXPECT_GT(seconds, 0.1);
        EXPECT_LT(seconds, 2.0);
        int peak = 0;
        for (size_t at = 44; at + 1 < bytes.size(); at += 2)
            peak = std::max(peak, std::abs(int(int16_t(u16(at)))));
        EXPECT_GT(peak, 4000);
    }
}
#endif
