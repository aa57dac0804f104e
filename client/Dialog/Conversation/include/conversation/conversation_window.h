// The base both conversation windows (one-to-one and group) stand on: a
// pooled, skinned window that is a message window of the message flow, with
// its frame, the conversation view, the input box and the notice strip in
// the skin's hosts, giving itself back to its pool, the input box's tools
// (the face picker, pictures, screenshots, the font), the hot keys of the
// input box, bringing the window forward, and the close box turned into the
// window's own close request. Each window says how it sends, closes and
// tells the user, and what its skin's background element is.
#pragma once

#include "dialog/dialog_pool.h"
#include "msgflow/context.h"
#include "platform/winmsg.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class CConversationFrontEnd;
class CMultilineEdit;
class CSkinFrontEnd;
class CUserSet;
class CVisRichEditCtrl;
class QShowEvent;
class QTextCharFormat;
namespace richedit {
struct CharFormatRecord;
}

// How far right and down each conversation window of a kind stands from
// the one opened before it.
inline constexpr int kCascadeStep = 20;

// UI thread.
class CConversationWindow : public QWidget,
                            public platform::CWindowBase,
                            public COvikIMDialogBase,
                            public IMsgWindow {
public:
    ~CConversationWindow() override;

    // Re-applies the skin background on the window's background element.
    int RefreshSkin() override;
    // A new window takes the current skin background.
    int OnCreated() override { return RefreshSkin(); }
    // Back to the pool of the window's type (which may delete it).
    int ReturnToPool() override;
    // Restored, raised, activated, the input box focused.
    void OpenChatDialog() override;

    // IMsgWindow
    platform::WindowHandle Handle() const override { return GetSafeHwnd(); }
    bool IsVisible() const override { return isVisible(); }
    bool IsMinimised() const override { return isMinimized(); }
    void SetKey(const std::wstring& key) override { COvikIMDialogBase::SetKey(key); }

    CVisRichEditCtrl* InputBox() const { return m_input; }
    CVisRichEditCtrl* HistoryView() const { return m_view; }
    CMultilineEdit* NoticeStrip() const { return m_strip; }
    bool FacePickerShown() const { return m_facePickerShown; }
    // The input box's format: its default for an empty box, and the text
    // it holds and what is typed next take it too.
    void SetInputFormat(const QTextCharFormat& format);
    // The format the input box writes with now.
    richedit::CharFormatRecord InputFormat() const;

protected:
    // `backgroundElement` takes the skin background; `caption` is the
    // caption of the window's notices.
    CConversationWindow(int poolType, const wchar_t* backgroundElement, std::wstring caption);

    // What differs between the windows.
    virtual CConversationFrontEnd* SkinFrontEnd() const = 0;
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

    // ---- Making and giving back the window ----
    // Frameless, shown without taking the activation, with its native
    // handle, `width` by `height`; null (logged) without a handle.
    platform::WindowHandle OpenFrame(int width, int height);
    // From the window's show event: a window the program shows (not one the
    // window system gives back) is placed a cascade step right of and below
    // the window of its kind shown last and still open, else where it was
    // put, kept on the screen and clear of the main window, so that windows
    // of a kind opened one after the other, new or handed on from the pool,
    // do not stand exactly on top of each other (windowplace::PlaceCascaded).
    void CascadeWhenShown(const QShowEvent& event);
    // Opens the front end's form on the window: false (logged) when it
    // could not be opened.
    bool OpenFrontEnd(CSkinFrontEnd& frontEnd, platform::WindowHandle handle);
    // The same for the window's own front end, made first when there is
    // none yet; one whose form could not be opened is dropped.
    template <class TFrontEnd>
    bool OpenFrontEnd(std::unique_ptr<TFrontEnd>& frontEnd, platform::WindowHandle handle)
    {
        if (!frontEnd)
            frontEnd = std::make_unique<TFrontEnd>();
        if (OpenFrontEnd(*frontEnd, handle))
            return true;
        frontEnd.reset();
        return false;
    }
    // The conversation view (read-only, unlimited) and the input box (4096
    // characters, with undo), named "<prefix>View1530" and
    // "<prefix>Input1531"; the window filters both boxes' events.
    void MakeViews(platform::WindowHandle handle, const QString& namePrefix);
    // The view and the input box into their hosts ("HndInterface",
    // "HndNormalChat"; shown first when `showHosts`), the send key from the
    // settings, and the notice strip "<prefix>NoticeStrip" into
    // "HndChatSign".
    void PlaceViews(const QString& namePrefix, bool showHosts);
    // The view and the input box out of their hosts.
    void DetachViews();
    // Gives the window back to its pool once the current event is done.
    void ReturnToPoolLater();

    // ---- The frame ----
    void ToggleMaximised();
    // The available area of the screen the window is on (the primary one
    // without).
    QRect AvailableGeometry() const;
    // The width of that area.
    int ScreenWidth() const;

    // The input box holds fewer than its limit of characters.
    bool InputHasRoom() const;
    // The face button at (x, y) (screen): opens the shared face picker above
    // it, or closes it when shown; (-1, -1) closes it.
    void OnFacePoint(int x, int y);
    void CloseFacePicker();
    // The face button's message: lParam a NotifyPoint the window frees.
    void OnFaceButtonMessage(intptr_t lParam);
    // The face picker lost the focus: it closes, unless the pointer is on
    // the face button, whose own click toggles it.
    void OnFacePickerLostFocus();
    // Face `faceId` of the picker into the input box.
    void InsertFace(int faceId);
    // A chosen picture into the input box: 1 when the box is full or the
    // path too long (said in a notice), else 0.
    int InsertPicture();
    // A screenshot taken with the screenshot viewer into the input box: 1
    // when the box is full, else 0.
    int InsertScreenshot();
    // Makes the font chosen in the font dialog the user's chat font and the
    // input box's, for what it holds and what is typed next.
    void TakeChosenFont(CUserSet& settings, const richedit::CharFormatRecord& font);

    // Alt with the user's send or close key.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close box asks the window to close (it may refuse).
    void closeEvent(QCloseEvent* event) override;

    const std::wstring& Caption() const { return m_caption; }

    CVisRichEditCtrl* m_view = nullptr;   // children of the window
    CVisRichEditCtrl* m_input = nullptr;
    CMultilineEdit* m_strip = nullptr;
    bool m_facePickerShown = false;

private:
    const wchar_t* m_backgroundElement;
    std::wstring m_caption;
};
