#include "platform/picture_decode_queue.h"

#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace platform {
namespace {

// Two decoders at once: a message of many pictures arrives in about half
// the time, and the UI thread keeps a core of a two-core machine.
constexpr int kDecodeThreads = 2;

// Lives on the UI thread as a child of the application. Its results are
// posted to it, and it waits for the decode in progress before it goes, so
// a worker never posts to an object that is gone; results it has not
// delivered by then go with it.
class DecodeQueue final : public QObject {
public:
    DecodeQueue()
    {
        m_pool.setMaxThreadCount(kDecodeThreads);
        // The workers, once started, sleep between pictures until the
        // queue goes with the application, which ends them: a thread that
        // ends on its own while the process exits (Qt's idle time-out) can
        // meet a process that is stopping all its threads.
        m_pool.setExpiryTimeout(-1);
        m_pool.setObjectName(QStringLiteral("picture decode"));
    }
    ~DecodeQueue() override { Drain(); }

    // Drops the pictures not yet started and waits for those being decoded.
    void Drain()
    {
        m_pool.clear();
        m_pool.waitForDone();
    }

    QThreadPool m_pool;
    int m_queued = 0; // UI thread only
};

// The queue, held weakly: it goes with the application. A process that
// ends without destroying its application still lets the decodes in
// progress finish before the statics of the image decoders (made before
// this, by the header reads that precede every decode) are destroyed.
struct QueueHolder {
    QPointer<DecodeQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            queue->Drain();
    }
};

DecodeQueue* Queue(bool create)
{
    static QueueHolder holder;
    QPointer<DecodeQueue>& queue = holder.queue;
    if (!queue && create) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        queue = new DecodeQueue;
        queue->setParent(app);
    }
    return queue;
}

} // namespace

bool DecodePictureLater(const QString& path, const QByteArray& data, const PictureLimits& limits, QObject* receiver,
                        std::function<void(const QImage&)> done)
{
    DecodeQueue* queue = Queue(true);
    if (!queue || queue->m_queued >= kMaxQueuedPictureDecodes)
        return false;
    ++queue->m_queued;
    // The receiver is only looked at on the UI thread; the worker touches
    // nothing but the picture and the queue, which outlives it.
    queue->m_pool.start([queue, path, data, limits, receiver = QPointer<QObject>(receiver),
                         done = std::move(done)]() mutable {
        QImage image = data.isEmpty() ? ReadBoundedPicture(path, limits) : ReadBoundedPicture(data, nullptr, limits);
        QMetaObject::invokeMethod(
            queue,
            [queue, receiver = std::move(receiver), done = std::move(done), image = std::move(image)] {
                --queue->m_queued;
                if (receiver)
                    done(image);
            },
            Qt::QueuedConnection);
    });
    return true;
}

int QueuedPictureDecodes()
{
    const DecodeQueue* queue = Queue(false);
    return queue ? queue->m_queued : 0;
}

} // namespace platform
