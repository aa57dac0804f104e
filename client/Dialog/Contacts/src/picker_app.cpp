/*
 * Collects raw pointers to the running application's objects into a picker context.
 */
#include "contacts/select_user_dlg.h"

#include "app/app_user.h"
#include "app/user_app.h"
#include "platform/folders.h"

PickerContext PickerContextFromApp()
{
    PickerContext context;
    // Filled before the early return, so the folder is known even without an application object.
    context.programFolder = platform::GetAppPath();
    CUserApp* app = CUserApp::Existing();
    if (!app)
        return context;
    context.settings = app->GetUserSet();
    context.groupChat = app->GetMulChatMsgMgr();
    if (IAppUser* user = app->GetUser()) {
        context.org = user->GetOrgManager();
        context.friends = user->GetFriendListMgr();
    }
    return context;
}
