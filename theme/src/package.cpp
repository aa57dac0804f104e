#include "package.h"

#include "bmp_reader.h"
#include "colour.h"
#include "platform/bounded_picture.h"
#include "platform/settings.h"
#include "state.h"

#include <QByteArray>

#include <algorithm>

namespace skeid {

bool ThemePackage::open(const std::string& path, const std::string& password)
{
    m_open = m_reader.open(path, password) && decodedSizeWithinBound();
    if (!m_open)
        m_reader.close();
    return m_open;
}

bool ThemePackage::openMemory(const std::string& bytes, const std::string& password)
{
    m_open = m_reader.openMemory(bytes, password) && decodedSizeWithinBound();
    if (!m_open)
        m_reader.close();
    return m_open;
}

// A theme's images are decoded as its panels are drawn and kept while they
// live, so a small package of large blank pictures would cost what those
// become: each image's header is read at opening, and a package whose
// images decode to more than the bound is refused as a whole.
bool ThemePackage::decodedSizeWithinBound()
{
    uint64_t decoded = 0;
    for (const platform::ZipEntryInfo& entry : m_reader.entries()) {
        if (entry.isDirectory)
            continue;
        std::string bytes;
        if (!m_reader.read(entry.name, bytes, kMaxEntrySize))
            continue; // never read later either
        const QSize size =
            platform::PictureHeaderSize(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
        if (size.isValid())
            decoded += uint64_t(std::max(size.width(), 0)) * uint64_t(std::max(size.height(), 0)) * 4;
        if (decoded > kMaxDecodedBytes)
            return false;
    }
    return true;
}

bool ThemePackage::contains(const std::string& name) const
{
    return m_open && m_reader.contains(name);
}

bool ThemePackage::read(const std::string& name, std::string& out)
{
    if (!contains(name))
        return false;
    std::string bytes;
    if (!m_reader.read(name, bytes, kMaxEntrySize) || bytes.empty())
        return false;
    out = std::move(bytes);
    return true;
}

std::string PackagePassword()
{
    return platform::GetSetting("Theme", "PackagePassword", "Skeid#Theme2010");
}

namespace {

bool decodeEntry(const char* name, QImage& out)
{
    if (!name)
        return false;
    std::string bytes;
    if (!State().package.read(name, bytes))
        return false;
    return DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

} // namespace

bool LoadThemedBitmap(const char* name, QImage& target)
{
    SkeidState& state = State();
    QImage working;
    if (!decodeEntry(name, working))
        return false;
    state.working = std::move(working);
    target = QImage();
    if (state.themeColour != kBaseColour)
        Recolour(state.working, state.shifts);
    target = state.working.copy();
    return !target.isNull();
}

bool LoadPlainBitmap(const char* name, QImage& target)
{
    QImage image;
    if (!decodeEntry(name, image))
        return false;
    target = std::move(image);
    return true;
}

bool LoadPicture(const char* name, Picture& target)
{
    if (!name)
        return false;
    std::string bytes;
    if (!State().package.read(name, bytes))
        return false;
    // Decoded within the platform's bounds on pixels and memory: a theme's
    // picture is outside input like any other.
    const QImage image = platform::ReadBoundedPicture(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())),
                                                      nullptr, platform::PictureLimits{});
    if (image.isNull())
        return false;
    target = std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return true;
}

} // namespace skeid
