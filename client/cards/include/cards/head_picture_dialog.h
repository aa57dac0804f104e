// The own picture chooser ("显示图片"): the picture list with its preview,
// "浏览(B)..." and "删除(R)". Both OK and Cancel end it accepted; the caller
// looks at PictureChosen(). The list's decisions are CHeadPictureList's.
// UI thread.
#pragma once

#include "cards/head_pictures.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>
#include <optional>

class CListBoxEx;
class CShowHeadStatic;
class QPushButton;

class CShowHeadPicDialog : public QDialog {
public:
    CShowHeadPicDialog(QString folder, CHeadPictureList::BuiltInLoader builtIn = BuiltInHeadPicture,
                       QWidget* parent = nullptr);

    // The file to add; an open-file dialog unless replaced (tests do).
    std::function<QString()> choosePath;
    // Shows a message (icon, caption, text); a message box unless replaced.
    std::function<void(QMessageBox::Icon icon, const QString& caption, const QString& text)> showMessage;

    bool PictureChosen() const { return m_chosen.has_value(); }
    const std::optional<QImage>& ChosenPicture() const { return m_chosen; }
    // The image format of the file the chosen picture came from ("jpeg",
    // "png", ...); empty when none was chosen.
    const QByteArray& ChosenFormat() const { return m_pictures.ChosenFormat(); }

    CListBoxEx* list = nullptr;
    CShowHeadStatic* preview = nullptr;
    QPushButton *browse = nullptr, *remove = nullptr, *ok = nullptr, *cancel = nullptr;

    void OnBrowse();
    void OnRemove();
    void OnOk();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Rebuild();
    void ShowSelected();
    void Message(QMessageBox::Icon icon, const QString& caption, const QString& text);

    CHeadPictureList m_pictures;
    QImage m_previewImage;  // a copy: the preview resamples what it is given
    std::optional<QImage> m_chosen;
};
