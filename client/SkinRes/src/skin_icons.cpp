#include "skinres/skin_icons.h"

#include "skinres/skin_res.h"
#include "platform/bounded_picture.h"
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
    // The avatar is what its owner sent: decoded no larger than the icon
    // shows it, and only that is kept in the icon table.
    const QImage picture = platform::ReadBoundedPicture(
        QString::fromStdWString(path), platform::AvatarPictureLimits(QSize(kAvatarIconSide, kAvatarIconSide)));
    if (picture.isNull())
        return 0;
    return clientext::CreateIconHandle(QIcon(QPixmap::fromImage(picture)));
}

void DestroySkinIcon(IconHandle icon)
{
    if (icon)
        clientext::DestroyIconHandle(icon);
}
