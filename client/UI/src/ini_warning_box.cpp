#include "ui/ini_warning_box.h"

#include "common/ini_helper.h"
#include "platform/log.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text, const QString& objectName,
             QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, text, buttons);
    box.setObjectName(objectName);
    box.exec();
}

// The box on the UI thread: at once there unless `later`, posted from other
// threads (and when `later`). False without a QApplication.
bool ShowOnUiThread(QMessageBox::Icon icon, const std::wstring& caption, const std::wstring& text,
                    const char* objectName, bool later = false,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    const QString qCaption = QString::fromStdWString(caption);
    const QString qText = QString::fromStdWString(text);
    const QString name = QString::fromLatin1(objectName);
    if (!later && QThread::currentThread() == app->thread()) {
        ShowBox(icon, qCaption, qText, name, buttons);
        return true;
    }
    // Queued to the application object: dropped unseen when it is gone.
    QMetaObject::invokeMethod(
        app, [icon, qCaption, qText, name, buttons] { ShowBox(icon, qCaption, qText, name, buttons); },
        Qt::QueuedConnection);
    return true;
}

} // namespace

void ShowIniWarning(const std::wstring& caption, const std::wstring& text, IniWarningKind kind)
{
    platform::Write_LogW(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, L"%ls: %ls", caption.c_str(),
                       text.c_str());
    // A reset is told after the load that found it has returned: the box's
    // own event loop never runs inside a half-done sign-in.
    ShowOnUiThread(QMessageBox::Warning, caption, text, kIniWarningBoxName, kind == IniWarningKind::Reset);
}

void ShowClientMessageBox(const std::wstring& text, const std::wstring& title, QMessageBox::Icon icon,
                          QMessageBox::StandardButtons buttons)
{
    platform::Write_LogW(0, platform::LOG_ERROR, platform::LOG_INFO, __FILE__, __LINE__, L"%ls", text.c_str());
    ShowOnUiThread(icon, title.empty() ? std::wstring(L"OvikIM") : title, text, kClientMessageBoxName, false, buttons);
}

CIniWarningBoxes::CIniWarningBoxes()
{
    SetIniWarningHook(&ShowIniWarning);
}

CIniWarningBoxes::~CIniWarningBoxes()
{
    SetIniWarningHook(nullptr);
}
