// The personal page's way to the signed-in user object.
#include "settings/setting_pages.h"

#include "message/avatar_picture.h"
#include "message/user.h"

void BindUserServices(SettingsPageServices& services, CUser& user, const std::wstring& account)
{
    services.sendVCard = [&user] {
        user.NotifyUserSetChanged();
        user.SetUserVCard();
    };
    services.setAvatar = [&user, account](const QImage& picture) {
        std::wstring id;
        // Stored as PNG, not in the chosen file's own type: the picture
        // arrives here decoded, its file's type already gone, and every
        // reader of the avatar folder takes PNG.
        if (SetUserAvatarPicture(user, id, account, picture, "PNG") != 0)
            return std::wstring();
        return id;
    };
}
