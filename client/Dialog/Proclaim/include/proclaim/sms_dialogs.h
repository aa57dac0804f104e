// The SMS composer and its result window.
//
// CSendPhoneMsgDlg sends a short text to users of the organisation through
// the IM server: the text goes out in parts of 200 characters, one "sms"
// message per part, with the same receivers and signature. Replies are read
// on the session's parse thread and posted to the composer; the results of
// every part of one send are gathered into one table (a receiver failed in
// any part is failed) and shown in CSendPhoneMsgResult, which is made anew
// for every reply. The composer's reply handlers belong to it: closing or
// deleting it withdraws them, so a late reply reaches nobody.
//
// UI thread.
#pragma once

#include "modules/ui_queue.h"
#include "platform/result_registry.h"
#include "platform/winmsg.h"
#include "proclaim/feature_context.h"
#include "proclaim/receiver_picker.h"
#include "proclaim/sms_logic.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>

class CColorStatic;
class CMailTextButton;
class CVisEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class CSendPhoneMsgResult;

constexpr uint32_t WM_SMS_COMPOSER_CLOSE = 5025;   // 0x13A1 (0, 0), posted by the result window's "关闭"

// What the composer takes from the application.
struct SmsComposerContext {
    UserSetSource userSet = CurrentUserSet;   // null while nobody is signed in
    // A receiver's mobile number as the card cache knows it; empty when it
    // knows none. Empty function: the signed-in user's card cache file.
    std::function<std::wstring(const std::wstring& uid)> mobileOf;
    // Where the recipient picker takes its rows from (the organisation when
    // its structure is in use, else the friend list); none: an empty list.
    std::function<std::unique_ptr<IReceiverDirectory>()> directory;
};

class CSendPhoneMsgDlg : public QDialog, public platform::CWindowBase {
public:
    explicit CSendPhoneMsgDlg(std::wstring receivers, SmsComposerContext context = {}, QWidget* parent = nullptr);
    ~CSendPhoneMsgDlg() override;

    void OnSend();
    void OnChooseReceivers();
    void OnContentChanged();
    // The current result window; null before the first reply.
    CSendPhoneMsgResult* ResultWindow() { return m_result.get(); }

    CMailTextButton* receiversButton = nullptr;
    CVisEdit* receiversEdit = nullptr;
    CVisEdit* signatureEdit = nullptr;
    CColorStatic* countLabel = nullptr;
    QPlainTextEdit* contentEdit = nullptr;
    CMailTextButton* sendButton = nullptr;
    CMailTextButton* closeButton = nullptr;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnReply(int send, const std::vector<SmsResult>& rows);
    void CloseComposer();
    std::wstring MobileOf(const std::wstring& uid) const;

    SmsComposerContext m_context;
    std::unique_ptr<CSendPhoneMsgResult> m_result;
    std::map<int, SmsSendResults> m_sends;   // the latest sends, by number
    int m_lastSend = 0;
    UiQueue m_queue;
    platform::ResultOwner m_handlers;          // dropped first in the destructor
};

// The results of one send: one row per receiver, a green ball for a message
// queued, a red one with the reason for a failure. The columns fit their
// longest entries and the window widens to show them, within its screen.
class CSendPhoneMsgResult : public QDialog {
public:
    // `mobileOf` gives a failed receiver's mobile number (empty: none known);
    // null when no user is signed in.
    CSendPhoneMsgResult(platform::WindowHandle owner, const SmsSendResults& results,
                        const std::function<std::wstring(const std::wstring&)>& mobileOf);

    QTreeWidget* list = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* closeButton = nullptr;

private:
    void FitColumns();

    platform::WindowHandle m_owner;
};

// The two row images, the program's pictures 146 (a green ball, queued)
// and 147 (a red one, failed); null when the picture cannot be read.
QPixmap SmsResultBall(bool ok);
