#include "skinres/skin_icons.h"

#include "avatars/avatar_pictures.h"
#include "skinres/skin_res.h"
#include "trayext/varn.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

void* FindSkinObject(int kind, const std::wstring& name, ISkinForm* form, bool flag, ISkinEngine* engine)
{
    if (!engine)
        return nullptr;
    return engine->FindObject(kind, name, form, flag ? 0xFFFF : 0);
}

IconHandle CreateIconFromBitmap(const std::wstring& imageName)
{
    CSkinRes* resources = GetAppSkinRes();
    if (!resources || imageName.empty())
        return 0;
    auto* image = static_cast<ISkinImage*>(FindSkinObject(SKIN_KIND_BITMAP, imageName, nullptr, true,
                                                          resources->GetEngine()));
    if (!image)
        return 0;
    const QPixmap bitmap = image->GetHBitmap();
    if (bitmap.isNull())
        return 0;
    return clientext::CreateIconHandle(QIcon(bitmap));
}

IconHandle GetStatusIcon(bool first, bool online)
{
    CSkinRes* resources = GetAppSkinRes();
    if (!resources)
        return 0;
    return CreateIconFromBitmap(resources->GetStatusImageName(!online ? 2 : (first ? 0 : 1)));
}

IconHandle CreateIconFromFile(const std::wstring& path)
{
    // The avatar is what its owner sent, of any size, and this may run on
    // the session's thread, which must never wait for a decode: the
    // client's avatar store decodes it on its own workers, and until it has
    // there is no icon (the caller shows its default one). Only an icon's
    // worth of it is kept in the icon table.
    AvatarPictures* store = AvatarPictures::Instance();
    QImage picture = store ? store->Picture(QString::fromStdWString(path)) : QImage();
    if (picture.isNull())
        return 0;
    if (picture.width() > kAvatarIconSide || picture.height() > kAvatarIconSide)
        picture = picture.scaled(kAvatarIconSide, kAvatarIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return clientext::CreateIconHandle(QIcon(QPixmap::fromImage(picture)));
}

void DestroySkinIcon(IconHandle icon)
{
    if (icon)
        clientext::DestroyIconHandle(icon);
}
