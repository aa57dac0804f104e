// The client's own picture viewer: shows a picture file of a rich edit in a
// window of its own, scaled down to fit, instead of handing the file to
// another program.
#pragma once

#include <QDialog>

#include <string>

class QLabel;

// UI thread only. Deletes itself when closed.
class CPictureViewer : public QDialog {
    Q_OBJECT

public:
    explicit CPictureViewer(const std::wstring& path, QWidget* parent = nullptr);
    // False when the file is not a picture (nothing is shown then).
    bool HasPicture() const { return m_loaded; }

    // Opens a viewer for the file; null when it cannot be read.
    static CPictureViewer* Show(const std::wstring& path, QWidget* parent = nullptr);

private:
    QLabel* m_label;
    bool m_loaded = false;
};
