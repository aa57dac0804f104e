#include "controls/qt_translations.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qttext {

namespace {

// The file list's columns as Qt's file model has them: name, size, type,
// date. The model reads a folder's type from a catalogue the system's
// translations lack, and sizes and dates from the desktop's locale.
class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const QModelIndex source = mapToSource(index);
        if (role != Qt::DisplayRole || !files || !source.isValid())
            return QIdentityProxyModel::data(index, role);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        switch (index.column()) {
        case 1:
            if (!files->isDir(source) && files->size(source) < 1024)
                return QStringLiteral("%1 字节").arg(files->size(source));
            break;
        case 2:
            if (files->isDir(source))
                return QStringLiteral("文件夹");
            break;
        case 3:
            return chinese.toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }

    // The heads as the desktop's file lists name them in Chinese; Qt's
    // catalogue calls the size column "体积" (volume).
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char16_t* const kHeads[] = {u"名称", u"大小", u"类型", u"修改日期"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
            return QString::fromUtf16(kHeads[section]);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

} // namespace

void UseChineseFileColumns(QFileDialog& dialog) { dialog.setProxyModel(new ChineseFileColumns(&dialog)); }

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
    QLocale::setDefault(chinese);
    return true;
}

} // namespace qttext
