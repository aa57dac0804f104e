// The close question of the main window: when a signed-in user closes the
// main window and the ask bit is set, a modal dialog ("DUITipClose") asks
// whether closing hides the main window or ends the program, with a box
// to stop asking. The answer is stored in the user settings (bCloseSetMin,
// bShowTipClose) and saved before the dialog ends. It is the pooled window
// of type DLG_TIPCLOSE, key "tipclose". The decisions are plain functions.
// UI thread.
#pragma once

#include "dialog/dialog_pool.h"
#include "ui/skin_front_end.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class CManagerDialog;
class COvikIMDlg;
class CUserSet;

constexpr uint32_t WM_TIPCLOSE_CANCEL = 5094;
constexpr uint32_t WM_TIPCLOSE_OK = 5096;
inline constexpr wchar_t kTipCloseKey[] = L"tipclose";

namespace closeq {

// The settings OK stores: the minimise bit from the radio, the ask bit from
// the check box. Nothing when the form lacks either (the answer could not
// be read).
struct CloseBits {
    bool minimise = false;
    bool ask = true;
    bool operator==(const CloseBits&) const = default;
};
std::optional<CloseBits> OkBits(std::optional<bool> minimiseChecked, std::optional<bool> dontAskChecked);

} // namespace closeq

class CTipCloseDialogUI : public CSkinFrontEndT<CDUITipCloseDlgNotify> {
public:
    CTipCloseDialogUI() : CSkinFrontEndT<CDUITipCloseDlgNotify>(L"DUITipClose") {}
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
};

class CTipCloseDialog : public QDialog, public platform::CWindowBase, public COvikIMDialogBase {
public:
    CTipCloseDialog();
    ~CTipCloseDialog() override;
    static void Register(CManagerDialog& manager);

    int RefreshSkin() override;
    int Release() override;
    int OnRecycle() override { return 0; }
    int ReturnToPool() override { return GiveBackToPool(DLG_TIPCLOSE); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Runs the question modally: QDialog::Accepted after OK.
    int Run();
    CTipCloseDialogUI* FrontEnd() const { return m_ui.get(); }
    // The settings the answer goes to (the signed-in user's by default).
    std::function<CUserSet*()> settings;

private:
    bool InitFrontEnd();
    void OnOK();

    std::unique_ptr<CTipCloseDialogUI> m_ui;
};
