/*
 * Runs the dialogs in which custom faces are added, deleted, exported and imported, and keeps the
 * one manager window. The dialogs gather file names and report results, while the functions of
 * face_store.h do the work on disk in the folder from platform::GetCustomFaceDir. File choosers,
 * message boxes, the modal loop and the sign-in check go through the shared FaceManagerUi object.
 * The grid is a copy of the index: LoadFaces fills it, and each command then changes the store
 * first and the grid after it, so a failed command leaves both in step.
 */
#include "faces/face_manager.h"

#include "controls/file_dialogs.h"
#include "faces/face_panel.h"
#include "faces/face_store.h"

#include "controls/window_placer.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace faces {

namespace {

const QString kManagerCaption = QStringLiteral("表情管理");
const QString kHintCaption = QStringLiteral("提示");

// Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
// gives it even when the block is left by an exception. Callers end the block before they show a
// message, so the box does not appear under a wait cursor.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// The grid holds full paths but the index is keyed by bare file names, so a selection has to be
// cut back to names before it goes to the store.
std::string FileNameOf(const QString& path) { return QFileInfo(path).fileName().toStdString(); }

} // namespace

// The object is built on the first call and handed out by reference, so a caller that replaces one
// of its members changes it for both dialogs until the process ends.
FaceManagerUi& FaceManagerInterface()
{
    static FaceManagerUi ui = [] {
        FaceManagerUi u;
        // Windows writes "图片文件(*.bmp;*.gif;*.jpg;*.jpeg;*.png)", "JPEG (*.jpg;*.jpeg)",
        // "表情导出文件(*.expf)|*.expf||" and "表情导入文件(*.expf)|*.expf||";
        // Qt's filters take a name and blank-separated patterns.
        u.choosePictures = [](QWidget* parent) {
            // An empty list stands for a cancelled choice; SetChosenFiles then leaves the earlier
            // one alone.
            return filedialog::OpenFiles(parent, QString(),
                                         QStringLiteral("图片文件(*.bmp *.gif *.jpg *.jpeg *.png);;BMP (*.bmp);;"
                                                        "GIF (*.gif);;JPEG (*.jpg *.jpeg);;PNG (*.png)"));
        };
        u.chooseExportPath = [](QWidget* parent) {
            return filedialog::SaveFile(parent, QString(), QStringLiteral("表情导出文件(*.expf)"), QString(),
                                        QStringLiteral("expf"));
        };
        u.chooseImportPath = [](QWidget* parent) {
            return filedialog::OpenFile(parent, QString(), QStringLiteral("表情导入文件(*.expf)"));
        };
        // The arguments change places here: callers give the text before the caption, while
        // QMessageBox::warning takes the caption first.
        u.message = [](QWidget* parent, const QString& text, const QString& caption) {
            QMessageBox::warning(parent, caption, text);
        };
        // Only Accepted counts as true, so closing the dialog by its frame or with Escape is the
        // same as Cancel.
        u.runModal = [](QDialog* dialog) { return dialog->exec() == QDialog::Accepted; };
        return u;
    }();
    return ui;
}

// ---- Add dialog --------------------------------------------------------------------

CDlgAddCustomFace::CDlgAddCustomFace(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("添加自定义表情"));
    setFixedSize(360, 150);
    auto* pathLabel = new QLabel(QStringLiteral("1. 选择图片文件"), this);
    pathLabel->setGeometry(12, 10, 300, 18);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("1230"));
    m_path->setGeometry(12, 30, 250, 24);
    m_browse = new QPushButton(QStringLiteral("查找图片"), this);
    m_browse->setGeometry(270, 30, 78, 24);
    auto* nameLabel = new QLabel(QStringLiteral("2. 为您的表情命名(可选)"), this);
    nameLabel->setGeometry(12, 62, 300, 18);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1232"));
    m_name->setGeometry(12, 82, 250, 24);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setGeometry(190, 116, 76, 26);
    // Return pressed in either line edit triggers this button and so runs OnOk.
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(272, 116, 76, 26);
    connect(m_browse, &QPushButton::clicked, this,
            [this] { SetChosenFiles(FaceManagerInterface().choosePictures(this)); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// An empty list keeps the previous choice. One file suggests its name without the last extension,
// so "cat.v2.png" gives "cat.v2", and the user may change it. Several files cannot share one name,
// so the name box is emptied and disabled.
void CDlgAddCustomFace::SetChosenFiles(const QStringList& files)
{
    if (files.isEmpty()) {
        return;
    }
    m_files = files;
    if (files.size() == 1) {
        m_name->setEnabled(true);
        m_path->setText(files[0]);
        m_name->setText(QFileInfo(files[0]).completeBaseName());
    } else {
        m_path->setText(QStringLiteral("选择了多个文件"));
        m_name->clear();
        m_name->setEnabled(false);
    }
}

// Stores the files held in m_files; the text of the path box is not read. The dialog closes only
// on Added. After the other results it stays open, so the user can choose again.
void CDlgAddCustomFace::OnOk()
{
    FaceManagerUi& ui = FaceManagerInterface();
    if (!ui.signedIn()) {
        return;
    }
    std::vector<std::string> sources;
    for (const QString& f : m_files) {
        sources.push_back(f.toStdString());
    }
    AddFacesOutcome out;
    {
        WaitCursor wait;
        // A name is passed on only for a single file. With three files chosen, all three get an
        // empty tip.
        out = AddCustomFaces(platform::W2UTF8(platform::GetCustomFaceDir()), sources,
                             m_files.size() == 1 ? m_name->text().toStdWString() : std::wstring());
    }
    // This comes before the result is looked at, because AddCustomFaces can stop halfway with some
    // faces already stored. The list also grows over repeated presses of OK, and Create reads it
    // even when the dialog is cancelled in the end.
    m_added.insert(m_added.end(), out.added.begin(), out.added.end());
    switch (out.result) {
    case AddFacesResult::EmptyFile:
        ui.message(this, QStringLiteral("表情文件内容为空。"), QStringLiteral("添加失败"));
        return;
    case AddFacesResult::NotFound:
    case AddFacesResult::IndexFailed:
        // Forgetting the choice keeps a second OK from storing the same files again. If the second
        // of three files was missing, the first is already in the index and would get another copy
        // under a new random name.
        m_files.clear();
        ui.message(this, QStringLiteral("无效的文件名，请检查您的文件名是否过长或该文件不存在。"), kManagerCaption);
        return;
    case AddFacesResult::Added:
        break;
    }
    accept();
}

// ---- Manager -----------------------------------------------------------------------

CDlgFaceManager::CDlgFaceManager(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kManagerCaption);
    setFixedSize(420, 282);
    m_grid = new CFaceView(this);
    // The grid measures 380 by 222, so it ends at x 400 and y 232: level with the right edge of
    // the Close button (328 + 72) and 12 pixels above the button row.
    m_grid->setGeometry(20, 10, 16 + 9 * 40 + 4, 32 + 4 * 46 + 6);
    const int y = 244;
    m_create = new QPushButton(QStringLiteral("创建表情"), this);
    m_delete = new QPushButton(QStringLiteral("删除"), this);
    m_export = new QPushButton(QStringLiteral("导出表情"), this);
    m_import = new QPushButton(QStringLiteral("导入表情"), this);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    int x = 20;
    // The four buttons start at x 20, 98, 176 and 254. The last one ends at 326, two pixels before
    // Close.
    for (QPushButton* b : {m_create, m_delete, m_export, m_import}) {
        b->setGeometry(x, y, 72, 26);
        x += 78;
    }
    m_close->setGeometry(328, y, 72, 26);
    connect(m_create, &QPushButton::clicked, this, [this] { Create(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { Delete(); });
    connect(m_export, &QPushButton::clicked, this, [this] { Export(); });
    connect(m_import, &QPushButton::clicked, this, [this] { Import(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    // The destructor's DestroyWindowHandle is the counterpart of this call, and the two have to
    // stay paired.
    CreateWindowHandle();
    LoadFaces();
}

CDlgFaceManager::~CDlgFaceManager() { DestroyWindowHandle(); }

// Finds a button by its numeric control id; an unknown id gives null, which callers must expect.
QPushButton* CDlgFaceManager::Button(int id) const
{
    switch (id) {
    case 1: return m_close;
    case 1225: return m_create;
    case 1226: return m_delete;
    case 1228: return m_export;
    case 1229: return m_import;
    default: return nullptr;
    }
}

// A selection message with a non-zero wParam enables Delete and one with zero disables it. Other
// messages are ignored, and the answer is 0 in each case.
intptr_t CDlgFaceManager::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    if (message == WM_FACEVIEW_SELECTION) {
        m_delete->setEnabled(wParam != 0);
    }
    return 0;
}

// File names are appended to this string without a separator, here and in AddCustomFaces, so the
// folder has to end with one.
std::string CDlgFaceManager::Folder() const { return platform::W2UTF8(platform::GetCustomFaceDir()); }

// Faces enter the grid in index order. A missing or damaged index simply leaves the grid empty.
// Delete is switched off because the refilled grid starts without a selection.
void CDlgFaceManager::LoadFaces()
{
    m_grid->Clear();
    FaceIndex index(Folder());
    if (index.Load() == FaceIndex::LoadResult::Loaded) {
        for (const FaceEntry& e : index.Entries()) {
            m_grid->AddFace(QString::fromStdString(index.PathOf(e.file)));
        }
    }
    m_grid->Refresh();
    m_delete->setEnabled(false);
}

std::vector<std::string> CDlgFaceManager::SelectedFiles()
{
    std::vector<std::string> files;
    // The grid itself remembers where the walk stands, so no other walk over the selection may
    // start inside this loop. A negative position ends it.
    for (int p = m_grid->FirstSelected(); p >= 0; p = m_grid->NextSelected()) {
        files.push_back(FileNameOf(m_grid->FacePath(p)));
    }
    return files;
}

void CDlgFaceManager::Create()
{
    CDlgAddCustomFace dialog(this);
    const bool accepted = FaceManagerInterface().runModal(&dialog);
    // Faces stored before a stop are in the index too, so the grid shows them.
    if (!accepted && dialog.AddedFiles().empty()) {
        return;
    }
    const int before = m_grid->Count();
    int i = 0;
    for (const std::string& file : dialog.AddedFiles()) {
        // InsertFace returns 0 on success, and only then does the position move on, so a refused
        // face leaves no gap. With five faces shown and the second of three new ones refused, the
        // first goes to position 5 and the third to 6.
        if (m_grid->InsertFace(before + i, QString::fromStdString(Folder() + file)) == 0) {
            ++i;
        }
    }
    m_grid->Refresh();
}

void CDlgFaceManager::Delete()
{
    if (!FaceManagerInterface().signedIn()) {
        return;
    }
    // The names are collected before anything is removed, since they can only be read from the
    // grid while the faces are still in it.
    const std::vector<std::string> files = SelectedFiles();
    if (!DeleteCustomFaces(Folder(), files)) {
        return;
    }
    // Each round asks for the first selected face afresh, so no position found before a removal is
    // used after it.
    for (int p = m_grid->FirstSelected(); p >= 0; p = m_grid->FirstSelected()) {
        m_grid->RemoveFace(p);
    }
    m_grid->Refresh();
    m_delete->setEnabled(false);
    FaceManagerInterface().message(this, QStringLiteral("表情删除成功。"), kHintCaption);
}

// The selection is checked before the file chooser opens, so nobody picks a path for an empty
// export. A cancelled chooser returns an empty path and ends the command without a message.
void CDlgFaceManager::Export()
{
    FaceManagerUi& ui = FaceManagerInterface();
    const std::vector<std::string> files = SelectedFiles();
    if (files.empty()) {
        ui.message(this, QStringLiteral("当前没有选择任何自定义表情"), kHintCaption);
        return;
    }
    const QString path = ui.chooseExportPath(this);
    if (path.isEmpty()) {
        return;
    }
    ExportResult result;
    {
        WaitCursor wait;
        result = ExportFacePackage(Folder(), files, path.toStdString());
    }
    if (result == ExportResult::Exported) {
        ui.message(this, QStringLiteral("表情已经成功导出。"), kHintCaption);
    } else if (result == ExportResult::FaceUnreadable || result == ExportResult::WriteFailed) {
        ui.message(this, QStringLiteral("表情导出失败。"), kHintCaption);
    }
}

// The message follows the result, but the grid follows what was really stored. If the third face
// of a package already exists, the first two stay in the grid while the message reports a
// duplicate.
void CDlgFaceManager::Import()
{
    FaceManagerUi& ui = FaceManagerInterface();
    const QString path = ui.chooseImportPath(this);
    if (path.isEmpty()) {
        return;
    }
    ImportOutcome out;
    {
        WaitCursor wait;
        // ImportFacePackage calls this only after the index was saved, so a face that was taken
        // back never reaches the grid.
        out = ImportFacePackage(Folder(), path.toStdString(), [this](const std::string& file) {
            m_grid->AddFace(QString::fromStdString(Folder() + file));
        });
        m_grid->Refresh();
    }
    switch (out.result) {
    case ImportResult::NotOpened:
        return;
    case ImportResult::NotPackage:
    case ImportResult::Damaged:
        ui.message(this, QStringLiteral("无法识别的表情文件类型。"), kHintCaption);
        return;
    case ImportResult::Duplicate:
        ui.message(this, QStringLiteral("该表情已经存在。"), QStringLiteral("导入失败"));
        return;
    case ImportResult::WriteFailed:
        ui.message(this, QStringLiteral("表情文件导入失败。"), QStringLiteral("导入失败"));
        return;
    case ImportResult::Imported:
        ui.message(this, QStringLiteral("表情文件导入成功。"), kHintCaption);
        return;
    }
}

// The slot is the only owner of the manager window. Quitting or destroying a CFaceSelectDialog
// empties it, so a pointer from OpenFaceManager must not be kept beyond that.
std::unique_ptr<CDlgFaceManager>& FaceManagerSlot()
{
    static std::unique_ptr<CDlgFaceManager> slot;
    return slot;
}

// Connects the clean-up once, however often it is called. Without an application object it returns
// with the flag still clear, so a later call can make the connection.
void EmptyFaceSlotsOnQuit()
{
    static bool connected = false;
    if (connected || QCoreApplication::instance() == nullptr) {
        return;
    }
    // The handler below calls the picker slots, which call this function again; the flag makes
    // those calls return at once.
    connected = true;
    // Windows must go while the application still exists.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        // Destroying a picker already resets the manager's slot. Resetting an empty slot again
        // does nothing, so the order holds whether or not a picker exists.
        ChatFacePickerSlot().reset();
        GroupFacePickerSlot().reset();
        FaceManagerSlot().reset();
    });
}

CDlgFaceManager* OpenFaceManager()
{
    EmptyFaceSlotsOnQuit();
    auto& slot = FaceManagerSlot();
    if (!slot) {
        slot = std::make_unique<CDlgFaceManager>();
    } else if (!slot->isVisible()) {
        // A hidden window may be out of date, so it is filled again. A new one was just filled by
        // its constructor, and a visible one is left as the user has it.
        slot->Reload();
    }
    // Only a window about to appear is placed; one that is already open stays where the user moved
    // it.
    if (!slot->isVisible())
        windowplace::PlaceCentred(*slot);
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot.get();
}

} // namespace faces
