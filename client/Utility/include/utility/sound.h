// Event sounds: the sound layer that plays a wave file through the desktop's
// sound service (libcanberra), and the sound list that gives each sound
// event of the client a file and an on/off flag from the user's sound
// profile. Where there is no sound service nothing plays and nothing fails.
// Thread-safe: the list is loaded on the UI thread at sign-in and read by
// the players on the UI and parse threads.
#pragma once

#include <array>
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

// Plays the event's file when its flag is on; false when nothing played.
bool PlayEventSound(SoundEvent event);
// Plays a wave file without waiting for it to end; false when the file is
// missing, there is no sound service, or the same file was started (or
// tried) less than kSoundRepeatGapMs ago: a burst of messages sounds once
// a gap, not once a message, where each start would cost a request to the
// sound server (or, without one, a fresh attempt to reach it). A sound
// service that could not be reached is asked again by the first sound 10 s
// after the failure; the sounds in between stay silent at once.
bool PlaySoundFile(const std::wstring& path);
constexpr int64_t kSoundRepeatGapMs = 1000;
constexpr int64_t kSoundRetryPauseMs = 10000;

namespace platform {
class Clock;
}
// The clock the repeat gap and the retry pause are measured on (null: the
// system's); forgets when each file was last started and any failure. Tests
// step it.
void SetSoundClock(const platform::Clock* clock);
