// The mail composer "发送邮件": recipients, copies, subject, attachments and
// an HTML body, sent through the mail library (mail_library.h), which it
// loads on the first send and keeps until it is deleted. Modeless and
// top-level; its holder deletes it once IsDestroyed() (Exit, Esc, the close
// box, or OK in the send-result tip). UI thread; the library's status
// callback is carried to the UI thread as a posted message.
//
// Messages it takes (besides the controls'): 5026 recipients and copies,
// 1206 an HTML body, 1205 recipients and a plain-text body, 1209 a face,
// 4985 a colour, 1207 enable again, "WM_LINK_CLICKED" from its links, and
// WM_COMMAND 1203, which runs the letter-paper chooser.
#pragma once

#include "mail/mail_library.h"
#include "mail/mail_toolbar.h"
#include "platform/winmsg.h"
#include "settings/setting_impl.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CExtHtmlEditCtrl;
class CIconButton;
class CMailTextButton;
class CSendMailTip;
class CURLLinkButton;
class CVisEdit;
class QLabel;
class QListWidget;
class QTextEdit;

constexpr uint32_t WM_MAIL_TEXT_BODY = 1205;   // wParam recipients, lParam CR LF text (const wchar_t*)
constexpr uint32_t WM_MAIL_HTML_BODY = 1206;   // wParam HTML (const wchar_t*)
constexpr uint32_t WM_MAIL_SEND_STATUS = 1208; // posted to itself: wParam the library's status
constexpr uint16_t ID_LETTER_PAPER = 1203;     // WM_COMMAND id: open the letter-paper chooser

// The attachments of one mail: in the order they were added, with a total
// that never passes kMaxAttachmentBytes. Sizes are 64-bit.
class AttachmentList {
public:
    struct Entry {
        int id;
        std::string path;
        uint64_t size;
    };
    // The new entry's id, or -1 (nothing added) when the total would pass
    // the limit.
    int Add(const std::string& path, uint64_t size);
    void Remove(int id);
    const std::vector<Entry>& Entries() const { return m_entries; }
    uint64_t Total() const { return m_total; }
    // Where the row of the entry added as number `count` (from 1) goes: the
    // first at 0, every later one right after the first.
    static int RowFor(size_t count) { return count <= 1 ? 0 : 1; }

private:
    std::vector<Entry> m_entries;
    uint64_t m_total = 0;
    int m_nextId = 0;
};

class CSendMailDlg : public QDialog, public platform::CWindowBase {
public:
    CSendMailDlg(const SettingsSession& session, const std::wstring& recipients, QWidget* parent = nullptr);
    ~CSendMailDlg() override;

    void OnSend();
    void AddAttachment();
    // Adds a file as an attachment when it fits; false otherwise.
    bool AddAttachmentFile(const std::string& path);
    void RemoveSelectedAttachments();
    void ToggleCopyRow();
    bool CopyRowShown() const { return m_copyRow; }
    void OpenReceiverPicker(bool copies);
    bool IsDestroyed() const { return m_destroyed; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // The library's callback; `owner` is the composer's window handle.
    static void OnSendStatus(int status, void* owner);

    // Hooks the tests replace: the file chooser (empty: cancelled), message
    // boxes (title, text) and the OK/Cancel question (true: OK), and how the
    // library is loaded.
    std::function<std::string()> chooseFile;
    std::function<void(const QString& title, const QString& text)> showMessage;
    std::function<bool(const QString& title, const QString& text)> askQuestion;
    std::function<std::unique_ptr<CMailLibrary>(const std::string& path, std::string& error)> loadLibrary;

    const AttachmentList& Attachments() const { return m_attachments; }
    CSendMailTip* Tip() const { return m_tip; }
    bool Sending() const { return m_handle >= 0; }

    CMailTextButton* toButton = nullptr;     // 1151
    CVisEdit* toEdit = nullptr;              // 1144
    CMailTextButton* copyButton = nullptr;   // 1153
    CVisEdit* copyEdit = nullptr;            // 1149
    CURLLinkButton* copyLink = nullptr;      // 1148
    QLabel* subjectLabel = nullptr;          // 1152
    CVisEdit* subjectEdit = nullptr;         // 1145
    CURLLinkButton* attachLink = nullptr;    // 1146
    QListWidget* attachmentList = nullptr;   // 1150
    CIconButton* sendButton = nullptr;       // 1147
    CIconButton* exitButton = nullptr;       // 1154
    CIconButton* optionButton = nullptr;     // 1156, hidden
    CURLLinkButton* plainTextLink = nullptr; // 1155, hidden
    QTextEdit* hiddenRichEdit = nullptr;     // 1157, hidden
    CExtHtmlEditCtrl* editor = nullptr;
    MailToolbar toolbar;
    QWidget* content = nullptr;              // everything but the tip: disabled while sending

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override {}

private:
    void Relayout();
    void LayoutAttachmentRows();
    void LoadSignature();
    void OpenColourPopup(int command);
    void OnStatus(int status);
    void ReleaseHandle();
    void Destroy();

    SettingsSession m_session;
    std::wstring m_recipients;
    std::unique_ptr<CMailLibrary> m_library;
    int m_handle = -1;
    bool m_copyRow = false;
    AttachmentList m_attachments;
    int m_listLines = 0;         // text lines of the attachment list; 0 while hidden
    uint32_t m_lastColour = 0;
    bool m_colourForText = true;
    CSendMailTip* m_tip = nullptr;
    bool m_destroyed = false;
};
