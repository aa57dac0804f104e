// The custom-face manager ("表情管理") and its add dialog ("添加自定义表情").
// The manager shows the faces of face.xml in a CFaceView and runs create,
// delete, export and import through the face store; grid items are matched
// to faces by their file, never by position. What asks the user (file
// dialogs, message boxes) goes through FaceManagerUi, which tests replace.
#pragma once

#include "faces/face_view.h"

#include "platform/winmsg.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

namespace faces {

struct FaceManagerUi {
    // Whether a user is signed in (the manager changes nothing otherwise).
    std::function<bool()> signedIn = [] { return true; };
    // The files chosen in the add dialog's browser.
    std::function<QStringList(QWidget*)> choosePictures;
    std::function<QString(QWidget*)> chooseExportPath;
    std::function<QString(QWidget*)> chooseImportPath;
    // A message box with the warning icon.
    std::function<void(QWidget*, const QString& text, const QString& caption)> message;
    // Runs the add dialog modally; its accepted state.
    std::function<bool(QDialog*)> runModal;
};
// The interface every manager uses (real dialogs unless replaced).
FaceManagerUi& FaceManagerInterface();

class CDlgAddCustomFace : public QDialog {
public:
    explicit CDlgAddCustomFace(QWidget* parent = nullptr);

    // The browse button's work, given the chosen files.
    void SetChosenFiles(const QStringList& files);
    const QStringList& ChosenFiles() const { return m_files; }
    // The faces stored by OK, in order.
    const std::vector<std::string>& AddedFiles() const { return m_added; }
    QLineEdit* PathEdit() const { return m_path; }
    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* OkButton() const { return m_ok; }

private:
    void OnOk();

    QLineEdit* m_path = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_ok = nullptr;
    QStringList m_files;
    std::vector<std::string> m_added;
};

class CDlgFaceManager : public QDialog, public platform::CWindowBase {
public:
    explicit CDlgFaceManager(QWidget* parent = nullptr);
    ~CDlgFaceManager() override;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    void Create();   // 1225
    void Delete();   // 1226
    void Export();   // 1228
    void Import();   // 1229
    // Reads face.xml again into the grid (a closed manager opened again).
    void Reload() { LoadFaces(); }

    CFaceView* Grid() const { return m_grid; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* Button(int id) const;

private:
    void LoadFaces();
    std::string Folder() const;
    std::vector<std::string> SelectedFiles();

    CFaceView* m_grid = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_import = nullptr;
};

// The one manager of the process; the pickers' destructors empty it.
std::unique_ptr<CDlgFaceManager>& FaceManagerSlot();
// Makes the manager when there is none, then shows and activates it.
CDlgFaceManager* OpenFaceManager();
// Empties the manager's and the pickers' slots when the application quits
// (called by whoever fills a slot; connects once).
void EmptyFaceSlotsOnQuit();

} // namespace faces
