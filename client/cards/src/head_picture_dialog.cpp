// The own picture chooser; see head_picture_dialog.h.
#include "cards/head_picture_dialog.h"

#include "controls/file_dialogs.h"
#include "controls/picture_controls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

// Lets the user pick a display picture, add files to the list and remove them again. The buttons
// act on m_pictures, which holds the entries and the selection, and the widgets are then refilled
// from it. Only OnOk commits the changes and sets m_chosen; Cancel, Esc and Enter close the dialog
// without doing so. All these ways end in accept(), so the dialog's result code does not tell
// whether a picture was chosen.
CShowHeadPicDialog::CShowHeadPicDialog(QString folder, CHeadPictureList::BuiltInLoader builtIn, QWidget* parent)
    : QDialog(parent), m_pictures(std::move(folder), std::move(builtIn))
{
    setWindowTitle(QStringLiteral("显示图片"));
    resize(420, 330);
    auto* intro = new QLabel(QStringLiteral("    选取可代表您的图片,其他人在与您的对话中会看见此图片:"), this);
    intro->setGeometry(10, 8, 400, 20);
    list = new CListBoxEx(this);
    list->setGeometry(10, 32, 250, 240);
    auto* previewLabel = new QLabel(QStringLiteral("预览"), this);
    previewLabel->setGeometry(280, 32, 100, 18);
    preview = new CShowHeadStatic(this);
    preview->setGeometry(280, 54, 102, 102);
    browse = new QPushButton(QStringLiteral("浏览(&B)..."), this);
    browse->setGeometry(280, 170, 110, 26);
    remove = new QPushButton(QStringLiteral("删除(&R)"), this);
    remove->setGeometry(280, 202, 110, 26);
    ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(200, 288, 90, 28);
    cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(300, 288, 90, 28);
    // With auto-default off, a focused button ignores Enter, and the key goes on to the dialog's
    // own keyPressEvent.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    browse->setAutoDefault(false);
    remove->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { QDialog::accept(); });
    // Row changes made by the user come in here; Rebuild and OnOk block the signal while they
    // change the list themselves.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_pictures.Select(row);
        ShowSelected();
    });
    // Open fills the entries that Rebuild then shows, so it has to come first.
    m_pictures.Open();
    Rebuild();
}

void CShowHeadPicDialog::Rebuild()
{
    // The list shows the pictures it is given by address: rebuilt from the
    // list's entries whenever they change.
    const QSignalBlocker block(list);
    // Unblocked, clear() would report row -1, and the handler would overwrite the selection that
    // is read back below.
    list->clear();
    for (const HeadPictureEntry& entry : m_pictures.Entries())
        list->AddEntry(entry.name, &entry.image);
    // The blocked signal does not refresh the preview, hence the direct call to ShowSelected.
    list->setCurrentRow(m_pictures.Selected());
    ShowSelected();
}

void CShowHeadPicDialog::ShowSelected()
{
    const int row = m_pictures.Selected();
    const auto& entries = m_pictures.Entries();
    // The preview points at this member and not into the entries, so a later change of the list
    // cannot leave it with a dead address.
    m_previewImage = row >= 0 && row < static_cast<int>(entries.size()) ? entries[row].image : QImage();
    preview->picture = m_previewImage.isNull() ? nullptr : &m_previewImage;
    preview->update();
}

void CShowHeadPicDialog::Message(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    // A showMessage set by the owner replaces the real message box, as choosePath replaces the
    // file dialog.
    if (showMessage)
        showMessage(icon, caption, text);
    else if (icon == QMessageBox::Warning)
        QMessageBox::warning(this, caption, text);
    else
        QMessageBox::information(this, caption, text);
}

// Qt's filters list their patterns apart with blanks, where Windows names
// "所有图片(*.bmp;*.jpg;*.jpeg;*.png)" for "*.bmp;*.jpg;*.jpeg;*.png".
void CShowHeadPicDialog::OnBrowse()
{
    const QString path = choosePath ? choosePath()
                                    : filedialog::OpenFile(
                                          this, QStringLiteral("选择显示图片"),
                                          QStringLiteral("所有图片(*.bmp *.jpg *.jpeg *.png);;Windows Bitmap(*.bmp)"));
    // An empty path means the user gave up the file dialog.
    if (path.isEmpty())
        return;
    switch (m_pictures.Add(path)) {
    case CHeadPictureList::AddResult::PathTooLong:
        Message(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral(" 文件名超长！请重新选择。"));
        return;
    case CHeadPictureList::AddResult::EmptyFile:
        Message(QMessageBox::Warning, QStringLiteral("添加失败"), QStringLiteral("图片格式错误，请重新选择。"));
        return;
    case CHeadPictureList::AddResult::Added:
        Rebuild();
        return;
    default:
        return;  // unreadable or not a picture: nothing is added
    }
}

void CShowHeadPicDialog::OnRemove()
{
    // A built-in picture is kept without a message; the rebuild then shows the same list again.
    if (m_pictures.Remove() == CHeadPictureList::RemoveResult::NothingSelected) {
        Message(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("请选择一幅图像"));
        return;
    }
    Rebuild();
}

void CShowHeadPicDialog::OnOk()
{
    // Commit empties the entries, whose images the list knows by address, so the widgets let go of
    // their pictures first.
    preview->picture = nullptr;
    {
        // Blocked again, or clearing the list would change the selection that Commit is about to
        // read.
        const QSignalBlocker block(list);
        list->clear();
    }
    m_chosen = m_pictures.Commit();
    QDialog::accept();
}

void CShowHeadPicDialog::keyPressEvent(QKeyEvent* event)
{
    // Esc and Enter end the chooser with nothing chosen.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // m_chosen is left alone, and nothing added or removed reaches the folder.
        QDialog::accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
