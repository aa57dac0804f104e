// The avatars every window shows, decoded once for the whole client. An
// avatar is the picture its owner chose, of any size, so it is never
// decoded on the thread that wants it: the decode queue's workers decode it
// once, reduced to kAvatarPictureSide (the largest place any window shows
// one), and only that is kept, shared by every place that shows it. A
// place asks for the picture of an avatar file; while it is being decoded,
// and when it is refused or does not decode, the place gets a null image
// and shows its default picture, and PictureReady tells it when to ask
// again.
//
// The avatar folder's files are named by the MD5 of their bytes, so a path
// stands for one picture for as long as the process runs.
//
// Made on the UI thread, where it lives and signals; Picture() and
// Instance() may be called from any thread.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <list>
#include <mutex>

// The most avatars kept decoded, and what they may take in all: beyond
// either, those least recently asked for are dropped (and decoded again
// when asked for again). A decoded avatar takes at most 256 KiB.
inline constexpr int kMaxKeptAvatars = 1024;
inline constexpr int64_t kMaxKeptAvatarBytes = int64_t(64) << 20;

class AvatarPictures final : public QObject {
    Q_OBJECT

public:
    // The client's one store; made on first use on the application's
    // thread. Null without an application, and on another thread before
    // the UI thread made it.
    static AvatarPictures* Instance();

    // The decoded avatar in the file at `path`; null while it is being
    // decoded (the first call asks for it), when it is refused and when
    // there is no such file.
    QImage Picture(const QString& path);

    // How many avatars are kept decoded, and their bytes.
    int KeptCount() const;
    int64_t KeptBytes() const;

    ~AvatarPictures() override;

Q_SIGNALS:
    // The avatar at `path` has been decoded, or refused: places that show
    // it ask for it again. On the UI thread.
    void PictureReady(const QString& path);

private:
    AvatarPictures();

    enum class State { Waiting, Ready, Refused };
    struct Entry {
        State state = State::Waiting;
        QImage picture;
        std::list<QString>::iterator use; // its place in m_uses
    };

    // UI thread.
    void Request(const QString& path);
    void Arrived(const QString& path, const QImage& picture);
    // Drops the least recently used entries past the bounds; under m_mutex.
    void Trim();

    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_uses; // most recently asked for first
    int64_t m_bytes = 0;
};
