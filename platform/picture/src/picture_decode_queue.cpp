#include "platform/picture_decode_queue.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <utility>

namespace platform {
namespace {

// Two decoders at once: a message of many pictures arrives in about half
// the time, and the UI thread keeps a core of a two-core machine. The
// process's decode memory is counted for as many.
constexpr int kDecodeThreads = kPictureDecodeWorkers;

// One picture to decode. Made and dropped on the UI thread: a worker only
// runs `decode` and hands the job back, so whatever `deliver` holds of the
// view that asked is never released on a worker.
struct Job {
    QPointer<QObject> receiver;
    const QObject* asker = nullptr; // who asked, compared only (CancelPictureDecodes)
    int64_t bytes = 0;              // of the picture handed over as bytes
    std::function<void()> decode;   // on a worker
    std::function<void()> deliver;  // on the UI thread, after `decode`
};

// Lives on the UI thread as a child of the application. The pictures wait
// here, on the UI thread, and go to the workers two at a time, so a view
// that goes drops its pictures that have not started. Its results are
// posted to it, and it waits for the decodes in progress before it goes,
// so a worker never posts to an object that is gone; results it has not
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

    bool Add(std::shared_ptr<Job> job)
    {
        if (Count() >= kMaxQueuedPictureDecodes || m_bytes + job->bytes > kMaxQueuedPictureBytes)
            return false;
        m_bytes += job->bytes;
        m_waiting.push_back(std::move(job));
        Feed();
        return true;
    }

    void Cancel(const QObject* asker)
    {
        const auto gone = std::remove_if(m_waiting.begin(), m_waiting.end(), [this, asker](const auto& job) {
            if (job->asker != asker)
                return false;
            m_bytes -= job->bytes;
            return true;
        });
        m_waiting.erase(gone, m_waiting.end());
    }

    // Drops the pictures not yet started and waits for those being decoded.
    // Idle workers are left asleep: waiting for the pool also ends its
    // threads, and a thread still ending as the process exits leaves its
    // own state behind.
    void Drain()
    {
        for (const auto& job : m_waiting)
            m_bytes -= job->bytes;
        m_waiting.clear();
        if (m_pool.activeThreadCount() > 0)
            m_pool.waitForDone();
    }

    int Count() const { return static_cast<int>(m_waiting.size()) + m_decoding.load(); }

private:
    void Feed()
    {
        while (m_started < kDecodeThreads && !m_waiting.empty()) {
            std::shared_ptr<Job> job = std::move(m_waiting.front());
            m_waiting.pop_front();
            if (!job->receiver) {
                m_bytes -= job->bytes;
                continue;
            }
            ++m_started;
            ++m_decoding;
            m_pool.start([this, job = std::move(job)]() mutable {
                job->decode();
                --m_decoding;
                QMetaObject::invokeMethod(
                    this, [this, job = std::move(job)] { Finished(*job); }, Qt::QueuedConnection);
            });
        }
    }

    void Finished(Job& job)
    {
        --m_started;
        m_bytes -= job.bytes;
        if (job.receiver)
            job.deliver();
        Feed();
    }

    QThreadPool m_pool;
    std::deque<std::shared_ptr<Job>> m_waiting; // UI thread only
    int m_started = 0;                          // handed to the workers, not yet finished; UI thread only
    int64_t m_bytes = 0;                        // UI thread only
    std::atomic<int> m_decoding{0};             // being decoded on a worker
};

// The queue, held weakly: it goes with the application. A process that
// ends without destroying its application still lets the decodes in
// progress finish before the statics of the image decoders (made first,
// see Holder) are destroyed.
struct QueueHolder {
    QPointer<DecodeQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            queue->Drain();
    }
};

QueueHolder& Holder()
{
    // Qt's image readers are made on the workers; their statics (the
    // plug-ins) are made here before the holder, so that they are
    // destroyed after it.
    [[maybe_unused]] static const bool readersMade = !QImageReader::supportedImageFormats().isEmpty();
    static QueueHolder holder;
    return holder;
}

// The application's teardown starts with its post routines, before it
// takes down anything a worker may still touch (its event dispatcher among
// them); the queue itself goes only at its end, with the application's
// children.
void DrainAtTeardown()
{
    if (DecodeQueue* queue = Holder().queue)
        queue->Drain();
}

DecodeQueue* Queue(bool create)
{
    QPointer<DecodeQueue>& queue = Holder().queue;
    if (!queue && create) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        queue = new DecodeQueue;
        queue->setParent(app);
        QObject::connect(app, &QCoreApplication::aboutToQuit, queue, [queue = queue.data()] { queue->Drain(); });
        qAddPostRoutine(&DrainAtTeardown);
    }
    return queue;
}

QImage DecodeOne(const QString& path, const QByteArray& data, const PictureLimits& limits)
{
    return data.isEmpty() ? ReadBoundedPicture(path, limits) : ReadBoundedPicture(data, nullptr, limits);
}

BoundedAnimation DecodeFrames(const QString& path, const QByteArray& data, const PictureLimits& limits,
                              int64_t maxPixels)
{
    return data.isEmpty() ? ReadBoundedAnimation(path, limits, maxPixels) : ReadBoundedAnimation(data, limits, maxPixels);
}

bool Enqueue(QObject* receiver, int64_t bytes, std::function<void()> decode, std::function<void()> deliver)
{
    DecodeQueue* queue = Queue(true);
    if (!queue)
        return false;
    auto job = std::make_shared<Job>();
    job->receiver = receiver;
    job->asker = receiver;
    job->bytes = bytes;
    job->decode = std::move(decode);
    job->deliver = std::move(deliver);
    return queue->Add(std::move(job));
}

} // namespace

bool DecodePictureLater(const QString& path, const QByteArray& data, const PictureLimits& limits, QObject* receiver,
                        std::function<void(const QImage&)> done)
{
    auto image = std::make_shared<QImage>();
    return Enqueue(
        receiver, data.size(), [path, data, limits, image] { *image = DecodeOne(path, data, limits); },
        [image, done = std::move(done)] { done(*image); });
}

bool DecodeAnimationLater(const QString& path, const QByteArray& data, const PictureLimits& limits,
                          int64_t maxPixels, QObject* receiver, std::function<void(const BoundedAnimation&)> done)
{
    auto frames = std::make_shared<BoundedAnimation>();
    return Enqueue(
        receiver, data.size(),
        [path, data, limits, maxPixels, frames] { *frames = DecodeFrames(path, data, limits, maxPixels); },
        [frames, done = std::move(done)] { done(*frames); });
}

bool RunPictureJobLater(QObject* receiver, int64_t bytes, std::function<void()> work, std::function<void()> done)
{
    return Enqueue(receiver, bytes, std::move(work), std::move(done));
}

void CancelPictureDecodes(QObject* receiver)
{
    if (DecodeQueue* queue = Queue(false))
        queue->Cancel(receiver);
}

void DrainPictureDecodes()
{
    if (DecodeQueue* queue = Queue(false))
        queue->Drain();
}

int QueuedPictureDecodes()
{
    const DecodeQueue* queue = Queue(false);
    return queue ? queue->Count() : 0;
}

} // namespace platform
