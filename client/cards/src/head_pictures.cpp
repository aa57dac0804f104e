// The own picture chooser's list; see head_pictures.h.
#include "cards/head_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace {

// Keeps the picture chooser's list: the built-in pictures, then the readable pictures of the
// user's folder, then those added since. Add and Remove change the list in memory and note the
// names in m_added and m_removed; Commit carries them out on disk and returns the selected
// picture. Open must run first, because an index below kBuiltInPictureCount is taken for a
// built-in picture without further checks. Commit empties the entries, so the list needs Open
// again before it is reused.
const char* const kBuiltInNames[kBuiltInPictureCount] = {"学娃", "小女孩", "涂鸦", "奇异花", "经典娃娃", "古镇",
                                                         "朝圣", "童年", "黄昏", "美好生活", "鱼"};

// Decodes a file by its content; the image and its format.
bool Decode(const QString& path, QImage& image, QByteArray& format)
{
    QImageReader reader(path);
    // The content decides, not the suffix: a PNG file named "a.jpg" is read as PNG, and Commit
    // saves it as PNG under that same name.
    reader.setDecideFormatFromContent(true);
    // Asked before read(), since afterwards the reader may have no image left to recognise.
    format = reader.format();
    image = reader.read();
    return !image.isNull();
}

// A name that stays inside the folder.
bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

QString BuiltInPictureName(int index)
{
    if (index < 0 || index >= kBuiltInPictureCount)
        return {};
    return QString::fromUtf8(kBuiltInNames[index]);
}

CHeadPictureList::CHeadPictureList(QString folder, BuiltInLoader builtIn)
    : m_folder(std::move(folder)), m_builtIn(std::move(builtIn))
{
}

void CHeadPictureList::Open()
{
    m_entries.clear();
    m_added.clear();
    m_removed.clear();
    // Each built-in picture takes its place even when its image is null, so that the indexes keep
    // their meaning.
    for (int i = 0; i < kBuiltInPictureCount; ++i)
        m_entries.push_back({BuiltInPictureName(i), m_builtIn ? m_builtIn(i) : QImage(), "jpeg"});
    const QDir dir(m_folder);
    // An empty path would make QDir stand for the working directory, whose pictures do not belong
    // here.
    if (!m_folder.isEmpty() && dir.exists()) {
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (info.fileName() == QLatin1String("Thumbs.db"))
                continue;
            HeadPictureEntry entry;
            entry.name = info.fileName();
            if (Decode(info.filePath(), entry.image, entry.format))
                m_entries.push_back(std::move(entry));
        }
    }
    m_selected = 0;
}

CHeadPictureList::AddResult CHeadPictureList::Add(const QString& path)
{
    // The limit counts UTF-8 bytes, not characters; a Chinese character usually takes three.
    if (path.toUtf8().size() >= kPicturePathLimit)
        return AddResult::PathTooLong;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AddResult::Unreadable;
    // Tested apart from decoding, so that the dialog can tell the user about an empty file.
    if (file.size() == 0)
        return AddResult::EmptyFile;
    file.close();
    HeadPictureEntry entry;
    entry.name = QFileInfo(path).fileName();
    if (!IsPlainName(entry.name) || !Decode(path, entry.image, entry.format))
        return AddResult::NotAPicture;
    m_added.push_back(entry.name);
    m_entries.push_back(std::move(entry));
    // The new picture goes to the end and becomes the selected one.
    m_selected = static_cast<int>(m_entries.size()) - 1;
    return AddResult::Added;
}

CHeadPictureList::RemoveResult CHeadPictureList::Remove()
{
    if (m_selected < 0 || m_selected >= static_cast<int>(m_entries.size()))
        return RemoveResult::NothingSelected;
    if (m_selected < kBuiltInPictureCount)
        return RemoveResult::BuiltIn;
    // A copy, as the entry itself is erased below.
    const QString name = m_entries[m_selected].name;
    m_removed.append(name);
    // Forget the first added entry of that name, as the entry itself goes.
    if (auto it = std::find(m_added.begin(), m_added.end(), name); it != m_added.end())
        m_added.erase(it);
    m_entries.erase(m_entries.begin() + m_selected);
    // The selection moves on to the next entry, or back by one at the end: removing index 12 of 13
    // entries selects index 11.
    if (m_selected >= static_cast<int>(m_entries.size()))
        m_selected = static_cast<int>(m_entries.size()) - 1;
    return RemoveResult::Removed;
}

std::optional<QImage> CHeadPictureList::Commit()
{
    const QDir dir(m_folder);
    // A missing own folder is made first: the added pictures could not be
    // stored, and the one chosen among them not read back, without it.
    if (!m_added.empty() && !m_folder.isEmpty())
        QDir().mkpath(m_folder);
    for (const QString& name : m_added) {
        // The search starts behind the built-in pictures, so an added file that shares a built-in
        // name is not mistaken for it.
        const auto it = std::find_if(m_entries.begin() + kBuiltInPictureCount, m_entries.end(),
                                     [&](const HeadPictureEntry& e) { return e.name == name; });
        if (it == m_entries.end() || it->image.isNull())
            continue;
        // Resampled from the decoded original, not from what the preview shows.
        const QImage stored = it->image.scaled(kStoredPictureSide, kStoredPictureSide, Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation);
        // Without a known format, Qt chooses one by the suffix of the file name.
        stored.save(dir.filePath(name), it->format.isEmpty() ? nullptr : it->format.constData());
    }
    if (!m_folder.isEmpty() && dir.exists())
        for (const QString& name : m_removed)
            if (IsPlainName(name) && dir.exists(name))
                QFile::remove(dir.filePath(name));

    std::optional<QImage> chosen;
    m_chosenFormat.clear();
    if (m_selected >= 0 && m_selected < static_cast<int>(m_entries.size())) {
        QImage image;
        QByteArray format;
        if (m_selected < kBuiltInPictureCount) {
            if (m_builtIn)
                image = m_builtIn(m_selected);
            format = m_entries[m_selected].format;
        } else {
            // Read back from the folder, so an added picture is returned as it was stored, at the
            // stored size, and not as the larger original in the list.
            Decode(dir.filePath(m_entries[m_selected].name), image, format);
        }
        // With nothing selected or an unreadable picture the result stays empty, and so does
        // m_chosenFormat.
        if (!image.isNull()) {
            chosen = image;
            m_chosenFormat = format;
        }
    }
    m_entries.clear();
    return chosen;
}
