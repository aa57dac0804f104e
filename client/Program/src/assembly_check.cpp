// The assembly check: every hook, signal subscriber and window the running
// program relies on, each with the question whether the program set it.
// Run at the end of each sign-in; what it finds empty goes to the log.
#include "program/client_program.h"

#include "app/user_app.h"
#include "mail/mail_hooks.h"
#include "msgflow/msg_cache.h"
#include "common/ini_helper.h"

#include <functional>

namespace program {
namespace {

struct HookCheck {
    const char* name;
    std::function<bool()> isSet;
};

std::vector<HookCheck> Checks()
{
    return {
        {"settings files: warning boxes", [] { return HasIniWarningHook(); }},
        {"mail composer: colour popup", [] { return bool(MailHooks().openColourPopup); }},
        {"mail composer: face picker", [] { return bool(MailHooks().openFacePicker); }},
        {"mail composer: recipient picker", [] { return bool(MailHooks().openReceiverPicker); }},
        {"pending messages: node signal subscriber",
         [] {
             CUserApp* app = CUserApp::Existing();
             IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr;
             return cache && cache->node.connected();
         }},
        {"pending messages: change signal subscriber",
         [] {
             CUserApp* app = CUserApp::Existing();
             IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr;
             return cache && cache->changed.connected();
         }},
        {"recent contacts: window for recent talks",
         [] {
             CUserApp* app = CUserApp::Existing();
             return app && app->RecentTalkWindow() != corvan::WindowHandle{};
         }},
    };
}

} // namespace

std::vector<std::string> ClientAssembly::EmptyHooks() const
{
    std::vector<std::string> empty;
    for (const HookCheck& check : Checks())
        if (!check.isSet())
            empty.emplace_back(check.name);
    return empty;
}

} // namespace program
