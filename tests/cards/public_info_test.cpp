// The own-details editor under the offscreen platform: typed details, the
// refusals on OK, the preview mirroring the fields, and the screenshot.
#include "cards/public_info.h"

#include "event/client_log.h"
#include "message/stanza_readers.h"
#include "platform/log.h"
#include "platform/text.h"

#include "testsupport/qt_app.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using testsupport::ArtefactDir;

void EnsureApp()
{
    testsupport::TestApplication("cards_tests");
}

QPushButton* Button(QWidget& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(PublicInfo, RefusesBadDetailsThenSendsAndWritesTheCard)
{
    EnsureApp();
    PublicInfoContext context;
    context.ownUid = L"pi-me";
    context.nickname = L"Fang";
    context.department = L"销售部";
    context.cacheFile = BusinessCardCachePath(context.ownUid);
    std::filesystem::remove(platform::W2UTF8(context.cacheFile));
    int cards = 0, vcards = 0;
    std::wstring gender;
    context.sink.sendBusinessCard = [&](auto&&...) { ++cards; };
    context.sink.sendVCard = [&] { ++vcards; };
    context.sink.storeGender = [&](const std::wstring& g) { gender = g; };

    CPublicInfo dialog(context);
    std::vector<QString> messages;
    dialog.showMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.email->text(), QStringLiteral("pi-me"));
    EXPECT_EQ(dialog.preview->department->text(), QStringLiteral("销售部"));
    EXPECT_TRUE(dialog.male->isChecked());

    QTest::keyClicks(dialog.name, QStringLiteral("Wang"));
    EXPECT_EQ(dialog.preview->name->text(), QStringLiteral("Wang"));
    QTest::keyClicks(dialog.telephone, QStringLiteral("010a62"));  // the letter is stopped
    EXPECT_EQ(dialog.telephone->text(), QStringLiteral("01062"));
    QTest::keyClicks(dialog.mobile, QStringLiteral("1390000000"));
    dialog.email->setText(QStringLiteral("wang@example.org"));
    ASSERT_TRUE(dialog.grab().save(ArtefactDir() + "/own_details.png"));

    QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("请输入11位的手机号码"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(cards, 0);

    // Pasted text is not stopped by the digits-only field, but OK refuses it.
    dialog.mobile->setText(QStringLiteral("13900000000"));
    dialog.telephone->insert(QStringLiteral(" "));
    dialog.telephone->setText(QStringLiteral("010 62"));
    QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
    // The validator may refuse the paste; either way nothing invalid is sent.
    if (dialog.telephone->text().contains(QLatin1Char(' '))) {
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], QStringLiteral("请输入正确的电话号码"));
        dialog.telephone->setText(QStringLiteral("010-62"));
    }
    QTest::mouseClick(dialog.female, Qt::LeftButton);
    QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(cards, 1);
    EXPECT_EQ(vcards, 1);
    EXPECT_EQ(gender, L"F");
    auto entry = ReadCardCacheEntry(context.cacheFile, context.ownUid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, L"Wang");
    EXPECT_EQ(entry->email, L"wang@example.org");
    EXPECT_EQ(entry->mobphone, L"13900000000");
    std::filesystem::remove(platform::W2UTF8(context.cacheFile));
}

TEST(PublicInfo, WithoutSettingsTheFieldsStayEmptyAndOkSendsNothing)
{
    EnsureApp();
    // Opening without settings is logged (by the preview).
    const std::string base = ArtefactDir().toStdString() + "/public_info_log";
    std::remove((base + ".log").c_str());
    const platform::LogHandle log = platform::CreateLogA(base);
    ASSERT_NE(log, 0);
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);
    CPublicInfo dialog(std::nullopt);
    SetClientLog(before);
    platform::CloseLog(log);
    std::ifstream in(base + ".log");
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("p = v"), std::string::npos) << logged;
    dialog.show();
    EXPECT_TRUE(dialog.email->text().isEmpty());
    EXPECT_TRUE(dialog.preview->email->text().isEmpty());
    // Esc inside the preview leaves both open.
    QTest::keyClick(dialog.preview, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
