// Small pieces of the control library: the formatted one-line box of the
// chat windows, the drop target that hands drag events to a message window,
// the clickable address box and the rich tooltip of hints.
#pragma once

#include "platform/winmsg.h"

#include <QObject>
#include <QPoint>
#include <QTextEdit>

#include <QColor>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QMimeData;

// The status and signature boxes: text in the client's standard face with
// fixed paragraph spacing; never a text cursor, always the arrow. UI thread.
class CMultilineEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit CMultilineEdit(QWidget* parent = nullptr);
    // Replaces the content: "微软雅黑" 9 points, 3 points before the
    // paragraph, lines at least 12.5 points apart; shown from the top.
    void SetFormattedText(const std::wstring& text);
};

namespace nsCtrlWnd {

// Drag messages to the target window; wParam a CDropDragInfo* valid during
// the send (null for a leave).
constexpr uint32_t kMsgDrop = 3159;
constexpr uint32_t kMsgDragOver = 3160;
constexpr uint32_t kMsgDragEnter = 3162;
constexpr uint32_t kMsgDragLeave = 3163;

// Drop effects and key-state bits of the messages.
enum : uint32_t { DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4 };
enum : uint32_t { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10, MK_ALT = 0x20 };

// One drag event, built in the drop target's frame.
struct CDropDragInfo {
    const QMimeData* data = nullptr;
    uint32_t keyState = 0;   // 0 for a drop
    QPoint point;            // in the widget's coordinates
    uint32_t dropEffect = 0; // 0 for enter and over
};

// Hands every drag event on a widget to a message window. A widget without
// a window (0) keeps the standard behaviour. UI thread only.
// Qt's drag and drop events stand for an OLE drop target; the drag keeps its
// mime data rather than a data object.
class COleDropDragEx : public QObject {
    Q_OBJECT

public:
    explicit COleDropDragEx(QObject* parent = nullptr) : QObject(parent) {}
    // Accepts drops on `widget` and sends their events to `window`.
    void Register(QWidget* widget, platform::WindowHandle window);

    // The four events; each returns the window's answer (0 without one).
    intptr_t OnDragEnter(const QMimeData* data, uint32_t keyState, QPoint point);
    intptr_t OnDragOver(const QMimeData* data, uint32_t keyState, QPoint point);
    intptr_t OnDrop(const QMimeData* data, QPoint point, uint32_t dropEffect);
    void OnDragLeave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget = nullptr;
    platform::WindowHandle m_window = 0;
};

} // namespace nsCtrlWnd

// A link-like text that opens its address in the browser on a left press;
// always the hand cursor. Only web and mail addresses are opened. UI thread.
class CExtRichEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit CExtRichEdit(QWidget* parent = nullptr);
    void SetAddress(std::wstring address) { m_address = std::move(address); }
    const std::wstring& Address() const { return m_address; }
    // Opens an address (default platform::OpenUrl).
    void SetUrlOpener(std::function<bool(const std::string&)> open) { m_openUrl = std::move(open); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::wstring m_address;
    std::function<bool(const std::string&)> m_openUrl;
};

// How a hint looks: a vertical gradient from white through a pale blue to a
// light blue, grey text, at most 500 pixels wide. Every hint has its own
// text, so there is no kit's default body ("must not be empty") to start from.
struct HintTooltipStyle {
    QColor top{255, 255, 255};
    QColor middle{242, 246, 251};
    QColor bottom{202, 218, 239};
    QColor text{76, 76, 76};
    QColor border{118, 118, 118};
    int maxWidth = 500;
    int padding = 6;
};

// A window's tooltip object for hints: the controls registered with it show
// their hint text (plain text, line breaks kept) in its own gradient window
// when the pointer rests on them, and hide it when the pointer leaves, a
// button is pressed or a key is typed. The window that owns the object
// outlives the controls' hints; a control that goes is forgotten. UI thread.
class CHintTooltip : public QObject {
public:
    explicit CHintTooltip(QObject* parent = nullptr, const HintTooltipStyle& style = HintTooltipStyle());
    ~CHintTooltip() override;

    // Registers (or re-registers) a control with its hint.
    void AddTool(QWidget* control, const std::wstring& hint);
    // The hint of a registered control, empty for others.
    QString HintOf(const QWidget* control) const;
    // Shows the control's hint with its top-left corner near a screen point.
    void ShowHint(QWidget* control, const QPoint& globalPos);
    void HideHint();
    // The hint window (null until a hint first shows) and the control whose
    // hint it shows.
    QWidget* HintWindow() const;
    QWidget* ShownFor() const { return m_shownFor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Window;
    const HintTooltipStyle m_style;
    std::vector<std::pair<QWidget*, QString>> m_tools;
    std::unique_ptr<Window> m_window;
    QWidget* m_shownFor = nullptr;
};

// Registers a control with a window's tooltip object and its one-paragraph
// hint text (the login fields' hints). Null control or tooltip: nothing.
void AddControlTooltip(QWidget* control, CHintTooltip* tooltip, const std::wstring& hint);

// True for http, https and mailto addresses with a host (or mailbox).
bool IsWebOrMailAddress(const QString& address);
