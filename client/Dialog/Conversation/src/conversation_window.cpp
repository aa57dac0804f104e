#include "conversation/conversation_window.h"
#include "controls/window_placer.h"

#include "conversation/conversation_front_end.h"
#include "conversation/conversation_views.h"

#include "event/client_log.h"
#include "faces/face_panel.h"
#include "faces/screenshot_view.h"
#include "notify/ui_notify.h"
#include "platform/log.h"
#include "richedit/rules.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "ui/return_to_pool.h"
#include "ui/skin_front_end.h"
#include "utility/user_set.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QTextCharFormat>
#include <QTextCursor>

#include <limits>
#include <memory>

namespace {

// Characters the input box takes before the tools refuse to add more.
constexpr int kInputLimit = 4096;
// The input box undoes at most its last 50 edits.
constexpr int kInputUndoLimit = 50;
// The control numbers in the views' names.
constexpr int kHistoryViewId = 1530;
constexpr int kInputBoxId = 1531;
// The face picker's size; it opens with its bottom at the face button.
constexpr int kFacePickerWidth = 394;
constexpr int kFacePickerHeight = 316;
// Longest picture path (UTF-8 bytes) the input box takes.
constexpr int kPicturePathLimit = 200;

// Receives the screenshot viewer's saved pictures for one input box.
class ScreenshotSink : public sigslot::has_slots {
public:
    explicit ScreenshotSink(CVisRichEditCtrl* input) : m_input(input) {}
    void OnSaved(const std::wstring& path)
    {
        if (!m_input)
            return;
        m_input->InsertAnimatedImage(
            richedit::PictureInfo(path, 0, 3, QFileInfo(QString::fromStdWString(path)).fileName().toStdWString()),
            path);
        m_input->setFocus();
    }

private:
    CVisRichEditCtrl* m_input;
};

} // namespace

CConversationWindow::CConversationWindow(int poolType, const wchar_t* backgroundElement, std::wstring caption)
    : COvikIMDialogBase(poolType), m_backgroundElement(backgroundElement), m_caption(std::move(caption))
{
}

CConversationWindow::~CConversationWindow() = default;

int CConversationWindow::RefreshSkin()
{
    CSkinFrontEnd* frontEnd = SkinFrontEnd();
    if (!frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return frontEnd->RefreshBackground(m_backgroundElement) == 0 ? 0 : 1;
}

int CConversationWindow::ReturnToPool()
{
    // May delete this window: nothing after it touches a member.
    GiveBackToPool(GetType());
    return 0;
}

void CConversationWindow::ReturnToPoolLater() { ui::ReturnToPoolLater(this); }

platform::WindowHandle CConversationWindow::OpenFrame(int width, int height)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    const platform::WindowHandle handle = CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return handle;
    }
    resize(width, height);
    return handle;
}

bool CConversationWindow::OpenFrontEnd(CSkinFrontEnd& frontEnd, platform::WindowHandle handle)
{
    if (frontEnd.Init(this, handle))
        return true;
    platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"p = FALSE");
    return false;
}

void CConversationWindow::MakeViews(platform::WindowHandle handle, const QString& namePrefix)
{
    m_view = new CVisRichEditCtrl(this);
    m_view->setObjectName(namePrefix + QStringLiteral("View%1").arg(kHistoryViewId));
    m_view->SetParentWindow(handle);
    m_view->SetReadOnlyMode();
    m_view->SetTextLimit(std::numeric_limits<int>::max());
    // The web and mail addresses in every chat shown here, received or
    // sent, become links a click opens. Only the chats' own words are
    // looked at: the headers and notices around them hold names, times
    // and paths, and carry their own links.
    m_view->SetAutoLinkAddresses(true);
    m_input = new CVisRichEditCtrl(this);
    m_input->setObjectName(namePrefix + QStringLiteral("Input%1").arg(kInputBoxId));
    m_input->SetParentWindow(handle);
    m_input->SetTextLimit(kInputLimit);
    m_input->document()->setUndoRedoEnabled(true);
    m_input->SetUndoLimit(kInputUndoLimit);
    m_input->installEventFilter(this);
    m_view->installEventFilter(this);
    if (CUserSet* settings = UserSettings())
        SetInputFormat(richedit::ToTextCharFormat(UserFont(*settings)));
}

void CConversationWindow::SetInputFormat(const QTextCharFormat& format)
{
    // The box's defaults keep the format once the box is emptied after a send.
    m_input->document()->setDefaultFont(format.font());
    QPalette palette = m_input->palette();
    palette.setColor(QPalette::Text, format.foreground().color());
    m_input->setPalette(palette);
    // A message is sent in one format: the text already typed shows in it too.
    QTextCursor all(m_input->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    m_input->setCurrentCharFormat(format);
}

richedit::CharFormatRecord CConversationWindow::InputFormat() const
{
    QTextCharFormat format;
    format.setFont(m_input->document()->defaultFont());
    format.setForeground(m_input->palette().color(QPalette::Text));
    format.merge(m_input->currentCharFormat());
    return richedit::FromTextCharFormat(format);
}

void CConversationWindow::PlaceViews(const QString& namePrefix, bool showHosts)
{
    CConversationFrontEnd* frontEnd = SkinFrontEnd();
    if (ISkinElement* host = frontEnd->GetHndInterface()) {
        host->Attach(m_view);
        if (showHosts)
            host->SetVisible(true);
    }
    if (ISkinElement* host = frontEnd->GetHndNormalChat()) {
        host->Attach(m_input);
        if (showHosts)
            host->SetVisible(true);
    }
    m_view->show();
    m_input->show();

    if (CUserSet* settings = UserSettings())
        CVisRichEditCtrl::SetSendKeyFlag(settings->bCtrlEnter ? 1 : 0);

    m_strip = MakeNoticeStrip(this, namePrefix + QStringLiteral("NoticeStrip"));
    if (ISkinElement* host = frontEnd->GetHndChatSign())
        host->Attach(m_strip);
    m_strip->show();
}

void CConversationWindow::DetachViews()
{
    CConversationFrontEnd* frontEnd = SkinFrontEnd();
    if (!frontEnd)
        return;
    if (ISkinElement* host = frontEnd->GetHndInterface())
        host->Detach(m_view);
    if (ISkinElement* host = frontEnd->GetHndNormalChat())
        host->Detach(m_input);
}

void CConversationWindow::ToggleMaximised()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void CConversationWindow::OpenChatDialog()
{
    if (isMinimized())
        showNormal();
    // Placed again at its final size, which may have changed since it was
    // handed out.
    if (!isVisible())
        windowplace::PlaceWhereItIs(*this);
    show();
    raise();
    activateWindow();
    if (m_input)
        m_input->setFocus();
}

bool CConversationWindow::InputHasRoom() const
{
    return m_input && kInputLimit - m_input->toPlainText().size() > 0;
}

void CConversationWindow::OnFacePoint(int x, int y)
{
    if (x == -1 && y == -1) {
        CloseFacePicker();
        return;
    }
    if (!InputHasRoom()) {
        Notice(L"输入数据超长，不能插入表情");
        return;
    }
    std::unique_ptr<faces::CFaceSelectDialog>& picker = faces::ChatFacePickerSlot();
    if (!picker)
        picker = std::make_unique<faces::CFaceSelectDialog>();
    if (m_facePickerShown) {
        CloseFacePicker();
        return;
    }
    m_facePickerShown = true;
    picker->SetNotifyWindow(GetSafeHwnd());
    // The picker, shared by the windows, belongs to this one while it shows:
    // it stands above the others with this window when this window does.
    windowplace::SetOwner(*picker, window());
    picker->setGeometry(x, y - kFacePickerHeight, kFacePickerWidth, kFacePickerHeight);
    picker->show();
}

void CConversationWindow::CloseFacePicker()
{
    if (std::unique_ptr<faces::CFaceSelectDialog>& picker = faces::ChatFacePickerSlot(); picker)
        picker->hide();
    m_facePickerShown = false;
}

void CConversationWindow::OnFaceButtonMessage(intptr_t lParam)
{
    std::unique_ptr<NotifyPoint> point(reinterpret_cast<NotifyPoint*>(lParam));
    if (point)
        OnFacePoint(point->x, point->y);
}

void CConversationWindow::OnFacePickerLostFocus()
{
    CConversationFrontEnd* frontEnd = SkinFrontEnd();
    ISkinElement* button = frontEnd ? frontEnd->GetFaceButton() : nullptr;
    QWidget* form = frontEnd && frontEnd->GetForm() ? frontEnd->GetForm()->GetWidget() : nullptr;
    if (button && form) {
        ISkinRect* rect = button->GetRect();
        const QRect area(form->mapToGlobal(QPoint(rect->GetLeft(), rect->GetTop())),
                         QSize(rect->GetWidth(), rect->GetHeight()));
        if (area.contains(QCursor::pos()))
            return;
    }
    CloseFacePicker();
}

void CConversationWindow::InsertFace(int faceId)
{
    if (!m_input)
        return;
    InsertFaceIntoInput(*m_input, faceId);
    // The input box takes the focus back: the picker, which closes when it
    // loses the focus, goes at once, and what the user types next lands in
    // the input box.
    CloseFacePicker();
    activateWindow();
    m_input->setFocus();
}

int CConversationWindow::InsertPicture()
{
    if (!InputHasRoom()) {
        Notice(L"输入数据超长，不能插入图片");
        return 1;
    }
    const QString chosen = ChoosePicture();
    if (!chosen.isEmpty()) {
        if (chosen.toUtf8().size() > kPicturePathLimit) {
            Notice(L" 文件名超长！");
            return 1;
        }
        const std::wstring path = chosen.toStdWString();
        m_input->InsertAnimatedImage(richedit::PictureInfo(path, 0, 3, QFileInfo(chosen).fileName().toStdWString()),
                                     path);
        m_input->setFocus();
    }
    m_input->moveCursor(QTextCursor::End);
    return 0;
}

int CConversationWindow::InsertScreenshot()
{
    if (!InputHasRoom()) {
        Notice(L"输入数据超长，不能插入截图");
        return 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage frozen = screen ? screen->grabWindow(0).toImage() : QImage();
    ScreenshotSink sink(m_input);
    faces::CScreenShotViewDlg viewer(frozen);
    viewer.saved.connect(&sink, &ScreenshotSink::OnSaved);
    viewer.exec();
    return 0;
}

QRect CConversationWindow::AvailableGeometry() const
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

int CConversationWindow::ScreenWidth() const { return AvailableGeometry().width(); }

void CConversationWindow::TakeChosenFont(CUserSet& settings, const richedit::CharFormatRecord& font)
{
    StoreChosenFont(settings, font);
    SetInputFormat(richedit::ToTextCharFormat(UserFont(settings)));
}

// The window's own keys (Alt with the hk_sendmsg and hk_closechatdlg keys)
// are taken in this event filter, before the focused widget, where Windows
// looks at them before a message is dispatched.
bool CConversationWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::AltModifier) {
            CUserSet* settings = UserSettings();
            if (!settings) {
                OVIK_LOG_PV(ClientLog());
            } else if (key->key() == settings->hkSendMsg) {
                SendFromHotKey();
                return true;
            } else if (key->key() == settings->hkCloseChatDlg) {
                CloseRequested();
                return true;
            }
        }
    } else if (event->type() == QEvent::FocusIn && watched == m_input) {
        OnInputFocused();
    }
    return QWidget::eventFilter(watched, event);
}

void CConversationWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    CloseRequested();
}

void CConversationWindow::CascadeWhenShown(const QShowEvent& event)
{
    if (event.spontaneous())
        return;
    windowplace::PlaceCascaded(*this, QRect(pos(), size().grownBy(windowplace::FrameAllowance(*this))), GetType(),
                               kCascadeStep);
}
