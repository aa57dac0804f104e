// The own-details editor's decisions without widgets: what it shows when it
// opens, whether the entered details may be sent, and what OK sends and
// writes. The dialog calls these; tests call them directly. UI thread.
#pragma once

#include "cards/card_cache.h"

#include <functional>
#include <string>
#include <string_view>

enum class OwnDetailsFault { None, Email, Telephone, Mobile };

// E-mail: empty, or accepted by CheckEmailValid. Telephone: only digits,
// "-", "(" and ")". Mobile: empty or at least 11 characters. The first fault
// in that order.
OwnDetailsFault CheckOwnDetails(std::wstring_view email, std::wstring_view telephone, std::wstring_view mobile);
// The message shown for a fault (caption kOwnDetailsCaption); empty for None.
const wchar_t* OwnDetailsFaultText(OwnDetailsFault fault);
inline constexpr wchar_t kOwnDetailsCaption[] = L"提示";

struct OwnDetails {
    std::wstring name, department, duty, email, telephone, extension, mobile;
    bool male = true;
};

// The fields at opening: the cached own card, then the e-mail replaced by
// the own user id and the department by the settings' department; "男"
// for a stored sex "M" or empty.
OwnDetails LoadOwnDetails(const std::wstring& cacheFile, const std::wstring& ownUid, const std::wstring& department,
                          const std::wstring& gender);

// What OK does with valid details, through the user object.
struct OwnDetailsSink {
    // SetBusinessCard(uid, department, realname, name, duty, email, telephone, mobilephone).
    std::function<void(const std::wstring& uid, const std::wstring& department, const std::wstring& realname,
                       const std::wstring& name, const std::wstring& duty, const std::wstring& email,
                       const std::wstring& telephone, const std::wstring& mobilephone)>
        sendBusinessCard;
    std::function<void(const std::wstring& gender)> storeGender;  // "M" or "F"
    std::function<void()> settingsChanged;
    std::function<void()> sendVCard;
};

// OK with valid details: the business card when `modified`, then always the
// cache (six keys, no stamp), the sex, the change signal and the vCard.
// False when the cache could not be written (the rest is still done).
bool CommitOwnDetails(const OwnDetails& details, bool modified, const std::wstring& cacheFile,
                      const std::wstring& ownUid, const std::wstring& nickname, const OwnDetailsSink& sink);
