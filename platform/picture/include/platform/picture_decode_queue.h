// Decoding received pictures away from the UI thread. A view places each
// picture at once as a placeholder of the size its header gives and asks
// for it here; the picture is decoded, held to the limits given, on one of
// two worker threads of this queue's own, and handed back on the UI thread
// by a queued call, only while the object that asked is still there.
//
// The queue is bounded: past kMaxQueuedPictureDecodes pictures waiting or
// being decoded it takes no more, and the caller decodes the picture in
// place, as it would without the queue.
//
// UI thread only (the thread of the QCoreApplication).
#pragma once

#include "platform/bounded_picture.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QImage;
class QObject;

namespace platform {

inline constexpr int kMaxQueuedPictureDecodes = 64;

// Decodes the picture in the file at `path` (or, when `data` is not empty,
// the picture in `data`) under `limits` on a worker, then calls `done` on
// the UI thread with the image (null when it is refused or does not
// decode), unless `receiver` was destroyed in the meantime. False, nothing
// queued, when the queue is full or there is no application.
bool DecodePictureLater(const QString& path, const QByteArray& data, const PictureLimits& limits, QObject* receiver,
                        std::function<void(const QImage&)> done);

// How many pictures are waiting or being decoded.
int QueuedPictureDecodes();

} // namespace platform
