#include "conversation/conversation_window.h"

#include "conversation/conversation_views.h"

#include "event/client_log.h"
#include "faces/face_panel.h"
#include "faces/screenshot_view.h"
#include "platform/log.h"
#include "richedit/vis_rich_edit.h"
#include "ui/skin_front_end.h"
#include "utility/user_set.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <memory>

namespace {

// Characters the input box takes before the tools refuse to add more.
constexpr int kInputLimit = 4096;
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

void CConversationWindow::OpenChatDialog()
{
    if (isMinimized())
        showNormal();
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
    picker->setGeometry(x, y - kFacePickerHeight, kFacePickerWidth, kFacePickerHeight);
    picker->show();
}

void CConversationWindow::CloseFacePicker()
{
    if (std::unique_ptr<faces::CFaceSelectDialog>& picker = faces::ChatFacePickerSlot(); picker)
        picker->hide();
    m_facePickerShown = false;
}

void CConversationWindow::InsertFace(int faceId)
{
    if (m_input)
        InsertFaceIntoInput(*m_input, faceId);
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

int CConversationWindow::ScreenWidth() const
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() : 0;
}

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
