#include "utility/sound.h"

#include <canberra.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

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
// flood of messages would otherwise make one for each message on the
// session's reader. The failure is logged once in the client's log, and
// again only after a connection has worked in between (or in a log opened
// since).
std::mutex g_playerMutex;
ca_context* g_context = nullptr;
std::optional<platform::LogHandle> g_failureLoggedTo;
std::optional<int64_t> g_failedAt;
// g_playerMutex: the clock the repeat gap and the retry pause are measured
// on (null: the system's), and when each file was last started or tried.
const platform::Clock* g_clock = nullptr;
std::map<std::string, int64_t> g_lastStarted;

int64_t NowMs()
{
    return (g_clock ? *g_clock : platform::Clock::system()).nowMs();
}

// Whether `file` may start now: not when it was started or tried less than
// kSoundRepeatGapMs ago. Notes the attempt. g_playerMutex held.
bool TakeTurn(const std::string& file)
{
    const int64_t now = NowMs();
    // Entries older than the gap say nothing any more; they go once the
    // table has grown, so it stays as small as the sounds of one gap.
    if (g_lastStarted.size() >= 64)
        std::erase_if(g_lastStarted, [now](const auto& entry) { return now - entry.second >= kSoundRepeatGapMs; });
    const auto [it, added] = g_lastStarted.try_emplace(file, now);
    if (!added && now - it->second < kSoundRepeatGapMs && now >= it->second)
        return false;
    it->second = now;
    return true;
}

ca_context* context()
{
    if (g_context)
        return g_context;
    if (g_failedAt) {
        const int64_t since = NowMs() - *g_failedAt;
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
        rc = ca_context_open(made);
    }
    if (rc != CA_SUCCESS) {
        if (made)
            ca_context_destroy(made);
        if (g_failureLoggedTo != ClientLog())
            platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__,
                                 "no sound service, event sounds stay silent until one answers: %s", ca_strerror(rc));
        g_failureLoggedTo = ClientLog();
        g_failedAt = NowMs();
        return nullptr;
    }
    g_failedAt.reset();
    g_failureLoggedTo.reset();
    g_context = made;
    return g_context;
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
    return PlaySoundFile(file);
}

bool PlaySoundFile(const std::wstring& path)
{
    const std::string file = platform::W2UTF8(path);
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::lock_guard lock(g_playerMutex);
    if (!TakeTurn(file))
        return false;
    ca_context* c = context();
    if (!c)
        return false;
    int rc = ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), CA_PROP_CANBERRA_CACHE_CONTROL, "volatile",
                             nullptr);
    if (rc == CA_ERROR_DISCONNECTED || rc == CA_ERROR_STATE) {
        // The server went away: the next sound connects afresh.
        ca_context_destroy(g_context);
        g_context = nullptr;
    }
    return rc == CA_SUCCESS;
}

void SetSoundClock(const platform::Clock* clock)
{
    std::lock_guard lock(g_playerMutex);
    g_clock = clock;
    g_lastStarted.clear();
    g_failedAt.reset();
}
