// The page interface of the settings dialog and what a page gets from it.
//
// Every settings page is a widget of its own that also implements
// CSettingImpl. The shell (setting_dialog.h) makes a page on its first
// selection through the page's factory, shows one page at a time, and drives
// the created pages through this interface:
//   OK     - Apply() of every created page in creation order; a non-zero
//            result stops there and keeps the dialog open; then the user's
//            settings are saved once and the dialog closes;
//   Apply  - Save() of every created page in creation order (results
//            ignored), then one save of the user's settings;
//   Cancel - Cancel() of every created page in creation order.
// A page that was never shown is neither saved nor cancelled. Pages write
// the per-user settings (CUserSet) in memory only; the shell writes them to
// disk once per OK or Apply, after all pages.
//
// A page:
//   - loads its values when it is made (it is made on first selection);
//   - calls EnableSettingsApply(this) when the user changes something;
//   - swallows Enter and Esc (they neither close the page nor reach the
//     shell);
//   - when it needs the signed-in user and SettingsSession::SignedIn() is
//     false, disables its controls, loads nothing, and its Save returns 1
//     without writing.
// UI thread only.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class CUserSet;
class CIMSet;

// What the pages and the shell see of the signed-in user. The program fills
// it from the application singleton; tests fill it themselves.
struct SettingsSession {
    CUserSet* userSet = nullptr;   // null before sign-in
    CIMSet* imSet = nullptr;       // the server settings, or null
    // The presence state (-2 .. 3); a state above 0 means signed in. Null
    // reads as disconnected.
    std::function<int()> presenceState;
    // Writes the user's settings to disk; null means userSet->Save().
    std::function<void()> saveUserSet;
    // The window icon of the settings, mail and feedback dialogs (the skin's
    // main icon image); none when null.
    QIcon windowIcon;

    int Presence() const { return presenceState ? presenceState() : -2; }
    // A user's settings are held and the presence is above 0.
    bool SignedIn() const { return userSet != nullptr && Presence() > 0; }
    // Saves the user's settings when there are any.
    void SaveUserSet() const;
};

class CSettingImpl {
public:
    virtual ~CSettingImpl() = default;
    // Saves the page; 0 lets the dialog close, non-zero keeps it open. The
    // common form saves and returns 0 whatever Save returned.
    virtual int Apply()
    {
        Save();
        return 0;
    }
    // Writes the page's values to their stores: 0 saved, 1 not saved (not
    // signed in, or the page refused its input).
    virtual int Save() = 0;
    // Undoes what the page applied while it was open and closes the page
    // window; 0. The common form only closes the window.
    virtual int Cancel();
    // The page's own widget (a child of the shell once made).
    virtual QWidget* PageWidget() = 0;
};

// The pages of the dialog, in list order.
enum class SettingsPageKind { Personal, General, HotKey, Login, Message, Sound, Mail, Folders, Connection };

// Makes a page as a child of `shell`; null when it cannot be made (nothing
// is shown then). The page is owned by the shell from then on.
using SettingsPageFactory = std::function<std::unique_ptr<CSettingImpl>(const SettingsSession&, QWidget* shell)>;
using SettingsPageTable = std::map<SettingsPageKind, SettingsPageFactory>;

// Enables the Apply button of the settings dialog that holds `page`; does
// nothing outside a settings dialog.
void EnableSettingsApply(QWidget* page);
// While `busy`, the settings dialog that holds `page` keeps OK, Cancel and
// Apply disabled and ignores OK, Apply, Cancel, Esc and the close button;
// Apply gets back its state afterwards. Nothing outside a settings dialog.
void SetSettingsShellBusy(QWidget* page, bool busy);

// The size and place of a page inside the shell, in pixels.
QRect SettingsPageRect();
