// The timed and keyboard-driven decisions of the main window.
#include "mainwnd/main_timers.h"

#include <algorithm>

#include "platform/decimal.h"
#include "platform/text.h"

namespace mainwnd {

std::optional<int> AutoAway::Tick(int state, int64_t idleSeconds) const
{
    if (state != 1 && state != 3)
        return std::nullopt;
    int64_t idle = m_idle ? m_idle() : -1;
    if (idle < 0 || idleSeconds < 0 || !m_enabled)
        return std::nullopt;
    if (m_countFrom)
        idle = std::min(idle, std::max<int64_t>(0, m_clock->nowMs() - *m_countFrom));
    const int64_t limit = idleSeconds * 1000;
    if (idle > limit && state == 1)
        return 3;
    if (idle <= limit && state == 3)
        return 1;
    return std::nullopt;
}

int64_t ParseIdleSeconds(const std::wstring& text)
{
    // Read as strtol reads a number: leading blanks, a sign, then the digits
    // up to the first other character. A text with no digits at all gives
    // no limit rather than 0, which would turn every signed-in user away
    // after a second without input.
    const std::optional<long long> value = platform::LeadingDecimal(text);
    if (!value)
        return -1;
    return std::clamp<int64_t>(*value, -kMaxIdleSeconds, kMaxIdleSeconds);
}

bool HotKeyNeedsCtrlAlt(int virtualKey)
{
    const bool function = virtualKey >= 112 && virtualKey <= 123;
    const bool keypad = virtualKey >= 96 && virtualKey <= 110;
    return !function && !keypad;
}

UpdateAction UpdateModes::OnNewerVersion(const std::wstring& mode)
{
    m_mode = mode;
    if (mode == L"yes")
        return UpdateAction::Ask;
    if (mode == L"force")
        return UpdateAction::Start;
    return UpdateAction::Nothing;
}

std::vector<std::string> UpdaterArguments(const std::string& host, const std::string& port,
                                          const std::string& programDir, const std::string& programName,
                                          const std::string& version)
{
    // One argument each, where Windows formats one line
    // ("--host=%s --port=%s --sdest=%s --cpath=%s --cname=%s --version=%s");
    // the download folder is "downloadpkg/" ("downloadpkg\" on Windows).
    return {"--host=" + host, "--port=" + port, "--sdest=" + programDir + "downloadpkg/", "--cpath=" + programDir,
            "--cname=" + programName, "--version=" + version};
}

std::wstring LockKeyText(const std::wstring& keyText)
{
    return platform::TrimSpaces(L"按组合键" + keyText + L"解锁");
}

} // namespace mainwnd
