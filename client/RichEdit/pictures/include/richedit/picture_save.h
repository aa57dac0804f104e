// Saving a picture of a view (most often a peer's) under a name the user
// chose, for the conversation windows and the history manager alike: the
// picture's file is copied byte for byte, or the picture is converted to
// another format. Both run on a worker of the picture decode queue, never
// on the UI thread, so the window answers while a large picture is being
// converted; a conversion decodes the picture at its own size within the
// picture bounds (platform::ReadBoundedPicture: a header past
// kPictureMaxSourcePixels is refused undecoded). The file is written whole
// or not at all, and the caller is told how it went.
//
// UI thread only (the work itself runs on the queue's workers).
#pragma once

#include "platform/picture_header.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace richedit {

// The format a file name's extension (after its last ".", any case) is
// written in, as the system's picture encoders know them: "jpg", "jpeg",
// "jpe" and "jfif" JPEG, "png" PNG, "gif" GIF, "bmp", "dib" and "rle" BMP;
// None for any other extension or none.
platform::PictureKind PictureFormatOfName(const QString& path);

// What a save dialog offers for a picture of `format`: the suffix a name
// typed without one gets, and the name filters in order.
struct PictureSaveOffer {
    QString defaultSuffix;
    QStringList filters;
};
PictureSaveOffer PictureSaveOfferFor(platform::PictureKind format);

// How the history manager saves a picture of `format` under `target`:
// copied (nullopt) when the name's format is the picture's own, else
// converted to the name's format (None when the name has no format, which
// nothing is written in).
std::optional<platform::PictureKind> PictureConversionFor(platform::PictureKind format, const QString& target);

enum class PictureSaveResult {
    Saved,
    NotRead,      // the picture's file cannot be read, or it does not decode within the bounds
    NoEncoder,    // no picture can be written in the format asked for
    NotWritten,   // the chosen file cannot be written
    Busy,         // the decode queue has no room now
};

// The message a user is shown for a save that did not succeed (empty for
// Saved); `target` is the name the user chose.
QString PictureSaveFailureText(PictureSaveResult result, const QString& target);

// Copies the file `source` to `target` (`convertTo` nullopt), or writes
// the picture in it converted to `convertTo`, on a worker of the picture decode queue; then
// calls `done` on the UI thread while `context` lives (always, for a null
// `context`). A save once asked
// for is carried out even when `context` goes meanwhile (the user asked for
// the file); only its report is dropped then. Busy is reported within this
// call when the queue has no room.
void SavePictureLater(const QString& source, const QString& target, std::optional<platform::PictureKind> convertTo,
                      QObject* context, std::function<void(PictureSaveResult)> done);

} // namespace richedit
