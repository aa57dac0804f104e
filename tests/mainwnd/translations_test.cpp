// Qt's own dialogs speak the program's language once the translations are in.
#include "mainwnd_fixture.h"

#include "controls/qt_translations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

TEST(QtTranslations, QtsOwnTextsAreChinese)
{
    mwtest::App();
    QTemporaryDir empty;
    EXPECT_FALSE(qttext::InstallQtTranslations(empty.path())) << "a folder without translations";
    EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
              QStringLiteral("Cancel"));

    ASSERT_TRUE(qttext::InstallQtTranslations());
    EXPECT_TRUE(qttext::InstallQtTranslations()) << "installed once";
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
    // The file chooser's own labels.
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(chooser.labelText(QFileDialog::Reject), QStringLiteral("取消"));
}

} // namespace
