#include "ui/element_pictures.h"

#include "avatars/avatar_pictures.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "skin/skin_engine.h"
#include "skinres/skin_res.h"

#include <QFileInfo>
#include <QPainter>

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

} // namespace

QPixmap ElementThumbnail(const QImage& picture, int width, int height, int border)
{
    const int innerWidth = width - 2 * border;
    const int innerHeight = height - 2 * border;
    if (picture.isNull() || innerWidth <= 0 || innerHeight <= 0 || border < 0)
        return {};
    QImage inner(innerWidth, innerHeight, QImage::Format_ARGB32);
    inner.fill(Qt::white);
    {
        QPainter painter(&inner);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(inner.rect(), picture);
    }
    QImage whole(width, height, QImage::Format_ARGB32);
    whole.fill(Qt::transparent);
    {
        QPainter painter(&whole);
        painter.drawImage(border, border, inner);
    }
    return QPixmap::fromImage(whole);
}

bool LoadElementPicture(const std::wstring& path, int border, ISkinElement* element)
{
    if (!element) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    if (border < 0 || path.empty() || !QFileInfo(Q(path)).isFile())
        return false;
    // The picture (a contact's avatar, as the contact sent it) comes from
    // the client's avatar store, decoded once elsewhere and reduced; until
    // it is there the caller shows its default picture and sets it again
    // when the store tells it has arrived.
    AvatarPictures* store = AvatarPictures::Instance();
    const QImage picture = store ? store->Picture(Q(path)) : QImage();
    if (picture.isNull())
        return false;
    ISkinRect* rect = element->GetRect();
    const QPixmap thumbnail =
        rect ? ElementThumbnail(picture, rect->GetWidth(), rect->GetHeight(), border) : QPixmap();
    if (!thumbnail.isNull())
        return element->SetBitmap(thumbnail, 0) == 0;
    // No thumbnail: the element is asked to show the file itself.
    return element->SetText(path) == 0;
}

bool SetDefaultAvatarImage(bool online, ISkinElement* element, bool male)
{
    CSkinRes* resources = GetAppSkinRes();
    if (!element || !resources) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    element->SetBitmap(resources->GetBitmap(resources->GetImageName(DefaultAvatarImageId(online, male))), 0);
    return true;
}

int DefaultAvatarImageId(bool online, bool male) { return online ? (male ? 27 : 28) : (male ? 29 : 30); }
