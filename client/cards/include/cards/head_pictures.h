// The own picture chooser's list without widgets: the eleven built-in
// pictures, then the pictures of the user's own picture folder; pictures
// added from files and removed while the chooser is open; and what OK
// stores, deletes and returns. UI thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

inline constexpr int kBuiltInPictureCount = 11;
// Pictures added to the own folder are stored at this size.
inline constexpr int kStoredPictureSide = 360;
// A chosen path of this many bytes or more, counted in UTF-8 (the
// platform's narrow encoding, where Windows counts its ANSI code page), is
// refused.
inline constexpr int kPicturePathLimit = 201;

// The built-in pictures' names, in list order.
QString BuiltInPictureName(int index);
// Built-in picture `index` (0 to 10), compiled into the program; a null
// image for any other index.
QImage BuiltInHeadPicture(int index);

struct HeadPictureEntry {
    QString name;
    QImage image;       // decoded; may be null for a built-in picture that cannot be decoded
    QByteArray format;  // the format it was decoded from
};

class CHeadPictureList {
public:
    // Decodes built-in picture `index` (0 to 10); a null image when it cannot.
    using BuiltInLoader = std::function<QImage(int index)>;

    // Without a loader the compiled-in pictures are used.
    CHeadPictureList(QString folder, BuiltInLoader builtIn = BuiltInHeadPicture);

    // Lists the built-in pictures and every decodable file of the folder
    // (not "Thumbs.db"); selects entry 0.
    void Open();

    enum class AddResult { Added, PathTooLong, Unreadable, EmptyFile, NotAPicture };
    // Adds a picture file and selects it.
    AddResult Add(const QString& path);

    enum class RemoveResult { Removed, NothingSelected, BuiltIn };
    // Removes the selected own picture; selects the entry now at its place,
    // or the one before when it was the last.
    RemoveResult Remove();

    void Select(int index) { m_selected = index; }
    int Selected() const { return m_selected; }
    const std::vector<HeadPictureEntry>& Entries() const { return m_entries; }

    // OK: stores the added pictures at 360 x 360 (resampled from their
    // decoded originals, never from the 100 x 100 the preview shows: a
    // picture looked at before OK would be stored blurred) in their own
    // format, deletes the removed ones, and
    // gives the selected picture decoded afresh from its source; nothing
    // when it cannot be decoded or nothing is selected.
    std::optional<QImage> Commit();
    // The image format of the picture the last Commit gave ("jpeg", "png",
    // ...); empty when it gave none.
    const QByteArray& ChosenFormat() const { return m_chosenFormat; }

private:
    QString m_folder;
    BuiltInLoader m_builtIn;
    std::vector<HeadPictureEntry> m_entries;
    std::vector<QString> m_added;   // names of entries added while open
    QStringList m_removed;
    int m_selected = -1;
    QByteArray m_chosenFormat;
};
