#include "ui/ini_warning_box.h"

#include "common/ini_helper.h"
#include "platform/log.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

void ShowBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok);
    box.setObjectName(QString::fromLatin1(kIniWarningBoxName));
    box.exec();
}

} // namespace

void ShowIniWarning(const std::wstring& caption, const std::wstring& text)
{
    corvan::Write_LogW(0, corvan::LOG_ERROR, corvan::LOG_FAIL, __FILE__, __LINE__, L"%ls: %ls", caption.c_str(),
                       text.c_str());
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    const QString qCaption = QString::fromStdWString(caption);
    const QString qText = QString::fromStdWString(text);
    if (QThread::currentThread() == app->thread()) {
        ShowBox(qCaption, qText);
        return;
    }
    // Queued to the application object: dropped unseen when it is gone.
    QMetaObject::invokeMethod(app, [qCaption, qText] { ShowBox(qCaption, qText); }, Qt::QueuedConnection);
}

CIniWarningBoxes::CIniWarningBoxes()
{
    SetIniWarningHook(&ShowIniWarning);
}

CIniWarningBoxes::~CIniWarningBoxes()
{
    SetIniWarningHook(nullptr);
}
