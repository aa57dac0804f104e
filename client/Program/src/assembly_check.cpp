// The assembly check: every hook, signal subscriber and window the running
// program relies on, each with the question whether the program set it.
// Run at the end of each sign-in; what it finds empty goes to the log.
#include "program/client_program.h"

#include "app/user_app.h"
#include "cards/popup_card.h"
#include "controls/window_position_sync.h"
#include "mail/mail_hooks.h"
#include "msgflow/msg_cache.h"
#include "common/ini_helper.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"
#include "settings/setting_pages.h"
#include "utility/user_set.h"

#include <QGuiApplication>

#include <functional>

namespace program {
namespace {

// One question about the wiring: isSet answers true when the hook is in place, and name is the
// text reported when it is not. isSet must hold a callable, as calling an empty std::function
// throws.
struct HookCheck {
    const char* name;
    std::function<bool()> isSet;
};

// The settings pages' hooks as the settings dialog would get them now.
bool SettingsHook(COvikIMDlg* window, bool (*isSet)(const SettingsPageServices&))
{
    // Without a window the answer is false and no services are requested. isSet is a plain
    // function pointer, so the lambdas passed here cannot capture anything.
    return window && isSet(*mainwnd::ProgramSettingsServices(*window));
}

// Null when there is no application object, so callers test the result before reading a signal
// from it.
CUserSet* UserSettings()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUserSet() : nullptr;
}

// The window may be null. The lambdas keep the bare pointer, so the list must not outlive the
// window. Each check tests every pointer on its way before using it, so a missing object counts as
// an unset hook instead of crashing the check.
std::vector<HookCheck> Checks(COvikIMDlg* window)
{
    return {
        {"application: ends only through the program's quit",
         [] {
             // The cast gives null when there is no application or it is not a GUI one. Qt quits
             // on the last closed window by default, which would end the event loop without the
             // sign-out that Quit does, so this holds only after the program has turned that off.
             auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
             return application && !application->quitOnLastWindowClosed();
         }},
        {"main window: own information-changed subscriber",
         [] { return UserSettings() && UserSettings()->SettingsChanged.connected(); }},
        {"main window: own avatar-changed subscriber",
         [] { return UserSettings() && UserSettings()->AvatarChanged.connected(); }},
        {"settings pages: own vCard",
         [window] { return SettingsHook(window, [](const SettingsPageServices& s) { return bool(s.sendVCard); }); }},
        {"settings pages: own picture sent",
         [window] { return SettingsHook(window, [](const SettingsPageServices& s) { return bool(s.setAvatar); }); }},
        {"settings pages: picture chooser",
         [window] { return SettingsHook(window, [](const SettingsPageServices& s) { return bool(s.choosePicture); }); }},
        {"settings pages: own details editor",
         [window] {
             return SettingsHook(window, [](const SettingsPageServices& s) { return bool(s.runProfileEditor); });
         }},
        {"settings pages: main window on top",
         [window] {
             return SettingsHook(window, [](const SettingsPageServices& s) { return bool(s.setMainWindowTopMost); });
         }},
        {"settings pages: sign out and close after the folder move",
         [window] {
             return SettingsHook(window, [](const SettingsPageServices& s) { return bool(s.signOutAndClose); });
         }},
        {"settings files: warning boxes", [] { return HasIniWarningHook(); }},
        {"client messages: message boxes", [] { return HasMessageBoxHandler(); }},
        {"windows: places kept in step with the X server", [] { return controls::WindowPositionSyncInstalled(); }},
        {"mail composer: colour popup", [] { return bool(MailHooks().openColourPopup); }},
        {"mail composer: face picker", [] { return bool(MailHooks().openFacePicker); }},
        {"mail composer: recipient picker", [] { return bool(MailHooks().openReceiverPicker); }},
        {"pending messages: node signal subscriber",
         [] {
             CUserApp* app = CUserApp::Existing();
             // Both the application and its cache can be absent; either case reports the
             // subscriber as missing.
             IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr;
             return cache && cache->node.connected();
         }},
        {"pending messages: change signal subscriber",
         [] {
             CUserApp* app = CUserApp::Existing();
             IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr;
             return cache && cache->changed.connected();
         }},
        {"hover card: its mail link opens mail",
         [window] {
             // Casting the address rather than the reference gives null for a card of another
             // type, where a reference cast would throw.
             auto* card = window ? dynamic_cast<CPopupCard*>(&window->Card()) : nullptr;
             return card && bool(card->openMail);
         }},
        {"recent contacts: window for recent talks",
         [] {
             CUserApp* app = CUserApp::Existing();
             // A default-made handle stands for no window.
             return app && app->RecentTalkWindow() != platform::WindowHandle{};
         }},
    };
}

} // namespace

// Asks each question afresh and returns the names answered with false, in the order of the list;
// an empty result means everything is set. While m_window is null, the six settings page entries
// and the hover card entry are all reported.
std::vector<std::string> ClientAssembly::EmptyHooks() const
{
    std::vector<std::string> empty;
    // The list made here lives until the loop ends, and the names are copied into strings, so the
    // result does not depend on it.
    for (const HookCheck& check : Checks(m_window))
        if (!check.isSet())
            empty.emplace_back(check.name);
    return empty;
}

} // namespace program
