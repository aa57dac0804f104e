#include "icon_table.h"

#include "trayext/varn.h"

#include "platform/text.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <map>
#include <mutex>

namespace {
struct IconTable;
IconTable& Table();

// An icon loaded from a file off the UI thread stays an image until it is
// shown: pixmaps may only be made on the UI thread.
struct IconEntry {
    QIcon icon;
    QImage image;
};

struct IconTable {
    std::mutex mutex;
    std::map<IconHandle, IconEntry> icons;
    IconHandle next = 1;
};

IconHandle AddEntry(IconEntry entry)
{
    IconTable& table = Table();
    std::lock_guard lock(table.mutex);
    IconHandle handle = table.next++;
    table.icons.emplace(handle, std::move(entry));
    return handle;
}


IconTable& Table()
{
    static IconTable table;
    return table;
}

} // namespace

namespace clientext {

IconHandle CreateIconHandle(const QIcon& icon)
{
    return AddEntry({icon, QImage()});
}

QIcon IconFromHandle(IconHandle handle)
{
    IconTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.icons.find(handle);
    if (it == table.icons.end())
        return QIcon();
    if (it->second.icon.isNull() && !it->second.image.isNull()) {
        it->second.icon = QIcon(QPixmap::fromImage(it->second.image));
        it->second.image = QImage();
    }
    return it->second.icon;
}

void DestroyIconHandle(IconHandle handle)
{
    IconTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.icons.erase(handle);
}

} // namespace clientext

IconHandle TableIconOps::LoadBitmapFile(const std::wstring& path)
{
    // QImage reads files without a display; a QPixmap is made when shown.
    // A tip names a bitmap file: only a BMP is read, whatever the file holds.
    QImage image(QString::fromStdWString(path), "BMP");
    if (image.isNull())
        return 0;
    return AddEntry({QIcon(), std::move(image)});
}

IconHandle TableIconOps::Copy(IconHandle icon)
{
    if (icon == 0)
        return 0;
    IconEntry copy;
    {
        IconTable& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.icons.find(icon);
        if (it == table.icons.end())
            return 0;
        copy = it->second;
    }
    return AddEntry(std::move(copy));
}

void TableIconOps::Destroy(IconHandle icon)
{
    clientext::DestroyIconHandle(icon);
}

TableIconOps& TableIconOps::Instance()
{
    static TableIconOps ops;
    return ops;
}
