// The settings files' warnings shown to the user. The INI helper has no
// windows of its own; a program that writes settings files installs this
// hook so that each warning becomes a message box (caption "OvikIM",
// warning icon, no owner window). The box is shown on the UI thread: a
// failure raised there shows it at once and waits for it, one raised on
// another thread, and every reset, is posted to the UI thread. Without a QApplication (no
// display) the warning is only logged.
#pragma once

#include "common/ini_helper.h"

#include <QMessageBox>

#include <string>

// Installs the hook; the guard's end removes it again (the helper then
// logs its warnings), so no box is posted to an application that is gone.
class CIniWarningBoxes {
public:
    CIniWarningBoxes();
    ~CIniWarningBoxes();
    CIniWarningBoxes(const CIniWarningBoxes&) = delete;
    CIniWarningBoxes& operator=(const CIniWarningBoxes&) = delete;
};

// What the hook does with one warning; public for the tests.
void ShowIniWarning(const std::wstring& caption, const std::wstring& text, IniWarningKind kind);

// The object name the warning boxes carry.
inline constexpr char kIniWarningBoxName[] = "IniWarningBox";

// The client core's messages (an empty account field, a service that does
// not start) as boxes on the UI thread with the icon and buttons each asks
// for, captioned "OvikIM" when they have no title of their own; logged as
// well.
void ShowClientMessageBox(const std::wstring& text, const std::wstring& title, QMessageBox::Icon icon,
                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);
inline constexpr char kClientMessageBoxName[] = "ClientMessageBox";
