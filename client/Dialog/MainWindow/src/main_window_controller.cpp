#include "mainwnd/main_window_controller.h"

#include <utility>

namespace mainwnd {

MainWindowController::MainWindowController() = default;

void MainWindowController::ApplyStartup(const StartupRequest& request)
{
    m_startup = request;
    m_trayEnabled = !request.notray;
}

int MainWindowController::CommandLineMode() const
{
    if (m_startup.loginLink)
        return 2;
    if (!m_startup.account.empty())
        return 3;
    return 0;
}

std::wstring MainWindowController::TakeChatTo()
{
    if (!m_startup.loginLink)
        return {};
    return std::exchange(m_chatTo, std::wstring());
}

LoginEdits MainWindowController::EditsForCommandLine(const std::wstring& account, const std::wstring& password)
{
    // As typed, an account without "@" too: `OvikIM --login alice` signs in
    // as typing "alice" into the login view does (the sign-in judges both by
    // LoginInputProblem and NormaliseAccount, and the record is kept under
    // the user id the server signed in), rather than starting a sign-in with
    // the account it was given taken away.
    return {account, password};
}

std::vector<std::wstring> MainWindowController::AccountListItems(const std::vector<std::wstring>& saved)
{
    std::vector<std::wstring> items = saved;
    items.emplace_back(kOtherAccountEntry);
    return items;
}

std::optional<std::wstring> MainWindowController::FirstAccount(const std::vector<std::wstring>& saved)
{
    if (saved.empty())
        return std::nullopt;
    return saved.front();
}

bool MainWindowController::TakeHiddenPaint()
{
    if (m_trayEnabled || m_hiddenPaints <= 0)
        return false;
    --m_hiddenPaints;
    return true;
}

View MainWindowController::ViewFor(int state, bool locked) const
{
    if (locked)
        return View::Locked;
    if (state == kStateConnecting)
        return View::SigningIn;
    // Offline keeps the main view with every contact offline.
    if (state >= kStateOffline)
        return View::Main;
    return View::Login;
}

View MainWindowController::OnStateChanged(int state)
{
    m_state = state;
    // The lock survives every state change (a lost connection, a login
    // error, a re-login): only the right unlock password lifts it.
    m_view = ViewFor(m_state, m_locked);
    return m_view;
}

View MainWindowController::OnLocked(bool locked)
{
    m_locked = locked && m_state > kStateOffline;
    m_view = ViewFor(m_state, m_locked);
    return m_view;
}

std::wstring MainWindowController::StateWord(int state)
{
    switch (state) {
    case kStateOffline: return L"离线";
    case kStateOnline: return L"联机";
    case kStateBusy: return L"忙碌";
    case kStateAway: return L"离开";
    default: return {};
    }
}

std::wstring MainWindowController::NameLine(const std::wstring& nickname, const std::wstring& account, int state)
{
    const std::wstring name = nickname.empty() ? account : nickname;
    const std::wstring word = StateWord(state);
    return word.empty() ? name : name + L" - " + word;
}

std::wstring MainWindowController::SignatureLine(const std::wstring& mood)
{
    return mood.empty() ? std::wstring(kEmptySignature) : mood;
}

int MainWindowController::DefaultAvatarImage(const std::wstring& gender)
{
    return gender.empty() || gender == L"M" ? 0 : 1;
}

bool MainWindowController::IsFemale(const std::wstring& gender) { return gender == L"F"; }

TrayIcon MainWindowController::TrayIconFor(int state, const std::wstring& gender)
{
    const bool female = IsFemale(gender);
    switch (state) {
    case kStateOnline: return female ? kIconOnlineFemale : kIconOnline;
    case kStateBusy: return female ? kIconBusyFemale : kIconBusy;
    case kStateAway: return female ? kIconAwayFemale : kIconAway;
    default: return kIconOffline;
    }
}

const std::array<TrayIconSource, kTrayIconCount>& MainWindowController::TrayIconSources()
{
    // "skin\tray_busy.ico" and the rest on Windows, relative to the current
    // directory; the folder separator here is "/".
    static const std::array<TrayIconSource, kTrayIconCount> sources{{
        {L"skin/tray_busy.ico", 16},
        {L"skin/tray_busyfemale.ico", 17},
        {L"skin/tray_leave.ico", 18},
        {L"skin/tray_leavefemale.ico", 19},
        {L"skin/tray_online.ico", 20},
        {L"skin/tray_onlinefemale.ico", 21},
        {L"skin/tray_offline.ico", 22},
    }};
    return sources;
}

bool MainWindowController::SwallowClose(bool& altF4Pending) const
{
    if (!altF4Pending)
        return false;
    altF4Pending = false;
    return true;
}

} // namespace mainwnd
