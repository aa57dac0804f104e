#include "utility/sound.h"

#include <canberra.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/ini_helper.h"
#include "event/client_log.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

struct EventKey {
    const char* key;
    const wchar_t* defaultFile;
};
const EventKey kEvents[SOUND_EVENT_COUNT] = {
    {"logon", L"winks.wav"}, {"msg", L"msg.wav"}, {"multi", L"msg.wav"}, {"mail", L"notify.wav"}, {"shake", L"shake.wav"},
};

// The profile's path values were read into buffers of 260 characters.
constexpr size_t kMaxPath = 259;

std::mutex g_listMutex;
SoundSettings g_list;

// The sound service connection, opened on first use. One that cannot be
// opened is tried again by the first sound after a pause (the sound server
// may start after the client, or come back): an attempt loads the sound
// driver's library and asks for the server, a millisecond and more, and a
// flood of messages would otherwise make one for each message. The failure
// is logged once in the client's log, and again only after a connection has
// worked in between (or in a log opened since).
//
// The player's state lives as long as the process and is never destroyed:
// the player thread may still wait in ca_context_open while the client
// exits, and must not find it gone.
struct Player {
    std::mutex mutex;
    ca_context* context = nullptr;
    std::optional<platform::LogHandle> failureLoggedTo;
    std::optional<int64_t> failedAt;
    // When each file was last started or tried.
    std::map<std::string, int64_t> lastStarted;
};
Player& ThePlayer()
{
    static Player* const player = new Player;
    return *player;
}

// The clock the repeat gap, the retry pause and a waiting sound's lateness
// are measured on (null: the system's). Read without the player's lock, which
// an attempt to reach the server holds for as long as the server takes.
std::atomic<const platform::Clock*> g_clock{nullptr};

int64_t NowMs()
{
    const platform::Clock* clock = g_clock.load();
    return (clock ? *clock : platform::Clock::system()).nowMs();
}

// Whether `file` may start now: not when it was started or tried less than
// kSoundRepeatGapMs ago. Notes the attempt. The player's lock held.
bool TakeTurn(Player& player, const std::string& file)
{
    const int64_t now = NowMs();
    // Entries older than the gap say nothing any more; they go once the
    // table has grown, so it stays as small as the sounds of one gap.
    if (player.lastStarted.size() >= 64)
        std::erase_if(player.lastStarted,
                      [now](const auto& entry) { return now - entry.second >= kSoundRepeatGapMs; });
    const auto [it, added] = player.lastStarted.try_emplace(file, now);
    if (!added && now - it->second < kSoundRepeatGapMs && now >= it->second)
        return false;
    it->second = now;
    return true;
}

// The player's lock held.
ca_context* context(Player& player)
{
    if (player.context)
        return player.context;
    if (player.failedAt) {
        const int64_t since = NowMs() - *player.failedAt;
        if (since >= 0 && since < kSoundRetryPauseMs)
            return nullptr;
    }
    ca_context* made = nullptr;
    int rc = ca_context_create(&made);
    // The desktop's sound server (PulseAudio or PipeWire's Pulse service)
    // only: libcanberra's fallback to bare ALSA writes errors to standard
    // error on machines without sound hardware. CANBERRA_DRIVER still picks
    // another driver for whoever wants one.
    if (rc == CA_SUCCESS && !std::getenv("CANBERRA_DRIVER"))
        rc = ca_context_set_driver(made, "pulse");
    if (rc == CA_SUCCESS) {
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "OvikIM", CA_PROP_APPLICATION_ID, "OvikIM", nullptr);
        // Waits for the server's answer: a server that accepts and never
        // answers holds this call until the sound driver gives up (30 s).
        rc = ca_context_open(made);
    }
    if (rc != CA_SUCCESS) {
        if (made)
            ca_context_destroy(made);
        if (player.failureLoggedTo != ClientLog())
            platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__,
                                 "no sound service, event sounds stay silent until one answers: %s", ca_strerror(rc));
        player.failureLoggedTo = ClientLog();
        player.failedAt = NowMs();
        return nullptr;
    }
    player.failedAt.reset();
    player.failureLoggedTo.reset();
    player.context = made;
    return player.context;
}

// The sounds handed to the player thread. Its own lock, never held while a
// sound starts, so whoever hands a sound over never waits for the server.
struct SoundQueue {
    struct Waiting {
        std::wstring path;
        int64_t since; // when it was handed over, on the sound clock
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Waiting> waiting;
    bool starting = false; // the player is starting a sound
    bool running = false;  // the player thread exists
};
SoundQueue& TheQueue()
{
    static SoundQueue* const queue = new SoundQueue;
    return *queue;
}

// The player thread: starts the waiting sounds one after the other and
// drops each that waited kSoundLateMs or more, which would no longer go
// with what it announced. It runs until the process ends; nothing joins
// it, so the client's exit never waits for a sound server.
void PlayerLoop()
{
    SoundQueue& queue = TheQueue();
    std::unique_lock lock(queue.mutex);
    for (;;) {
        queue.wake.wait(lock, [&] { return !queue.waiting.empty(); });
        SoundQueue::Waiting next = std::move(queue.waiting.front());
        queue.waiting.pop_front();
        // A clock set back (a test's) makes none late.
        if (NowMs() - next.since >= kSoundLateMs)
            continue;
        queue.starting = true;
        lock.unlock();
        PlaySoundFile(next.path);
        lock.lock();
        queue.starting = false;
    }
}

} // namespace

void LoadSoundSettings(const std::wstring& profilePath)
{
    // The program folder's "Sound/", where Windows joins "Sound\".
    const std::wstring folder = platform::GetAppPath() + L"Sound/";
    IniPtr ini = CreateIni();
    bool loaded = ini && LoadIni(profilePath, ini.get());

    // Each load replaces the list, so a later sign-in's profile is what plays.
    SoundSettings list;
    for (int i = 0; i < SOUND_EVENT_COUNT; ++i) {
        const char* path = loaded ? ini->GetValue("sound", kEvents[i].key, nullptr) : nullptr;
        std::wstring value = path ? platform::UTF82W(path) : std::wstring();
        if (value.size() > kMaxPath)
            value.resize(kMaxPath);
        list.files[i] = value.empty() ? folder + kEvents[i].defaultFile : value;

        // Only the first character counts: "10" is on, "0" off.
        const char* flag = loaded ? ini->GetValue("soundStaus", kEvents[i].key, nullptr) : nullptr;
        if (!flag || !*flag)
            list.flags[i] = 1;
        else
            list.flags[i] = (*flag >= '0' && *flag <= '9') ? *flag - '0' : 0;
    }
    std::lock_guard lock(g_listMutex);
    g_list = std::move(list);
}

SoundSettings GetSoundSettings()
{
    std::lock_guard lock(g_listMutex);
    return g_list;
}

bool PlayEventSound(SoundEvent event)
{
    if (event < 0 || event >= SOUND_EVENT_COUNT)
        return false;
    std::wstring file;
    {
        std::lock_guard lock(g_listMutex);
        if (!g_list.flags[event])
            return false;
        file = g_list.files[event];
    }
    return QueueSoundFile(file);
}

bool PlaySoundFile(const std::wstring& path)
{
    const std::string file = platform::W2UTF8(path);
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    Player& player = ThePlayer();
    std::lock_guard lock(player.mutex);
    if (!TakeTurn(player, file))
        return false;
    ca_context* c = context(player);
    if (!c)
        return false;
    int rc = ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), CA_PROP_CANBERRA_CACHE_CONTROL, "volatile",
                             nullptr);
    if (rc == CA_ERROR_DISCONNECTED || rc == CA_ERROR_STATE) {
        // The server went away: the next sound connects afresh.
        ca_context_destroy(player.context);
        player.context = nullptr;
    }
    return rc == CA_SUCCESS;
}

// A message's sound is not played where the message is taken in: the sound
// server may accept a connection and then not answer for as long as the
// sound driver waits (30 s), and a message, its window and its tip must not
// wait with it. So the sound goes to the player thread, and the step that
// asked learns only whether it was handed over; a sound that cannot start
// within kSoundLateMs is dropped rather than played late, and no more than
// kSoundQueueLimit wait.
bool QueueSoundFile(const std::wstring& path)
{
    if (path.empty())
        return false;
    SoundQueue& queue = TheQueue();
    std::lock_guard lock(queue.mutex);
    if (queue.waiting.size() >= kSoundQueueLimit)
        return false;
    // The same file once: the repeat gap would silence the second anyway.
    if (std::any_of(queue.waiting.begin(), queue.waiting.end(),
                    [&](const SoundQueue::Waiting& waiting) { return waiting.path == path; }))
        return false;
    if (!queue.running) {
        try {
            std::thread(PlayerLoop).detach();
        } catch (const std::system_error&) {
            return false;
        }
        queue.running = true;
    }
    queue.waiting.push_back({path, NowMs()});
    queue.wake.notify_one();
    return true;
}

size_t SoundsWaiting()
{
    SoundQueue& queue = TheQueue();
    std::lock_guard lock(queue.mutex);
    return queue.waiting.size() + (queue.starting ? 1 : 0);
}

void SetSoundClock(const platform::Clock* clock)
{
    g_clock = clock;
    Player& player = ThePlayer();
    std::lock_guard lock(player.mutex);
    player.lastStarted.clear();
    player.failedAt.reset();
}
