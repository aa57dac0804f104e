// The face pickers. CFacePanel is the owner-drawn grid a face is picked
// from: the chat variant holds the 50 built-in faces (ids 9001-9050) and up to
// 36 custom faces (ids 50 + c) with a preview of the hovered face, played by
// the animated picture control CPictureEx; the mail variant holds 60 mail
// faces (ids 0-59). A click sends message 1209 (0, id) to the notify window. CFaceSelectDialog is the chat windows' picker,
// CMailFace the mail composer's.
#pragma once

#include "faces/face_geometry.h"

#include "controls/link_controls.h"
#include "platform/winmsg.h"

#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class CPictureEx;

namespace faces {

inline constexpr uint32_t WM_FACE_CHOSEN = 1209;         // (0, face id)
inline constexpr uint32_t WM_FACE_PICKER_CLOSED = 3146;  // (0, 0): the picker lost the focus

// The caption of built-in face n (1-50), shown as its tooltip.
QString BuiltInFaceCaption(int n);
// "<program folder>face/<n>.gif".
QString BuiltInFacePath(int n);
// The face sheets compiled into the program: 9000 the chat sheet, 10000 the
// mail sheet; a null image for any other id.
QImage LoadFaceSheet(int id);

class CFacePanel : public QWidget {
public:
    struct FaceItem {
        IntRect rect;
        QString path;
        int id = 0;
        bool hot = false;
    };

    explicit CFacePanel(QWidget* parent = nullptr);
    ~CFacePanel() override;

    void InitChatFaces();
    void InitMailFaces(int horizontalGap, int verticalGap);
    void FreeItems();
    // Chat variant: reads the custom faces from "face.xml" again.
    void ReloadCustomFaces();

    void SetNotifyWindow(platform::WindowHandle window) { m_notify = window; }
    void SetSheet(const QImage& sheet) { m_sheet = sheet; }
    void SetCaptions(bool on) { m_captions = on; }

    const std::vector<FaceItem>& Items() const { return m_items; }
    QString ItemPath(int position) const;
    int CustomCount() const { return m_customCount; }
    int HoverPosition() const { return m_hover; }
    CPictureEx* Preview() const { return m_preview; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // The caption is shown by the panel's own delay, not the style's.
    bool event(QEvent* event) override;

private:
    void LoadCustomFaces();
    void ShowCaption();
    void ClearHot();
    // Hides the preview and stops its animation: the pointer left the faces.
    void HidePreview();
    void CheckPointer();

    std::vector<FaceItem> m_items;
    platform::WindowHandle m_notify = 0;
    QImage m_sheet;
    QImage m_customStrip;
    int m_customCount = 0;
    int m_hover = -1;
    bool m_chat = false;
    bool m_captions = true;
    CPictureEx* m_preview = nullptr;
    QTimer m_hoverTimer;
    // A caption shows 500 ms after its face is reached, 100 ms when another
    // caption was showing.
    QTimer m_captionTimer;
};

// The picker's link: closes the picker and opens the face manager.
class CExtURLLinkButton : public CURLLinkButton {
public:
    explicit CExtURLLinkButton(QWidget* parent = nullptr);
};

class CFaceSelectDialog : public QDialog {
public:
    explicit CFaceSelectDialog(QWidget* parent = nullptr);
    ~CFaceSelectDialog() override;

    // The window that gets 1209 and 3146.
    void SetNotifyWindow(platform::WindowHandle window);
    CFacePanel* Panel() const { return m_panel; }
    CExtURLLinkButton* Link() const { return m_link; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Every opening after the first reads the custom faces again.
    void showEvent(QShowEvent* event) override;

private:
    CFacePanel* m_panel = nullptr;
    CExtURLLinkButton* m_link = nullptr;
    platform::WindowHandle m_notify = 0;
    bool m_shownBefore = false;
};

// The mail composer's picker; it deletes itself when it closes or loses the focus.
class CMailFace : public QDialog {
public:
    explicit CMailFace(QWidget* parent = nullptr);
    void SetNotifyWindow(platform::WindowHandle window) { m_panel->SetNotifyWindow(window); }
    CFacePanel* Panel() const { return m_panel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CFacePanel* m_panel = nullptr;
};

// The pickers of the one-to-one and the group-chat windows, one each.
std::unique_ptr<CFaceSelectDialog>& ChatFacePickerSlot();
std::unique_ptr<CFaceSelectDialog>& GroupFacePickerSlot();

} // namespace faces
