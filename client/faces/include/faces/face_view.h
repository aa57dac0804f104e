// CFaceView: the paged thumbnail grid of the face manager. It shows one page
// of pictures under the header "自定义表情" with the links "上一页" and
// "下一页", selects faces by clicks and tells its owner window about the
// selection with message 4975. Items remember the path they were loaded
// from, so owners find a face by its file, not by its position.
#pragma once

#include "faces/face_geometry.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace faces {

// wParam 1: a face is selected, 0: none; lParam 0.
inline constexpr uint32_t WM_FACEVIEW_SELECTION = 4975;

class CFaceView : public QWidget {
public:
    explicit CFaceView(QWidget* parent = nullptr);
    ~CFaceView() override;

    // Loads the picture and appends it; its position, or -1 when the picture
    // cannot be loaded (nothing is added).
    int AddFace(const QString& path);
    // The same at `position`; 0, or -1.
    int InsertFace(int position, const QString& path);
    // The first selected position scanning from 0, or -1; NextSelected goes on.
    int FirstSelected();
    int NextSelected();
    void RemoveFace(int position);
    // Drops the back buffer, steps back a page when the current one is past
    // the last, lays out and draws the current page.
    void Refresh();
    void Clear();

    int Count() const { return static_cast<int>(m_items.size()); }
    QString FacePath(int position) const;
    bool IsSelected(int position) const;
    int Page() const { return m_page; }
    int PageSize() const { return FaceGridPageSize(width(), height()); }
    int PageCount() const { return FaceGridPageCount(Count(), PageSize()); }
    IntRect CellRect(int position) const;
    IntRect PreviousLinkRect() const { return m_previousLink; }
    IntRect NextLinkRect() const { return m_nextLink; }
    // Where the picture of a position was drawn.
    IntRect PictureRect(int position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QString path;
        QImage picture;
        IntRect rect;
        bool selected = false;
    };

    void Layout();
    void DrawPage();
    void DrawLinks(QImage& target) const;
    void Notify(bool selected);
    bool AnySelected() const;

    std::vector<Item> m_items;
    QImage m_buffer;
    int m_page = 0;
    int m_scan = 0;
    int m_hoverLink = 0;
    IntRect m_previousLink;
    IntRect m_nextLink;
};

} // namespace faces
