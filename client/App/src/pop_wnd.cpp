/*
 * Finds or creates the toast window for a key under the dialog manager's lock, then starts it
 * outside that lock.
 */
#include "app/pop_wnd.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "platform/log.h"

PopWndParam::~PopWndParam()
{
    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "~PopWndParam");
}

void CPopWndMgr::Show(const wchar_t* key, PopWndParam* param)
{
    // Owned from here, so each early return below frees param.
    std::unique_ptr<PopWndParam> owned(param);
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager || !key) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    IToastWindow* toast = nullptr;
    {
        std::lock_guard lock(manager->Lock());
        toast = dynamic_cast<IToastWindow*>(manager->GetOrCreate(DLG_POPWND, key));
    }
    // A toast already started under this key ignores the new parameters.
    if (!toast || toast->Started())
        return;
    toast->Start(key, std::move(owned));
}
