// The file-transfer pane as the chat window hosts it: a child widget in the
// window's right-hand area that carries the pane's skin form and owns the
// transfer pane. Notices go to the chat window as its messages 3149 and 3150
// (sent), the end of the pane as 3157 (posted); settings, the session's
// send and the file choosers come from the client.
#pragma once

#include "chatfile/chat_file_ui.h"
#include "chatfile/file_pane.h"

#include "platform/winmsg.h"

#include <QWidget>

#include <memory>
#include <string>

// UI thread.
class CChatFilePane : public QWidget, public chatfile::IChatFileHost {
public:
    // `chatWindow` is the chat window's handle; notices and the close go there.
    CChatFilePane(QWidget* parent, platform::WindowHandle chatWindow, const std::wstring& peer);
    ~CChatFilePane() override;

    // Opens the skin form; false when the form cannot be opened.
    bool Init();
    chatfile::CDlgChatFile& Pane() { return *m_pane; }
    CChatFileUI& FrontEnd() { return *m_frontEnd; }

    // ---- IChatFileHost ---------------------------------------------------------
    int SendPacket(const std::wstring& stanza) override;
    void ShowNotice(int pictureId, const std::wstring& text) override;
    void ShowStatusNotice(int code, const std::wstring& text) override;
    void MessageBox(const std::wstring& text) override;
    bool CheckFileServer() override;
    void OnFileReceived(const std::string& path, const std::wstring& notice) override;
    void OnFileSent(const std::wstring& notice) override;
    void ClosePane() override;
    bool SignedIn() override;
    std::optional<int32_t> TransferLimitPermission() override;
    std::string ReceivedFilesFolder() override;
    std::string ReceiveTargetsFile() override;
    std::wstring FileServerHost() override;
    int32_t FileServerPort() override;
    std::string LocalAddress() override;
    std::string ChooseSavePath(const std::string& proposedPath) override;
    std::string ChooseFolder() override;

private:
    platform::WindowHandle m_chatWindow;
    std::unique_ptr<CChatFileUI> m_frontEnd;
    std::unique_ptr<chatfile::CDlgChatFile> m_pane;
};

// The client's transfer settings as the pane reads them: by default from the
// server settings, the login record and the host's addresses.
struct ChatFileSettings {
    std::wstring serverHost;
    int32_t serverPort = 0;
    std::string receivedFolder;
    std::string localAddress;
};
// Installs fixed settings (tests); null restores the client's.
void SetChatFileSettings(const ChatFileSettings* settings);

// The folder received files go to, ending in '/' (empty when none is set).
std::string ChatReceivedFilesFolder();
// No file-transfer server is set.
bool FileServerMissing();

// The notice that no file-transfer server is set, with the settings link,
// in the chat window's conversation view.
void ShowFileServerMissingNotice(platform::WindowHandle chatWindow);

// The link value shared by the links of one received file.
int NextFileLinkId();
