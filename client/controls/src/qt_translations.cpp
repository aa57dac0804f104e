#include "controls/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qttext {

bool InstallQtTranslations(const QString& folder)
{
    static QTranslator* installed = nullptr;
    QCoreApplication* application = QCoreApplication::instance();
    if (installed || !application)
        return installed != nullptr;
    const QString path = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // The programs speak Chinese whatever the desktop's locale is, and so
    // do Qt's dialogs inside them. "qt_zh_CN" gathers the base module's texts.
    auto* translator = new QTranslator(application);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), path) &&
        !translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"), path)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace qttext
