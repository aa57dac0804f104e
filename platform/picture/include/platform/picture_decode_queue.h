// Decoding received pictures away from the UI thread. A view places each
// picture at once as a placeholder of the size its header gives and asks
// for it here; the picture is decoded, held to the limits given, on one of
// two worker threads of this queue's own, and handed back on the UI thread
// by a queued call, only while the object that asked is still there.
//
// The queue is bounded: past kMaxQueuedPictureDecodes pictures, or
// kMaxQueuedPictureBytes of pictures handed over as bytes, waiting or being
// decoded it takes no more, and the caller shows the picture as not shown.
// Nothing is ever decoded on the caller's thread.
//
// UI thread only (the thread of the QCoreApplication).
#pragma once

#include "platform/bounded_picture.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

namespace platform {

inline constexpr int kMaxQueuedPictureDecodes = 1024;
inline constexpr int64_t kMaxQueuedPictureBytes = int64_t(64) << 20;

// Decodes the picture in the file at `path` (or, when `data` is not empty,
// the picture in `data`) under `limits` on a worker, then calls `done` on
// the UI thread with the image (null when it is refused or does not
// decode), unless `receiver` was destroyed or cancelled its decodes in the
// meantime. False, nothing queued, when the queue is full or there is no
// application.
bool DecodePictureLater(const QString& path, const QByteArray& data, const PictureLimits& limits, QObject* receiver,
                        std::function<void(const QImage&)> done);
// The same for a picture that may be animated: its frames, each under
// `limits`, at most `maxPixels` of them in all (ReadBoundedAnimation).
bool DecodeAnimationLater(const QString& path, const QByteArray& data, const PictureLimits& limits,
                          int64_t maxPixels, QObject* receiver, std::function<void(const BoundedAnimation&)> done);

// Runs `work` on a worker of the same queue, under the same bound (a job
// counts as one picture of `bytes` bytes), then `done` on the UI thread
// unless `receiver` went or cancelled in the meantime: for a picture that
// must be unpacked and stored before it is decoded. False, nothing queued,
// when the queue is full or there is no application.
bool RunPictureJobLater(QObject* receiver, int64_t bytes, std::function<void()> work, std::function<void()> done);

// Drops the decodes `receiver` asked for that have not started; those being
// decoded finish and are not handed to it.
void CancelPictureDecodes(QObject* receiver);

// Drops every decode not yet started and waits for those being decoded.
// The program calls it as it stops, before it takes anything down that a
// decoder may use; the queue takes new pictures afterwards as before.
void DrainPictureDecodes();

// How many pictures are waiting or being decoded.
int QueuedPictureDecodes();

} // namespace platform
