// The skin front end of the file-transfer pane: binds the form
// "DUIChatFile" to the pane's window, keeps one row of the list
// "LisSendFile" per file (row template "UifChatItem"), keeps the bottom bar
// in the state that fits the rows, and turns clicks into the pane's
// operations or into message 11024 to the pane.
#pragma once

#include "chatfile/file_pane.h"

#include "ui/skin_front_end.h"

#include <QPixmap>

// UI thread.
class CChatFileUI : public CSkinFrontEndT<DUIChatFileNotify>, public chatfile::IChatFileView {
public:
    explicit CChatFileUI(chatfile::CChatFileNotify* owner);
    void SetOwner(chatfile::CChatFileNotify* owner) { m_owner = owner; }

    // ---- The file list (IChatFileView) ----------------------------------------
    void AddSendItem(const std::string& path, int32_t id) override;
    void AddReceiveItem(const std::wstring& name, const std::string& sizeText, int32_t id, bool resume) override;
    void SetItemSpeed(const std::string& text, int32_t id) override;
    void SetItemStatus(const std::string& text, int32_t id) override;
    void SetItemProgress(int percent, int32_t id) override;
    void SetRowReceiving(int32_t id) override;
    void RemoveItem(int32_t id) override;
    void RemoveAll() override;

    // The row of a file id, counting from 0; -1 when there is none.
    int16_t FindRow(int32_t id);
    void SetRowReceivingAt(int index);
    void HideAllRowButtons();
    // A row's element, or null.
    ISkinElement* RowElement(int index, const std::wstring& name);

    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;

    bool HasOutgoingRows() const { return m_hasOutgoing; }
    bool HasIncomingRows() const { return m_hasIncoming; }

protected:
    int InitView() override;

private:
    int AddRow(const std::wstring& name, int32_t id);
    void Show(const wchar_t* name, bool visible);
    void ShowInRow(int index, const wchar_t* name, bool visible);

    chatfile::CChatFileNotify* m_owner;
    bool m_hasOutgoing = false;
    bool m_hasIncoming = false;
    bool m_barArranged = false;
};

// The picture of a file type from the desktop's icon theme (by the MIME type
// of the name), on an opaque white square; null when the theme has none.
QPixmap FileTypePicture(const std::wstring& name, int side = 32);
