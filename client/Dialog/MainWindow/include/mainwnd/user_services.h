// What the settings pages and the own details editor reach in the running
// program: the signed-in user object (vCard, business card, picture), the
// picture chooser and the details editor, the main window kept on top, and
// the quit after the personal folder moved. UI thread.
#pragma once

#include "cards/public_info.h"

#include <optional>

class COvikIMDlg;
class CUserSet;
struct SettingsPageServices;

namespace mainwnd {

// Fills the pages' hooks for the user signed in now (the user object lives
// as long as the application); hooks needing a signed-in user stay empty
// when nobody is.
void BindProgramSettingsServices(SettingsPageServices& services, COvikIMDlg& window);

// The own details editor's context: the signed-in account, its settings,
// its card cache and the user object as the sink; nothing when nobody is
// signed in.
std::optional<PublicInfoContext> OwnDetailsContext();

// The signed-in user's settings; null when nobody is signed in.
CUserSet* UserSettings();

} // namespace mainwnd
