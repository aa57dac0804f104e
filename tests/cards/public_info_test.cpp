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

// Stored numbers longer than the fields' limits (telephone 13, extension 8,
// mobile 11) are shown and saved whole; the limits hold only what is typed.
TEST(PublicInfo, LongerStoredNumbersAreKeptWholeAndOnlyTypingIsLimited)
{
    EnsureApp();
    PublicInfoContext context;
    context.ownUid = L"pi-long";
    context.department = L"研发部";
    context.cacheFile = BusinessCardCachePath(context.ownUid);
    std::filesystem::remove(platform::W2UTF8(context.cacheFile));
    const std::wstring telephone = L"(0755)8888-12345", extension = L"1234567890", mobile = L"8613900001111";
    ASSERT_TRUE(WriteOwnCardCache(context.cacheFile, context.ownUid,
                                  OwnCardFields{L"Li", L"Engineer", L"", telephone, extension, mobile}));
    std::wstring sentTelephone, sentMobile;
    context.sink.sendBusinessCard = [&](const std::wstring&, const std::wstring&, const std::wstring&,
                                        const std::wstring&, const std::wstring&, const std::wstring&,
                                        const std::wstring& t, const std::wstring& m) {
        sentTelephone = t;
        sentMobile = m;
    };

    {
        CPublicInfo dialog(context);
        dialog.show();
        EXPECT_EQ(dialog.telephone->text().toStdWString(), telephone);
        EXPECT_EQ(dialog.extension->text().toStdWString(), extension);
        EXPECT_EQ(dialog.mobile->text().toStdWString(), mobile);
        EXPECT_EQ(dialog.preview->telephone->text().toStdWString(), telephone);
        // Typing at the end of a full field adds nothing.
        dialog.extension->end(false);
        QTest::keyClicks(dialog.extension, QStringLiteral("9"));
        EXPECT_EQ(dialog.extension->text().toStdWString(), extension);
        std::vector<QString> messages;
        dialog.showMessage = [&](const QString&, const QString& text) { messages.push_back(text); };
        dialog.email->setText(QStringLiteral("li@example.org"));  // the user id is no address
        dialog.accept();  // the numbers unchanged
        EXPECT_TRUE(messages.empty());
    }
    auto entry = ReadCardCacheEntry(context.cacheFile, context.ownUid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->telphone, telephone);
    EXPECT_EQ(entry->extension, extension);
    EXPECT_EQ(entry->mobphone, mobile);
    EXPECT_EQ(sentTelephone, telephone);
    EXPECT_EQ(sentMobile, mobile);

    {
        CPublicInfo dialog(context);
        dialog.show();
        // A longer number can be shortened; still above the limit, it takes no more.
        dialog.telephone->setFocus();
        dialog.telephone->setCursorPosition(1);
        QTest::keyClick(dialog.telephone, Qt::Key_Delete);
        QTest::keyClicks(dialog.telephone, QStringLiteral("1"));
        EXPECT_EQ(dialog.telephone->text(), QStringLiteral("(755)8888-12345"));
        // A number with brackets can still be edited by typing digits.
        dialog.telephone->setText(QStringLiteral("(010)62"));
        QTest::keyClicks(dialog.telephone, QStringLiteral("x5"));  // the letter is stopped
        EXPECT_EQ(dialog.telephone->text(), QStringLiteral("(010)625"));
        // Shortened below the limit, the limit holds again; the cursor stays put.
        dialog.extension->setText(QStringLiteral("12345"));
        dialog.extension->setCursorPosition(2);
        QTest::keyClicks(dialog.extension, QStringLiteral("6789"));
        EXPECT_EQ(dialog.extension->text(), QStringLiteral("12678345"));
        // Pasted text is let in up to the limit; OK checks it.
        dialog.mobile->clear();
        dialog.mobile->insert(QStringLiteral("139-0000-1111-2"));
        EXPECT_EQ(dialog.mobile->text(), QStringLiteral("139-0000-11"));
    }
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
