// The system-message viewer: one pooled window (type DLG_SYSMESSAGE, key
// kSysMessageKey) that keeps every system message received while it is in
// use and lets the user page through them. A message that asks for a direct
// pop-up is shown at once (never while the client is locked); the others wait
// until the user opens the viewer. Showing it never takes the focus from the
// window that had it.
#pragma once

#include "dialog/dialog_pool.h"
#include "modules/sys_msg_store.h"
#include "msgflow/context.h"
#include "platform/winmsg.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class CDlgSysMessage;
class CDlgSysMessageUI;
class CVisRichEditCtrl;
class CManagerDialog;

// The window's title.
inline constexpr const wchar_t* kSysMessageTitle = L"系统消息";

// What the main window calls to open the viewer (its tip and menu routes):
// the viewer of the application's dialog manager, made when there is none,
// shown on its current page. Null when it cannot be made. UI thread.
CDlgSysMessage* ShowSysMessageViewer();

// One record as the viewer writes it into its text.
std::wstring FormatSysMessageRecord(const SysMsgPageRecord& record);

// A piece of the record text: plain, or an address to show as a link, with
// what a click on it opens.
struct TextRun {
    std::wstring text;
    bool address = false;
    std::wstring opens; // address runs: the text, a "www." one after "http://"
};
// Splits text into plain runs and address runs, in order: the addresses
// that begin with http://, https://, ftp://, www. or mailto: and that a
// click can open (well-formed, with a host, or a mailbox for mailto:). A
// bare name@host.domain is plain text, as other schemes are.
std::vector<TextRun> SplitAddresses(const std::wstring& text);

// UI thread, except Handle and the visibility questions.
class CDlgSysMessage : public QWidget, public platform::CWindowBase, public COvikIMDialogBase, public IMsgWindow {
public:
    CDlgSysMessage();
    ~CDlgSysMessage() override;

    // ---- Pool operations ----------------------------------------------------
    int Activate() override;
    int OnCreated() override;
    int RefreshSkin() override;
    // 0 made; 1 failed (logged): no front end or no form.
    int CreateWnd() override;
    int Release() override;
    int OnRecycle() override;
    // NOTIFY_SHOW_WINDOW only.
    int Notify(int code, int value) override;
    int ReturnToPool() override;

    // ---- The viewer ---------------------------------------------------------
    // Shows the window (hidden while the client is locked) and the current
    // page; the pending system-message entry leaves the unread list.
    void ShowCurrentMessage();
    // Stores a message as the next page; a pop-up one becomes current and is
    // shown.
    void AddMessage(const std::wstring& from, const std::wstring& subject, const std::wstring& body,
                    const std::wstring& time, bool popup);
    void ShowRecord(const SysMsgPageRecord& record);
    void UpdatePageButtons();
    // Clears the store and gives the window back to the manager.
    void HandBack();

    const CSysMsgStore& Store() const { return m_store; }
    CDlgSysMessageUI* FrontEnd() const { return m_frontEnd.get(); }
    CVisRichEditCtrl* ContentView() const { return m_content; }

    // ---- IMsgWindow ---------------------------------------------------------
    platform::WindowHandle Handle() const override { return GetSafeHwnd(); }
    bool IsVisible() const override;
    bool IsMinimised() const override;
    int ShowState() const override { return GetShowState(); }
    void SetShowState(int state) override { COvikIMDialogBase::SetShowState(state); }
    void SetKey(const std::wstring& key) override { COvikIMDialogBase::SetKey(key); }
    void Show() override { ShowCurrentMessage(); }
    void ShowNextMessage() override { ShowCurrentMessage(); }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The window class the program registers for DLG_SYSMESSAGE.
    static void Register(CManagerDialog& manager);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Gives the window back once the current event is done: the pool deletes
    // the window, which must not happen inside its own handlers.
    void ReturnToPoolLater();

    std::unique_ptr<CDlgSysMessageUI> m_frontEnd;
    CSysMsgStore m_store;
    CVisRichEditCtrl* m_content = nullptr;  // child of the form's host
    QPointer<QWidget> m_previous;           // active when the viewer was made
};
