// Pictures and face folders for the widget tests.
#pragma once

#include "controls_support.h"
#include "faces/face_store.h"
#include "faces_fixture.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPainter>

namespace faces_test {

// A picture file of the given size and colour, with a dark frame.
inline QString MakePicture(const QString& path, int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(Qt::darkBlue);
    p.drawRect(0, 0, width - 1, height - 1);
    p.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    p.end();
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// The pointer onto a point of a widget, as a desktop moves it: the system
// cursor goes there too, since the face panel's hover check reads it.
inline void PointTo(QWidget* widget, QPoint pos)
{
    QCursor::setPos(widget->mapToGlobal(pos));
    controlstest::MoveTo(widget, pos);
}

// The signed-in user's custom-face folder, empty: each test gets personal
// folders of its own, so tests running side by side never share faces.
inline std::string CleanFaceFolder()
{
    EXPECT_TRUE(platform::CreateIMDirsBy(platform::UTF82W(MakeTempFolder() + "personal/")));
    return platform::W2UTF8(platform::GetCustomFaceDir());
}

// Writes `count` faces into the folder and the index; `broken` positions get
// a file that is no picture.
inline std::vector<std::string> MakeFaces(const std::string& folder, int count, std::vector<int> broken = {})
{
    faces::FaceIndex index(folder);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = faces::MakeFaceFileName(".png");
        const bool bad = std::find(broken.begin(), broken.end(), i) != broken.end();
        if (bad) {
            WriteFile(folder + name, "not a picture");
        } else {
            MakePicture(QString::fromStdString(folder + name), 20 + (i % 5) * 10, 20 + (i % 3) * 8,
                        QColor::fromHsv((i * 37) % 360, 160, 240));
        }
        index.Entries().push_back({name, L"face " + std::to_wstring(i)});
        names.push_back(name);
    }
    EXPECT_TRUE(index.Save());
    return names;
}

} // namespace faces_test
