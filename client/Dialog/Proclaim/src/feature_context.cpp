#include "proclaim/feature_context.h"

#include "event/client_log.h"
#include "msgflow/context.h"
#include "platform/log.h"

#include <QMessageBox>

namespace {

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

} // namespace

const CUserSet* CurrentUserSet()
{
    return MsgFlowContext().GetUserSet();
}

void SetFeatureMessageBoxHook(MessageBoxHook hook)
{
    Hook() = std::move(hook);
}

BoxAnswer ShowFeatureMessage(QWidget* parent, const QString& caption, const QString& text, BoxButtons buttons)
{
    if (Hook())
        return Hook()(parent, caption, text, buttons);
    if (buttons == BoxButtons::Ok) {
        QMessageBox::information(parent, caption, text);
        return BoxAnswer::Ok;
    }
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
               ? BoxAnswer::Yes
               : BoxAnswer::No;
}

void FeatureLog(const char* source, const std::wstring& text)
{
    platform::Write_LogW(ClientLog(), 1, 1, source, 0, L"%ls", text.c_str());
}
