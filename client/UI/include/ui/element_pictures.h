// Pictures on skin elements shared by the main window's views and the chat
// window's panes: a file as a bordered thumbnail, and the skin's default
// contact pictures.
#pragma once

#include <QImage>
#include <QPixmap>

#include <string>

class ISkinElement;

// Puts the avatar file on `element` as a thumbnail of the element's size
// less `border` pixels on every side, over white; the border stays the
// form's. The picture is the avatar store's (avatars/avatar_pictures.h),
// never decoded here. False when the element is null, the file is missing,
// the store has not decoded it yet (it signals when it has) or refused it,
// or the border is negative; when no thumbnail can be made (the element is
// smaller than twice the border) the path is handed to the element as its
// text and the result is whether the element took it.
bool LoadElementPicture(const std::wstring& path, int border, ISkinElement* element);
// The thumbnail LoadElementPicture puts on an element of that size: the
// picture scaled into (width - 2 border) x (height - 2 border) over white,
// centred in a transparent picture of the element's size. Null when the
// inner size is empty or the picture is null.
QPixmap ElementThumbnail(const QImage& picture, int width, int height, int border);
// The skin's default contact picture on the element: male online 27, female
// online 28, male offline 29, female offline 30. False (logged) when the
// element or the skin resources are missing.
bool SetDefaultAvatarImage(bool online, ISkinElement* element, bool male);
// The skin image number of the default contact picture (27 to 30).
int DefaultAvatarImageId(bool online, bool male);
