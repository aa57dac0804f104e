// The skin chooser: a small borderless window under the main window's skin
// button with 15 main and 10 pure backgrounds ("DUIColor"). A click makes
// the choice the current skin: every open skinned window re-applies its
// background at once, and the index is stored with the user's record. It is
// the pooled window of type DLG_COLOR, key "Change skin dialog". UI thread.
#pragma once

#include "dialog/dialog_pool.h"
#include "ui/skin_front_end.h"

#include <QWidget>

#include <memory>

class CManagerDialog;
class CSkinRes;

constexpr uint32_t WM_SKIN_CLOSE = 4625;   // close button
constexpr uint32_t WM_SKIN_MAIN = 4626;    // wParam n: main background n (1-15)
constexpr uint32_t WM_SKIN_PURE = 4627;    // wParam n: pure background n (1-10)
inline constexpr wchar_t kSkinChooserKey[] = L"Change skin dialog";

// The front end of the form "DUIColor".
class CDlgColorUI : public CSkinFrontEndT<DUIDlgColorNotify> {
public:
    CDlgColorUI() : CSkinFrontEndT<DUIDlgColorNotify>(L"DUIColor") {}
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
};

// Makes `index` the current skin and shows it: the engine gets the previous
// background and every pooled window is refreshed. Nothing is stored.
void ShowSkin(int index, CSkinRes& resources, CManagerDialog& manager);

// Makes `index` the current skin: 0 changed, 1 nothing changed (the same
// skin, or no resources or dialog manager). Hands the engine the previous
// background, refreshes every pooled window and stores the index in the
// login record (global.xml).
int ApplySkinChoice(int index, CSkinRes* resources, CManagerDialog* manager);

class CDlgColor : public QWidget, public platform::CWindowBase, public COvikIMDialogBase {
public:
    CDlgColor();
    ~CDlgColor() override;
    static void Register(CManagerDialog& manager);

    int CreateWnd() override;
    int OnCreated() override { return RefreshSkin(); }
    int RefreshSkin() override;
    int Release() override;
    int Notify(int code, int value) override;
    int ReturnToPool() override { return GiveBackToPool(DLG_COLOR); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    CDlgColorUI* FrontEnd() const { return m_ui.get(); }

private:
    std::unique_ptr<CDlgColorUI> m_ui;
};

class COvikIMDlg;
// The main window's 2042: opens (or activates) the chooser under the button.
void InstallSkinChooser(COvikIMDlg& window);
