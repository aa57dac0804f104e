// The calendar reminder windows: the reminder popup (pool type DLG_REMIND),
// whose button opens a new reminder editor, and the reminder editor (pool
// type DLG_REMIND_CREATION, one key per editor) with its title, place and
// content boxes, date and time pickers and weekday choice. Both are frameless
// windows whose whole surface is a skin form. Nothing stores or fires a
// reminder yet: the editor's save posts WM_REMIND_CREATION_SAVE, which no
// window handles.
#pragma once

#include "dialog/dialog_pool.h"
#include "platform/winmsg.h"

#include <QWidget>

#include <memory>
#include <string>

class CManagerDialog;
class CRemindUI;
class CRemindCreationUI;
class QDateTimeEdit;
class QLineEdit;

// What the two reminder windows share: the window, the pool operations
// and the hand-back.
class CRemindWindowBase : public QWidget, public platform::CWindowBase, public COvikIMDialogBase {
public:
    int Activate() override { return 0; }
    int OnCreated() override { return RefreshSkin(); }
    int Release() override;
    int OnRecycle() override;
    // NOTIFY_SHOW_WINDOW: shown (5) or hidden (0).
    int Notify(int code, int value) override;
    int ReturnToPool() override;
    // The reminder windows' CreateWnd answers 1 when the window was made.
    bool WindowMade(int createResult) const override { return createResult == 1; }

protected:
    // The two debug lines each window writes when it is released and
    // when it is recycled.
    CRemindWindowBase(int type, const wchar_t* releaseLine, const wchar_t* recycleLine);
    // Steps shared by the creation: a frameless window with a handle. False
    // (logged) when there is no handle.
    bool MakeWindow();
    void CentreOnScreen();
    // Gives the window back once the current event is done: the pool may
    // delete it, which must not happen inside its own handlers.
    void ReturnToPoolLater();
    void closeEvent(class QCloseEvent* event) override;

private:
    const wchar_t* m_releaseLine;
    const wchar_t* m_recycleLine;
};

// The reminder popup.
class CRemind : public CRemindWindowBase {
public:
    CRemind();
    ~CRemind() override;
    int RefreshSkin() override;
    // 1 made; 0 (logged) when the window or its front end cannot be made.
    int CreateWnd() override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    CRemindUI* FrontEnd() const { return m_frontEnd.get(); }
    // The key of the editor the last WM_REMIND_CREATE opened (empty: none).
    const std::wstring& LastEditorKey() const { return m_lastEditorKey; }

    static void Register(CManagerDialog& manager);

private:
    std::unique_ptr<CRemindUI> m_frontEnd;
    std::wstring m_lastEditorKey;
};

// The reminder editor.
class CRemindCreation : public CRemindWindowBase {
public:
    CRemindCreation();
    ~CRemindCreation() override;
    int RefreshSkin() override;
    // 1 made; 0 (logged) when the window or its front end cannot be made.
    int CreateWnd() override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    CRemindCreationUI* FrontEnd() const { return m_frontEnd.get(); }
    QLineEdit* TitleEdit() const { return m_title; }
    QLineEdit* PlaceEdit() const { return m_place; }
    QLineEdit* ContentEdit() const { return m_content; }
    QDateTimeEdit* DatePicker() const { return m_date; }
    QDateTimeEdit* TimePicker() const { return m_time; }

    static void Register(CManagerDialog& manager);

private:
    std::unique_ptr<CRemindCreationUI> m_frontEnd;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_place = nullptr;
    QLineEdit* m_content = nullptr;
    QDateTimeEdit* m_date = nullptr;
    QDateTimeEdit* m_time = nullptr;
};

// Makes a new reminder editor under a key of its own and shows it; null when
// none can be made. UI thread.
CRemindCreation* OpenNewRemindEditor(std::wstring* key = nullptr);
