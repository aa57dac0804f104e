// Event sounds: the sound layer that plays a wave file through the desktop's
// sound service (libcanberra), and the sound list that gives each sound
// event of the client a file and an on/off flag from the user's sound
// profile. Where there is no sound service nothing plays and nothing fails.
// Thread-safe: the list is loaded on the UI thread at sign-in and read on
// the UI and parse threads, which hand sounds to the player thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Positions in the sound list.
enum SoundEvent {
    SOUND_LOGON = 0, // sign-in
    SOUND_MSG = 1,   // message
    SOUND_MULTI = 2, // group message
    SOUND_MAIL = 3,  // new mail
    SOUND_SHAKE = 4, // nudge
    SOUND_EVENT_COUNT = 5,
};

struct SoundSettings {
    std::array<std::wstring, SOUND_EVENT_COUNT> files; // wave-file paths
    std::array<int32_t, SOUND_EVENT_COUNT> flags{};     // on when not 0
};

// Reads the sound profile (an INI file: section "sound" with a path per
// event key, section "soundStaus" with "1" or "0" per event key) and
// replaces the sound list. A missing profile or key gives the default file
// in the program's Sound folder, switched on.
void LoadSoundSettings(const std::wstring& profilePath);
// A copy of the current list (empty paths before the first load).
SoundSettings GetSoundSettings();

// Hands the event's file to the player (QueueSoundFile) when its flag is
// on; false when the flag is off or the sound was not handed over.
bool PlayEventSound(SoundEvent event);
// Hands a wave file to the sound player, a thread of its own, and returns
// at once: whatever the sound server does, the caller (the message path, a
// window) never waits for it. False when the path is empty, the same file
// already waits, or kSoundQueueLimit sounds wait. The player starts each
// with PlaySoundFile, in turn, and drops one that waited kSoundLateMs or
// more by then. Nothing stops or joins the player: the client's exit never
// waits for a sound.
bool QueueSoundFile(const std::wstring& path);
constexpr size_t kSoundQueueLimit = 4;
constexpr int64_t kSoundLateMs = 2000;
// The sounds handed to the player and not yet started or dropped, the one
// it is starting included.
size_t SoundsWaiting();
// Plays a wave file on the calling thread without waiting for it to end;
// false when the file is missing, there is no sound service, or the same
// file was started (or tried) less than kSoundRepeatGapMs ago: a burst of
// messages sounds once a gap, not once a message, where each start would
// cost a request to the sound server (or, without one, a fresh attempt to
// reach it). A sound service that could not be reached is asked again by
// the first sound 10 s after the failure; the sounds in between stay
// silent at once. Reaching the server waits for its answer: one that
// accepts and never answers holds the call until the sound driver gives up
// (30 s). The player calls it; others hand sounds to QueueSoundFile.
bool PlaySoundFile(const std::wstring& path);
constexpr int64_t kSoundRepeatGapMs = 1000;
constexpr int64_t kSoundRetryPauseMs = 10000;

namespace platform {
class Clock;
}
// The clock the repeat gap, the retry pause and a waiting sound's lateness
// are measured on (null: the system's); forgets when each file was last
// started and any failure (waiting, when the player is reaching for the
// server meanwhile, until it is through). Tests step it.
void SetSoundClock(const platform::Clock* clock);
