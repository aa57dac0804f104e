// The personal page's way to the signed-in user object.
#include "settings/setting_pages.h"

#include "message/avatar_picture.h"
#include "message/user.h"

#include <QByteArray>
#include <QImage>

#include <string>

void BindUserServices(SettingsPageServices& services, CUser& user, const std::wstring& account)
{
    services.sendVCard = [&user] {
        user.NotifyUserSetChanged();
        user.SetUserVCard();
    };
    services.setAvatar = [&user, account](const PictureChoice& picture) {
        std::wstring id;
        // Stored in the chosen file's own image format (see SaveAvatarPicture).
        const QByteArray format = picture.format;
        if (SetUserAvatarPicture(user, id, account, picture, format.isEmpty() ? nullptr : format.constData()) != 0)
            return std::wstring();
        return id;
    };
}
