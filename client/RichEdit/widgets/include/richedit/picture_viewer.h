// The client's own picture viewer: shows a picture file of a rich edit in a
// window of its own, scaled down to fit, instead of handing the file to
// another program: a file received from a peer, named as the peer chose,
// would otherwise be opened by whatever program claims its name.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QImage;
class QLabel;

// UI thread only. Deletes itself when closed.
class CPictureViewer : public QDialog {
    Q_OBJECT

public:
    // Shows `image`, titled `title`. `cost`: the decoded pixels taken for it
    // from the client's picture budget, given back when the viewer goes.
    CPictureViewer(const QImage& image, const QString& title, int64_t cost, QWidget* parent = nullptr);
    ~CPictureViewer() override;

    // Decodes the picture in the file on a worker of the picture decode
    // queue, never on this thread, at most as large as the screen and from
    // a header checked first, and shows it in a viewer over `parent` once
    // it arrives (while `parent` lives). False, nothing to come, when the
    // file states no picture, what it decodes to does not fit what the
    // client's picture budget has left, or the queue has no room; a picture
    // that then does not decode shows nothing either.
    static bool Show(const std::wstring& path, QWidget* parent = nullptr);

private:
    QLabel* m_label;
    int64_t m_cost = 0;
};
