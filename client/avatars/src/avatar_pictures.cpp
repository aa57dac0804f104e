#include "avatars/avatar_pictures.h"

#include "platform/bounded_picture.h"
#include "platform/picture_decode_queue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace {

std::atomic<AvatarPictures*> g_instance{nullptr};

bool OnApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

AvatarPictures* AvatarPictures::Instance()
{
    if (AvatarPictures* store = g_instance.load())
        return store;
    // Only the UI thread makes it, so it lives and signals there; it goes
    // with the application.
    if (!OnApplicationThread())
        return nullptr;
    auto* store = new AvatarPictures;
    store->setParent(QCoreApplication::instance());
    g_instance.store(store);
    return store;
}

AvatarPictures::AvatarPictures() = default;

AvatarPictures::~AvatarPictures()
{
    AvatarPictures* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

QImage AvatarPictures::Picture(const QString& path)
{
    if (path.isEmpty())
        return {};
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(path);
        if (it != m_entries.end()) {
            // Asked for again: the last to be dropped.
            m_uses.splice(m_uses.begin(), m_uses, it->use);
            return it->state == State::Ready ? it->picture : QImage();
        }
    }
    // A file not there yet (an avatar still being fetched) is not
    // remembered: it is asked for again once it is stored.
    if (!QFileInfo(path).isFile())
        return {};
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.contains(path))
            return {};
        m_uses.push_front(path);
        Entry& entry = m_entries[path];
        entry.use = m_uses.begin();
        Trim();
    }
    if (QThread::currentThread() == thread())
        Request(path);
    else
        QMetaObject::invokeMethod(this, [this, path] { Request(path); }, Qt::QueuedConnection);
    return {};
}

void AvatarPictures::Request(const QString& path)
{
    const bool queued = platform::DecodePictureLater(
        path, {}, platform::AvatarPictureLimits(), this,
        [this, path](const QImage& picture) { Arrived(path, picture); });
    if (queued)
        return;
    // The queue is full: forgotten, so the next place that asks for it
    // asks the queue again.
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(path);
    if (it != m_entries.end() && it->state == State::Waiting) {
        m_uses.erase(it->use);
        m_entries.erase(it);
    }
}

void AvatarPictures::Arrived(const QString& path, const QImage& picture)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(path);
        if (it == m_entries.end()) {
            m_uses.push_front(path);
            it = m_entries.insert(path, Entry{});
            it->use = m_uses.begin();
        } else if (it->state == State::Ready) {
            m_bytes -= it->picture.sizeInBytes();
        }
        it->state = picture.isNull() ? State::Refused : State::Ready;
        it->picture = picture;
        m_bytes += picture.sizeInBytes();
        Trim();
    }
    Q_EMIT PictureReady(path);
}

void AvatarPictures::Trim()
{
    // The one asked for last stays, whatever it takes.
    while (m_uses.size() > 1 && (m_uses.size() > size_t(kMaxKeptAvatars) || m_bytes > kMaxKeptAvatarBytes)) {
        auto it = m_entries.find(m_uses.back());
        if (it != m_entries.end()) {
            m_bytes -= it->picture.sizeInBytes();
            m_entries.erase(it);
        }
        m_uses.pop_back();
    }
}

int AvatarPictures::KeptCount() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const Entry& entry : m_entries)
        count += entry.state == State::Ready ? 1 : 0;
    return count;
}

int64_t AvatarPictures::KeptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}
