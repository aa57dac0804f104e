#include "ledra_app.h"

#include "controls/qt_translations.h"

#include <QApplication>
#include <QWidget>

namespace ledra {

AppSetup::AppSetup()
{
    qttext::InstallQtTranslations();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::instance()->installEventFilter(&m_placer);
}

AppSetup::~AppSetup()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(&m_placer);
}

void ShowMainWindow(QWidget& window)
{
    // Not a dialog: placed when shown only when asked.
    windowplace::PlaceWhenShown(window);
    window.show();
}

} // namespace ledra
