/*
 * Connects the settings pages and the details editor to the signed-in user and the main window.
 * Lookups start at the existing application object and give null or an empty optional when a link
 * is missing. Values are copied out of the settings under the shared settings mutex, while changes
 * go back through callbacks that the dialogs call later. Those callbacks hold plain pointers to
 * the user and settings, so both must outlive them.
 */
#include "mainwnd/user_services.h"

#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"

#include "app/app_user.h"
#include "app/user_app.h"
#include "cards/head_picture_dialog.h"
#include "message/im_config.h"
#include "message/stanza_readers.h"
#include "message/user.h"
#include "platform/folders.h"
#include "platform/winmsg.h"
#include "settings/setting_pages.h"
#include "utility/user_set.h"

#include <QPointer>

#include <mutex>
#include <shared_mutex>

namespace mainwnd {

namespace {

// The signed-in user object and its settings; null when there is none.
CUser* SignedInUser()
{
    CUserApp* app = CUserApp::Existing();
    // The cast gives null both for no user and for a user of another type, so one test below
    // covers both.
    auto* user = app ? dynamic_cast<CAppUser*>(app->GetUser()) : nullptr;
    return user ? &user->user() : nullptr;
}

std::optional<PictureChoice> ChooseOwnPicture(QWidget* parent)
{
    CShowHeadPicDialog chooser(QString::fromStdWString(platform::GetMyHeaderDir()), BuiltInHeadPicture, parent);
    chooser.setWindowIcon(CMainWiring::WindowIcon());
    chooser.exec();
    // The chooser's own state decides, not the result of exec(); the picture is dereferenced only
    // after this test.
    if (!chooser.PictureChosen())
        return std::nullopt;
    return PictureChoice(*chooser.ChosenPicture(), chooser.ChosenFormat());
}

void RunOwnDetailsEditor(QWidget* parent)
{
    // The context is built afresh for each run and is empty when settings or user are missing; the
    // editor opens either way.
    CPublicInfo editor(OwnDetailsContext(), parent);
    editor.setWindowIcon(CMainWiring::WindowIcon());
    editor.exec();
}

} // namespace

CUserSet* UserSettings()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUserSet() : nullptr;
}

std::optional<PublicInfoContext> OwnDetailsContext()
{
    CUserSet* settings = UserSettings();
    CUser* user = SignedInUser();
    if (!settings || !user)
        return std::nullopt;
    PublicInfoContext context;
    {
        // One shared lock spans all five reads, so a gender change through storeGender cannot fall
        // between them. It ends with the block, before the cache path is worked out.
        std::shared_lock lock(SettingsMutex());
        context.ownUid = settings->account;
        context.nickname = settings->nickname;
        context.department = settings->department;
        context.gender = settings->gender;
        context.mayEdit = settings->HasPermission(L"allow_edit_vcard");
    }
    context.cacheFile = BusinessCardCachePath(context.ownUid);
    OwnDetailsSink& sink = context.sink;
    sink.sendBusinessCard = [user](const std::wstring& uid, const std::wstring& department, const std::wstring& realname,
                                   const std::wstring& name, const std::wstring& duty, const std::wstring& email,
                                   const std::wstring& telephone, const std::wstring& mobilephone) {
        user->SetBusinessCard(uid, department, realname, name, duty, email, telephone, mobilephone);
    };
    sink.storeGender = [settings](const std::wstring& gender) {
        // Writing needs the exclusive lock because readers hold the same mutex shared.
        std::unique_lock lock(SettingsMutex());
        settings->gender = gender;
    };
    sink.settingsChanged = [user] { user->NotifyUserSetChanged(); };
    sink.sendVCard = [user] { user->SetUserVCard(); };
    return context;
}

void BindProgramSettingsServices(SettingsPageServices& services, COvikIMDlg& window)
{
    // Without a user only this binding is skipped; the services below are still set.
    if (CUser* user = SignedInUser()) {
        std::wstring account;
        if (CUserSet* settings = UserSettings()) {
            std::shared_lock lock(SettingsMutex());
            account = settings->account;
        }
        BindUserServices(services, *user, account);
    }
    services.choosePicture = ChooseOwnPicture;
    services.runProfileEditor = RunOwnDetailsEditor;
    QPointer<QWidget> main(&window.Window());
    COvikIMDlg* owner = &window;
    // The QPointer turns null once the window widget is destroyed, which keeps a late call from
    // reaching the raw owner pointer.
    services.setMainWindowTopMost = [main, owner](bool on) {
        if (main)
            owner->SetTopMost(on);
    };
    // The service copied the personal folder: the client signs out and
    // ends, to be started again on the new folder.
    const platform::WindowHandle handle = window.GetSafeHwnd();
    // Captures only the handle and posts, so the caller returns before the quit message is
    // handled.
    services.signOutAndClose = [handle] { platform::PostMessage(handle, mainmsg::kQuit, 0, 0); };
}

} // namespace mainwnd
