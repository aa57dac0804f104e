// The base both conversation windows (one-to-one and group) stand on: a
// pooled, skinned window that is a message window of the message flow, with
// the input box's tools (the face picker, pictures, screenshots), the hot
// keys of the input box, bringing the window forward, and the close box
// turned into the window's own close request. Each window says how it sends,
// closes and tells the user, and what its skin's background element is.
#pragma once

#include "dialog/dialog_pool.h"
#include "msgflow/context.h"
#include "platform/winmsg.h"

#include <QWidget>

#include <string>

class CSkinFrontEnd;
class CUserSet;
class CVisRichEditCtrl;

// UI thread.
class CConversationWindow : public QWidget,
                            public platform::CWindowBase,
                            public COvikIMDialogBase,
                            public IMsgWindow {
public:
    ~CConversationWindow() override;

    // Re-applies the skin background on the window's background element.
    int RefreshSkin() override;
    // Restored, raised, activated, the input box focused.
    void OpenChatDialog() override;

    CVisRichEditCtrl* InputBox() const { return m_input; }
    bool FacePickerShown() const { return m_facePickerShown; }

protected:
    // `backgroundElement` takes the skin background; `caption` is the
    // caption of the window's notices.
    CConversationWindow(int poolType, const wchar_t* backgroundElement, std::wstring caption);

    // What differs between the windows.
    virtual CSkinFrontEnd* SkinFrontEnd() const = 0;
    virtual void SendFromHotKey() = 0;
    virtual void CloseRequested() = 0;
    // The user's settings (hot keys); null before sign-in.
    virtual CUserSet* UserSettings() = 0;
    // A message box with the window's caption.
    virtual void Notice(const std::wstring& text) = 0;
    // A picture file to insert; empty when cancelled.
    virtual QString ChoosePicture() = 0;
    // The input box took the focus.
    virtual void OnInputFocused() {}

    // The input box holds fewer than its limit of characters.
    bool InputHasRoom() const;
    // The face button at (x, y) (screen): opens the shared face picker above
    // it, or closes it when shown; (-1, -1) closes it.
    void OnFacePoint(int x, int y);
    void CloseFacePicker();
    // Face `faceId` of the picker into the input box.
    void InsertFace(int faceId);
    // A chosen picture into the input box: 1 when the box is full or the
    // path too long (said in a notice), else 0.
    int InsertPicture();
    // A screenshot taken with the screenshot viewer into the input box: 1
    // when the box is full, else 0.
    int InsertScreenshot();
    // The width of the screen the window is on (the primary one without).
    int ScreenWidth() const;

    // Alt with the user's send or close key.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close box asks the window to close (it may refuse).
    void closeEvent(QCloseEvent* event) override;

    const std::wstring& Caption() const { return m_caption; }

    CVisRichEditCtrl* m_input = nullptr;
    bool m_facePickerShown = false;

private:
    const wchar_t* m_backgroundElement;
    std::wstring m_caption;
};
