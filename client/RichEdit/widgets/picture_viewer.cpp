#include "richedit/picture_viewer.h"

#include "controls/window_placer.h"
#include "platform/bounded_picture.h"
#include "platform/picture_decode_queue.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace {

// Pixels taken from the client's picture budget, given back when the last
// holder goes unless handed to a viewer. UI thread only.
struct TakenPixels {
    int64_t pixels = 0;
    ~TakenPixels()
    {
        if (pixels > 0)
            platform::ClientPictureBudget().Give(pixels);
    }
};

} // namespace

CPictureViewer::CPictureViewer(const QImage& image, const QString& title, int64_t cost, QWidget* parent)
    : QDialog(parent), m_label(new QLabel), m_cost(cost)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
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

CPictureViewer::~CPictureViewer()
{
    if (m_cost > 0)
        platform::ClientPictureBudget().Give(m_cost);
}

bool CPictureViewer::Show(const std::wstring& path, QWidget* parent)
{
    const QString file = QString::fromStdWString(path);
    // Decoded at most as large as the screen it is seen on, from a header
    // checked first: a received file decides neither.
    QSize box(platform::kShownPictureSide * 4, platform::kShownPictureSide * 4);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box = box.boundedTo(screen->availableSize());
    const platform::PictureLimits limits{box};
    const QSize shown = platform::BoundedPictureSize(platform::PictureHeaderSize(file), limits);
    if (!shown.isValid())
        return false;
    // What the viewer shows is held to the budget of every picture the
    // client shows, until it closes.
    auto taken = std::make_shared<TakenPixels>();
    const int64_t cost = int64_t(shown.width()) * shown.height();
    if (!platform::ClientPictureBudget().Take(cost))
        return false;
    taken->pixels = cost;
    auto image = std::make_shared<QImage>();
    const QPointer<QWidget> owner(parent);
    const bool owned = parent != nullptr;
    const QString title = file.section(QLatin1Char('/'), -1);
    // The application receives the picture: a view that is emptied
    // meanwhile drops its own pictures, not the one the user asked to see.
    return platform::RunPictureJobLater(
        QCoreApplication::instance(), 0,
        [file, limits, image] {
            *image = platform::ReadBoundedPicture(file, limits, nullptr, platform::PictureTurn::AsTaken);
        },
        [image, taken, owner, owned, title] {
            if (image->isNull() || (owned && !owner))
                return;
            auto* viewer = new CPictureViewer(*image, title, std::exchange(taken->pixels, 0), owner);
            windowplace::PlaceOver(*viewer, owner);
            viewer->show();
        });
}
