/*
 * Asks, in a modal frameless dialog, whether closing minimises and whether to ask again, and
 * stores the answers in the user's settings. Run opens the skin form, places the box and blocks in
 * exec. Clicks go from the form's event handler as posted messages to WindowProc, which ends the
 * dialog through OnOK or reject. The settings are shared, so their flags are read and written
 * under SettingsMutex.
 */
#include "mainwnd/close_question.h"

#include "app/user_app.h"
#include "controls/window_placer.h"
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "mainwnd/ovikim_dlg.h"
#include "message/im_config.h"
#include "module/state_manager.h"
#include "platform/log.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <mutex>
#include <shared_mutex>

// A failed check logs "p = v" with its source by __FILE__, this file's path in
// the tree, where a Windows build names ".\Dialog\TipCloseDialog" and
// ".\UI\TipCloseDialogUI".

namespace closeq {

// Gives nothing unless both controls were read, so a missing one cannot overwrite a saved choice.
// The second flag turns round on the way: minimise checked and don't-ask checked gives minimise =
// true, ask = false.
std::optional<CloseBits> OkBits(std::optional<bool> minimiseChecked, std::optional<bool> dontAskChecked)
{
    if (!minimiseChecked || !dontAskChecked)
        return std::nullopt;
    return CloseBits{*minimiseChecked, !*dontAskChecked};
}

} // namespace closeq

int32_t CTipCloseDialogUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    CDUITipCloseDlgNotify* notify = GetNotify();
    if (code != SKIN_EVENT_CLICK || !param || !notify)
        return 0;
    if (IsElement(param, L"BtnTipClose_OK"))
        notify->Post(WM_TIPCLOSE_OK, 0, 0);
    else if (IsElement(param, L"BtnTipClose_Cancel") || IsElement(param, L"BtnTipClose"))
        notify->Post(WM_TIPCLOSE_CANCEL, 0, 0);
    return 0;
}

CTipCloseDialog::CTipCloseDialog() : COvikIMDialogBase(DLG_TIPCLOSE)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    resize(300, 150);
    settings = []() -> CUserSet* {
        CUserApp* app = CUserApp::Existing();
        return app ? app->GetUserSet() : nullptr;
    };
}

CTipCloseDialog::~CTipCloseDialog()
{
    // The form was initialised on this window handle, so it goes while the handle still exists.
    m_ui.reset();
    DestroyWindowHandle();
}

void CTipCloseDialog::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_TIPCLOSE, []() -> COvikIMDialogBase* { return new CTipCloseDialog; });
}

int CTipCloseDialog::RefreshSkin()
{
    if (!m_ui) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return m_ui->RefreshBackground(L"UIFTipClose");
}

int CTipCloseDialog::Release()
{
    hide();
    return 0;
}

bool CTipCloseDialog::InitFrontEnd()
{
    // An existing handle is used again; a failure here or in Init makes Run return Rejected
    // without showing the box.
    const platform::WindowHandle handle = GetSafeHwnd() ? GetSafeHwnd() : CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    // The form is opened afresh for every run.
    m_ui = std::make_unique<CTipCloseDialogUI>();
    if (!m_ui->Init(this, handle)) {
        OVIK_LOG_PV(ClientLog());
        m_ui.reset();
        return false;
    }
    RefreshSkin();
    // Without user settings the minimise radio is the one preselected.
    bool minimise = true;
    if (CUserSet* own = settings ? settings() : nullptr) {
        std::shared_lock lock(SettingsMutex());
        minimise = own->bCloseSetMin;
    }
    if (ISkinElement* radio = m_ui->Element(minimise ? L"Radio_TipCloseMin" : L"Radio_TipClose"))
        radio->SetCheck(1, -1);
    return true;
}

int CTipCloseDialog::Run()
{
    if (!InitFrontEnd())
        return QDialog::Rejected;
    // The question holds the client up until answered: over the main
    // window, clear of the windows on top or above them.
    windowplace::PlaceBox(*this);
    return exec();
}

// Ends with accept() on every path: an unreadable control or a failed save is logged, and the
// dialog still closes.
void CTipCloseDialog::OnOK()
{
    auto check = [this](const wchar_t* name) -> std::optional<bool> {
        ISkinElement* element = m_ui ? m_ui->Element(name) : nullptr;
        if (!element)
            return std::nullopt;
        return element->GetCheck() == 1;
    };
    const auto bits = closeq::OkBits(check(L"Radio_TipCloseMin"), check(L"CheckBtnTipClose_unshow"));
    CUserSet* own = settings ? settings() : nullptr;
    if (bits && own) {
        {
            // The block ends the exclusive lock before Save is called, so that readers of the
            // settings do not wait for the save.
            std::unique_lock lock(SettingsMutex());
            own->bCloseSetMin = bits->minimise;
            own->bShowTipClose = bits->ask;
        }
        if (!own->Save())
            OVIK_LOG_PV(ClientLog());
    } else {
        OVIK_LOG_PV(ClientLog());
    }
    accept();
}

intptr_t CTipCloseDialog::WindowProc(uint32_t message, uintptr_t, intptr_t)
{
    if (message == WM_TIPCLOSE_OK)
        OnOK();
    else if (message == WM_TIPCLOSE_CANCEL)
        reject();
    return 0;
}
