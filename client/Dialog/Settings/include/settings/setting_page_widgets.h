// The widgets of the settings pages (setting_pages.h has their rules). Each
// page keeps its controls public so that the program's tests can click them.
// UI thread only.
#pragma once

#include "settings/setting_pages.h"

#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QWidget>

#include <memory>

class CEditList;
class CPictelButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The common ground of the pages: the session, the services, Enter and Esc
// swallowed, and the message helpers.
class SettingsPageBase : public QWidget, public CSettingImpl {
public:
    SettingsPageBase(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                     QWidget* parent);
    QWidget* PageWidget() override { return this; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void Message(const QString& caption, const QString& text);
    bool AskOkCancel(const QString& caption, const QString& text);
    void Changed() { EnableSettingsApply(this); }

    SettingsSession m_session;
    std::shared_ptr<SettingsPageServices> m_services;
};

class CPersonalInfoDlg : public SettingsPageBase {
public:
    CPersonalInfoDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services,
                     QWidget* parent);
    int Save() override;
    void OnChangeAvatar();

    QLineEdit* name;
    QPlainTextEdit* mood;
    QPushButton* changePicture;
    QPushButton* editProfile;
    CPictelButton* avatar;
};

class CNormalDlg : public SettingsPageBase {
public:
    CNormalDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;

    QCheckBox *onlineTip, *emailTip, *nudgeTip, *topMost, *popupMsg, *showTipClose;
    QRadioButton *closeToTray, *closeExits;
    QComboBox* mailInterval;
    QLabel* mailIntervalLabel;
};

class CHotKeyDlg : public SettingsPageBase {
public:
    CHotKeyDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;
    int Cancel() override;
    void OnRestoreDefaults();

    CEditList* list;
    QRadioButton *ctrlEnter, *enter;
    QPushButton* restore;

private:
    std::array<int, 6> m_saved{};   // the keys of the user's settings
    bool m_loaded = false;
};

class CLoginDlg : public SettingsPageBase {
public:
    CLoginDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;

    QCheckBox *autoRun, *autoLogin;
};

// The numbered list of auto-reply texts (20-pixel rows).
class CAutoReplyList : public QListWidget {
public:
    explicit CAutoReplyList(QWidget* parent = nullptr);
};

// The small editor of one auto-reply text.
class CAutoReplyDlg : public QDialog {
public:
    CAutoReplyDlg(const QString& text, std::function<void(QWidget*, const QString&, const QString&)> showMessage,
                  QWidget* parent = nullptr);
    QString Text() const { return m_text; }
    void accept() override;

    QPlainTextEdit* edit;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_text;
    std::function<void(QWidget*, const QString&, const QString&)> m_showMessage;
};

class CSettingMSG : public SettingsPageBase {
public:
    CSettingMSG(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;
    void OnAdd();
    void OnModify();
    void OnDelete();

    QCheckBox *saveHistory, *autoReply;
    CAutoReplyList* list;
    QPushButton *add, *modify, *remove;
    QLabel* idleNote;

private:
    std::optional<QString> Edit(const QString& text);
};

// The sound list: a header row and one 28-pixel row per event, with a play
// zone (x 99-113) and a state zone (x 140-154).
class CSoundList : public QWidget {
public:
    explicit CSoundList(QWidget* parent = nullptr);
    std::vector<SoundRow> rows;
    bool active = false;   // a user's settings are held
    // The program's pictures 151 (play, 7 x 12), 152 (on) and 153 (off,
    // both 12 x 12); one that could not be loaded is not drawn.
    QImage playMark;
    QImage onMark;
    QImage offMark;
    std::function<void(int)> onPlay;
    std::function<void(int)> onToggle;
    static constexpr int kRowHeight = 28;
    // The row under y (0 is the header), or -1.
    int RowAt(int y) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

class CSoundDlg : public SettingsPageBase {
public:
    CSoundDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;
    void OnMuteAll();

    QCheckBox* muteAll;
    CSoundList* list;
};

// Moving the personal folder waits for the service, which answers only
// after copying the data: the command and the wait run on a worker thread,
// the page shows a busy line and keeps the dialog from being saved or
// closed, and the answer comes back to the UI thread as a queued call. A
// copied folder is recorded (and the client signed out) even when the page
// was closed meanwhile; only the page's own display is then skipped.
class CMyFolderDlg : public SettingsPageBase {
public:
    CMyFolderDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;
    // Keeps the dialog open while a move runs.
    int Apply() override;
    void ChooseFolder(QLineEdit* edit);
    // A move was handed to the service and its answer has not arrived.
    bool Moving() const { return m_moving; }

    QLineEdit *personal, *received;
    QPushButton *changePersonal, *openPersonal, *changeReceived;
    QLabel* moveStatus;   // the busy line, shown while a move runs

private:
    void StartMove(FolderMoveRequest request);
    void OnMoveDone(FolderMoveOutcome outcome);
    void SetMoving(bool moving);

    bool m_moving = false;
};

class KeySetDlg : public SettingsPageBase {
public:
    KeySetDlg(const SettingsSession& session, std::shared_ptr<SettingsPageServices> services, QWidget* parent);
    int Save() override;
    void OnTest();
    // Called on the UI thread with a finished test's record.
    void OnTestDone(const ConnectionTestRecord& record);

    QLineEdit *imHost, *imPort, *fileHost, *filePort;
    QPushButton* test;

private:
    void EnableControls(bool enable);
};
