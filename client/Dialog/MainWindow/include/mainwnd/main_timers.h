// The timed and keyboard-driven decisions of the main window, without any
// widget: automatic away, the global hot keys' modifiers, the update modes
// and the updater's and stress-test program's argument vectors, and the
// lock with its unlock check. The window's timers only call the ticks here;
// tests call them directly. UI thread.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mainwnd {

// The window's timers.
constexpr int kTimerRelogin = 10;     // 30000 ms, repeating
constexpr int kTimerAutoAway = 12;    // 1000 ms, repeating
constexpr int kTimerSearch = 14;      // 400 ms
constexpr int kTimerTipCursor = 15;   // 1000 ms, repeating
constexpr int kTimerDocked = 16;      // 500 ms, repeating
constexpr int kTimerUpdate = 17;      // 5000 ms, once
constexpr uint32_t kAutoAwayPeriodMs = 1000;
constexpr uint32_t kUpdatePeriodMs = 5000;

// ---- automatic away (timer 12) ----
class AutoAway {
public:
    // Milliseconds since the last keyboard or mouse input; negative: unknown.
    using IdleSource = std::function<int64_t()>;
    explicit AutoAway(IdleSource idle, const platform::Clock& clock = platform::Clock::system())
        : m_idle(std::move(idle)), m_clock(&clock)
    {
    }
    // 2094: the front end turns it on for "available" and off for "away".
    void SetEnabled(bool on) { m_enabled = on; }
    bool Enabled() const { return m_enabled; }
    // The display's idle time (the user's input) and the clock the sign-in
    // is timed by.
    void SetIdleSource(IdleSource idle) { m_idle = std::move(idle); }
    void SetClock(const platform::Clock& clock) { m_clock = &clock; }
    // A completed sign-in: from now on the user counts as idle for no longer
    // than the time since, so a display left idle before does not turn the
    // fresh sign-in away.
    void CountFromNow() { m_countFrom = m_clock->nowMs(); }
    // One tick: the state to request (3 away, 1 available) or nothing.
    // `idleSeconds` is the server settings' idle time.
    std::optional<int> Tick(int state, int64_t idleSeconds) const;

private:
    IdleSource m_idle;
    const platform::Clock* m_clock;
    std::optional<int64_t> m_countFrom;
    bool m_enabled = true;
};
// The server settings' idle time text as seconds, read as strtol reads it
// (leading blanks, a sign, the digits up to the first other character) and
// held at kMaxIdleSeconds; -1 when it holds no digits. Negative: no limit.
constexpr int64_t kMaxIdleSeconds = int64_t(1) << 40;
int64_t ParseIdleSeconds(const std::wstring& text);

// ---- global hot keys ----
constexpr int kHotKeyShowHide = 1001;
constexpr int kHotKeySnap = 1002;
constexpr int kHotKeyGetMessage = 1003;
// F1-F12 (112-123) and the numeric keypad (96-110) register bare; every
// other key with Ctrl+Alt.
bool HotKeyNeedsCtrlAlt(int virtualKey);

// ---- the update check ----
enum class UpdateAction { Nothing, Ask, Start };
class UpdateModes {
public:
    // A check found a newer version with `mode` ("yes", "no", "force").
    UpdateAction OnNewerVersion(const std::wstring& mode);
    // The forced check before a sign-in runs only when the last mode is
    // neither "yes" nor "no".
    bool ForcedCheckRuns() const { return m_mode != L"yes" && m_mode != L"no"; }
    // Timer 17 runs the check only for "force".
    bool Timer17Checks() const { return m_mode == L"force"; }
    const std::wstring& Mode() const { return m_mode; }

private:
    std::wstring m_mode = L"force";
};
inline constexpr wchar_t kUpdateAskText[] = L"IM有新的升级包，是否现在升级？";
inline constexpr wchar_t kUpdateAskCaption[] = L"请选择是否升级";
inline constexpr wchar_t kUpdateForcedText[] = L"对不起，您正在使用的软件版本太低，\n无法继续使用，请升级到最新版本后\n重试";
inline constexpr wchar_t kUpdateForcedCaption[] = L"消息管理器";

// The updater's arguments: one vector element each, no shell.
std::vector<std::string> UpdaterArguments(const std::string& host, const std::string& port,
                                          const std::string& programDir, const std::string& programName,
                                          const std::string& version);

// ---- the lock ----
// The hint of the lock view: "按组合键" + the key text + "解锁", trimmed.
std::wstring LockKeyText(const std::wstring& keyText);

} // namespace mainwnd
