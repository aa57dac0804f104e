// The theme package: a zip file opened with the package password, read entry
// by entry through the platform's zip layer (the archive library of the
// Windows build is Windows-only). Entries become bitmaps (BMP, themed or
// plain) or pictures (any format Qt decodes). UI thread.
#pragma once

#include <memory>
#include <string>

#include <QImage>

#include "platform/zip.h"

namespace skeid {

// The largest entry the library reads; theme images are far smaller.
constexpr uint64_t kMaxEntrySize = 32ull << 20;
// What the images of one package may decode to in all, by their headers; a
// package past it is not opened.
constexpr uint64_t kMaxDecodedBytes = 128ull << 20;

// The open package. UI thread.
class ThemePackage {
public:
    bool open(const std::string& path, const std::string& password);
    bool openMemory(const std::string& bytes, const std::string& password);
    void close()
    {
        m_reader.close();
        m_open = false;
    }
    bool isOpen() const { return m_open; }
    bool contains(const std::string& name) const;
    // The entry's bytes; false when it is missing, unreadable or empty.
    bool read(const std::string& name, std::string& out);

private:
    // Whether the package's images, read from each one's header before any
    // is decoded, stay within kMaxDecodedBytes.
    bool decodedSizeWithinBound();

    platform::ZipReader m_reader;
    bool m_open = false;
};

// The package password: the setting [Theme] PackagePassword, whose default is
// the password the shipped theme packages are made with.
std::string PackagePassword();

using Picture = std::shared_ptr<const QImage>;

// Loaders over the process-wide package. Each leaves its target as it was
// when the entry is missing or does not decode.
//
// Themed: decodes the entry into the working bitmap, recolours it with the
// theme colour unless that is the base colour, and copies it to the target.
bool LoadThemedBitmap(const char* name, QImage& target);
bool LoadPlainBitmap(const char* name, QImage& target);
bool LoadPicture(const char* name, Picture& target);

} // namespace skeid
