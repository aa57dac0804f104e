#include "richedit/picture_viewer.h"

#include "controls/window_placer.h"
#include "platform/bounded_picture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

CPictureViewer::CPictureViewer(const std::wstring& path, QWidget* parent) : QDialog(parent), m_label(new QLabel)
{
    setAttribute(Qt::WA_DeleteOnClose);
    const QString file = QString::fromStdWString(path);
    setWindowTitle(file.section(QLatin1Char('/'), -1));
    // Decoded at most as large as the screen it is seen on, from a header
    // checked first: a received file decides neither.
    QSize box(platform::kShownPictureSide * 4, platform::kShownPictureSide * 4);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box = box.boundedTo(screen->availableSize());
    const QImage image = platform::ReadBoundedPicture(file, platform::PictureLimits{box}, nullptr, platform::PictureTurn::AsTaken);
    m_loaded = !image.isNull();
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setPixmap(QPixmap::fromImage(image));
    auto* area = new QScrollArea;
    area->setWidget(m_label);
    area->setAlignment(Qt::AlignCenter);
    area->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    // As large as the picture, within most of the screen.
    QSize size = image.size() + QSize(4, 4);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    resize(size.expandedTo(QSize(160, 120)));
}

CPictureViewer* CPictureViewer::Show(const std::wstring& path, QWidget* parent)
{
    auto* viewer = new CPictureViewer(path, parent);
    if (!viewer->HasPicture()) {
        delete viewer;
        return nullptr;
    }
    windowplace::PlaceOver(*viewer, parent);
    viewer->show();
    return viewer;
}
