#include "package.h"

#include "bmp_reader.h"
#include "colour.h"
#include "platform/settings.h"
#include "state.h"

namespace skeid {

bool ThemePackage::open(const std::string& path, const std::string& password)
{
    m_open = m_reader.open(path, password);
    return m_open;
}

bool ThemePackage::openMemory(const std::string& bytes, const std::string& password)
{
    m_open = m_reader.openMemory(bytes, password);
    return m_open;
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
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())) || image.isNull())
        return false;
    target = std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return true;
}

} // namespace skeid
