#include "proclaim/feature_context.h"

#include "controls/window_placer.h"
#include "event/client_log.h"
#include "msgflow/context.h"
#include "platform/log.h"

#include <QFontMetricsF>
#include <QMessageBox>

#include <algorithm>

namespace {

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

// A message box placed by the program's rule when it shows: over its owner,
// moved beside the main window when it would otherwise lie under it (the
// owner is often a pane of the main window, which may stay on top). Placed
// once its size is final and before it is mapped.
class PlacedMessageBox : public QMessageBox {
public:
    PlacedMessageBox(QWidget* owner, Icon icon, const QString& caption, const QString& text, StandardButtons buttons)
        : QMessageBox(icon, caption, text, buttons, owner)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        windowplace::PlaceOver(*this, parentWidget());
    }
};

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
        PlacedMessageBox box(parent, QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
        box.exec();
        return BoxAnswer::Ok;
    }
    PlacedMessageBox box(parent, QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

FeatureDialogUnits::FeatureDialogUnits(const QFont& font)
{
    const QFontMetricsF metrics(font);
    m_x = std::max(1.5, metrics.horizontalAdvance(QStringLiteral("0123456789")) / 10.0 / 4.0);
    m_y = std::max(1.625, metrics.height() / 8.0);
}

QRect FeatureDialogUnits::operator()(int x, int y, int w, int h) const
{
    return QRect(qRound(x * m_x), qRound(y * m_y), qRound(w * m_x), qRound(h * m_y));
}

void FeatureLog(const char* source, const std::wstring& text)
{
    platform::Write_LogW(ClientLog(), 1, 1, source, 0, L"%ls", text.c_str());
}
