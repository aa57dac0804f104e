// Turning a picture the user chose into the own avatar: pictures larger than
// a small bitmap are resampled to the avatar size, then saved in their own
// image format in the avatar folder and handed to the user object, which
// files them in the avatar cache and sends them. UI thread.
#pragma once

#include <cstddef>
#include <string>

class CUser;
class QImage;

// The size the picture would take as an uncompressed bitmap: a 40-byte
// header, the palette of pictures of 8 bits or fewer per pixel, and rows of
// pixels padded to 4 bytes.
size_t UncompressedPictureSize(const QImage& picture);
// Pictures above this size are resampled to kAvatarSide x kAvatarSide.
inline constexpr size_t kAvatarPictureLimit = 10240;
inline constexpr int kAvatarSide = 180;

// Saves the picture (resampled when needed) in `format`, the image format of
// the file it came from ("jpeg", "png", "bmp"; any other, or none, is saved
// as PNG), under a new temporary name in the avatar folder; the path, or
// empty when it cannot be resampled or saved.
std::wstring SaveAvatarPicture(const QImage& picture, const char* format);

// The whole operation: 1 when the picture cannot be stored (the id stays
// empty); else 0 with the new avatar id, the picture being sent to the server.
int SetUserAvatarPicture(CUser& user, std::wstring& avatarId, const std::wstring& account, const QImage& picture,
                         const char* format);
