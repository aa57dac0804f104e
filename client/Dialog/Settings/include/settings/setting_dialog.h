// The settings dialog "系统设置": the page list on the left, one page at a
// time on the right, OK, Cancel and Apply below. At most one per process,
// held by CSettingDialogManager. The page interface is in setting_impl.h.
// UI thread only.
#pragma once

#include "dialog/mgr_impl.h"
#include "settings/setting_impl.h"

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class CListboxSetting;
class QPushButton;

// ---- Decisions (no screen needed) ----

// The page map: number (from 1) to caption. Eight pages, or nine with the
// mail page when sending mail is enabled; the connection page is last.
std::map<int, std::wstring> BuildSettingsPageMap(bool enableSendmail);
// The page kind a caption names; an unknown caption gives the personal page.
SettingsPageKind SettingsPageKindOf(const std::wstring& caption);
// The number of the page the dialog opens on: 1 when both server hosts are
// known, otherwise the last page (the connection page).
int DefaultSettingsPage(const std::map<int, std::wstring>& pages, const std::wstring& imHost,
                        const std::wstring& fileHost);

// ---- The dialog ----

class CCSettingDialogDlg : public QDialog, public Common::ItemImpl {
public:
    static constexpr int kApplyButtonId = 1014;
    static constexpr int kPageListId = 1013;

    // `pages` makes each page kind; a kind without a factory shows a
    // stand-in page that saves nothing.
    CCSettingDialogDlg(SettingsSession session, SettingsPageTable pages, QWidget* parent = nullptr);
    ~CCSettingDialogDlg() override;

    // Shows the dialog, builds its list, opens the default page and makes
    // it the active window.
    void CreateModeless();
    void SelectDefaultPage();
    // Selects the page captioned "消息".
    void SelectMessagePage();

    // Apply is enabled by the pages when the user changes something.
    void EnableApply(bool enable);
    bool ApplyEnabled() const;
    // A page's long operation runs: the dialog can be neither saved nor
    // closed by the user (SetSettingsShellBusy).
    void SetBusy(bool busy);
    bool Busy() const { return m_busy; }

    void OnOK();
    void OnApply();
    void OnCancel();

    // The page list's current number, the page made for a kind (null while
    // not made), and the pages made so far in creation order.
    int CurrentPage() const;
    CSettingImpl* Page(SettingsPageKind kind) const;
    const std::vector<CSettingImpl*>& CreatedPages() const { return m_created; }
    const std::map<int, std::wstring>& PageMap() const { return m_pageMap; }
    CListboxSetting* PageList() const { return m_list; }
    QPushButton* ApplyButton() const { return m_apply; }
    // True once the dialog has ended (OK or Cancel) and waits to be deleted.
    bool Ended() const { return m_ended; }

protected:
    void reject() override;
    void accept() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowSelectedPage();
    // The destroy step: pages deleted, the manager told.
    void Destroy();

    SettingsSession m_session;
    SettingsPageTable m_factories;
    std::map<int, std::wstring> m_pageMap;
    CListboxSetting* m_list = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_busy = false;
    bool m_applyBeforeBusy = false;
    std::map<SettingsPageKind, std::unique_ptr<CSettingImpl>> m_pages;
    std::vector<CSettingImpl*> m_created;
    bool m_ended = false;
    bool m_built = false;
};

// How the single-dialog manager makes, opens and ends the dialog.
struct SettingsDialogCreater {
    static CCSettingDialogDlg* Create(SettingsSession session, SettingsPageTable pages);
    static bool Open(CCSettingDialogDlg* dialog);
    static void Destroy(CCSettingDialogDlg* dialog);
};
using CSettingDialogManager = Common::CMgrImpl<CCSettingDialogDlg, Common::SingleImpl, SettingsDialogCreater>;

// The main window's way in: the open dialog brought to the front, or a new
// one made and shown. Null when it cannot be made.
CCSettingDialogDlg* OpenSettingsDialog(CSettingDialogManager& manager, const SettingsSession& session,
                                       const SettingsPageTable& pages);
