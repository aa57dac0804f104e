// The card's header layout, and the card's widgets under the offscreen
// platform with real clicks; screenshots land in <build>/test-artefacts.
#include "cards/card_layout.h"
#include "cards/popup_card.h"

#include "controls/window_placer.h"
#include "message/stanza_readers.h"
#include "platform/bounded_picture.h"
#include "platform/text.h"

#include "testsupport/event_loop.h"
#include "testsupport/qt_app.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

QApplication& TestApp() { return testsupport::TestApplication("cards_tests"); }

using testsupport::ArtefactDir;

TEST(CardLayout, HeadersFollowTheOpenPage)
{
    struct Case {
        bool three;
        int open;
        int clickY;                 // a point inside a header strip
        std::optional<int> page;    // the page it opens
    };
    const Case cases[] = {
        {true, 0, 84, std::nullopt},  // the open page's header is no strip
        {true, 0, 220, 1},
        {true, 0, 240, 2},
        {true, 1, 90, 0},
        {true, 1, 105, std::nullopt},
        {true, 1, 240, 2},
        {true, 2, 90, 0},
        {true, 2, 110, 1},
        {false, 0, 220, 1},
        {false, 1, 90, 0},
        {false, 1, 220, std::nullopt},
    };
    for (const Case& c : cases) {
        const CardLayout l = CardHeaderLayout(c.three, c.open, 228);
        EXPECT_EQ(CardHeaderAt(l, 100, c.clickY), c.page) << c.three << " " << c.open << " " << c.clickY;
        EXPECT_EQ(CardHeaderAt(l, 0, c.clickY), std::nullopt);  // left of the strip
    }
    EXPECT_EQ(CardHeaderLayout(true, 0, 228).bottomFillY, 254);
    EXPECT_EQ(CardHeaderLayout(false, 1, 228).separators, (std::vector<int>{100, 230}));
    // Chevrons point down above the open page and up below it.
    const CardLayout mood = CardHeaderLayout(true, 1, 228);
    EXPECT_EQ(mood.headers[0].chevron, CardChevron::Down);
    EXPECT_EQ(mood.headers[2].chevron, CardChevron::Up);
}

class CardViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        m_account = L"view-" + platform::UTF82W(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_cacheFile = BusinessCardCachePath(m_account);
        std::filesystem::remove(platform::W2UTF8(m_cacheFile));
        m_settings.ownAccount = m_account;
        m_settings.enableSns = true;
        m_settings.enableSendmail = true;
        m_settings.showMailAddr = true;
        m_settings.showTel = true;
        m_settings.showPho = true;
    }
    void TearDown() override { std::filesystem::remove(platform::W2UTF8(m_cacheFile)); }

    std::unique_ptr<CPopupCard> MakeCard()
    {
        CPopupCardLogic::Peer peer;
        peer.nextId = [this] { return ++m_id; };
        peer.registerResult = [this](int id, platform::ResultHandler handler, platform::ResultOwner*) {
            m_handler = std::move(handler);
            m_handlerId = id;
            return 0;
        };
        peer.send = [](const std::wstring& text) { return static_cast<int>(text.size()); };
        peer.buildRequest = [](const std::wstring& uid, int id) { return uid + std::to_wstring(id); };
        auto card = std::make_unique<CPopupCard>(
            m_cacheFile, [this]() -> std::optional<CardSettings> { return m_settings; }, peer);
        card->maleImage = QImage(48, 48, QImage::Format_RGB32);
        card->maleImage.fill(QColor(120, 160, 220));
        card->offlineImage = QImage(48, 48, QImage::Format_RGB32);
        card->offlineImage.fill(QColor(180, 180, 180));
        return card;
    }

    void Answer(const std::string& xml)
    {
        ASSERT_TRUE(m_handler);
        CXmlDocument doc(xml);
        doc.Load();
        m_handler(doc);
        QCoreApplication::processEvents();
    }

    std::wstring m_account, m_cacheFile;
    CardSettings m_settings;
    int m_id = 0;
    int m_handlerId = 0;
    platform::ResultHandler m_handler;
};

// Moves the pointer onto `at` (from a point beside it, so the move is
// reported even when the pointer was already there), presses and releases
// at `release`.
void ClickCard(QWidget* card, QPoint at, std::optional<QPoint> release = std::nullopt)
{
    QTest::mouseMove(card, at + QPoint(1, 1));
    QTest::mouseMove(card, at);
    QTest::mousePress(card, Qt::LeftButton, {}, at);
    QTest::mouseRelease(card, Qt::LeftButton, {}, release.value_or(at));
}

const std::string kReply =
    "<iq type=\"ok\"><vcard><uid>wang</uid><realname>王芳 &amp; Co</realname>"
    "<department>研发中心 / Platform &amp; Tools / Messaging</department><duty>Lead</duty>"
    "<email>wang@example.org</email><telephone>010-6234</telephone><extension>88</extension>"
    "<mobilephone>13900000000</mobilephone></vcard></iq>";

TEST_F(CardViewTest, ShowsTheRepliedCardAndSwitchesPagesByHeaderClicks)
{
    auto card = MakeCard();
    UserEntry wang;
    wang.uid = L"wang";
    wang.nickname = L"Wang Fang";
    wang.mood = L"Shipping the new release this week.";
    wang.status = 1;
    wang.male = 1;
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    EXPECT_EQ(card->ShowUser(wang), 1);
    ASSERT_EQ(m_handlerId, 1);
    Answer(kReply);
    EXPECT_EQ(card->CardPage()->name->text(), QStringLiteral("王芳 & Co"));
    EXPECT_EQ(card->CardPage()->mailLink->LinkText(), QStringLiteral("wang@example.org"));
    EXPECT_TRUE(card->CardPage()->isVisible());
    ASSERT_TRUE(card->grab().save(ArtefactDir() + "/card_page.png"));

    // A click on the mood header opens the mood page.
    ClickCard(card.get(), QPoint(100, 220), QPoint(100, 220));
    EXPECT_EQ(card->SelectedPage(), 1);
    EXPECT_TRUE(card->MoodPage()->isVisible());
    EXPECT_FALSE(card->CardPage()->isVisible());
    EXPECT_EQ(card->MoodPage()->mood->toPlainText(), QStringLiteral("Shipping the new release this week."));
    ASSERT_TRUE(card->grab().save(ArtefactDir() + "/card_mood.png"));

    // The space header, then a press on a header released outside changes nothing.
    ClickCard(card.get(), QPoint(100, 240), QPoint(100, 240));
    EXPECT_EQ(card->SelectedPage(), 2);
    ASSERT_TRUE(card->grab().save(ArtefactDir() + "/card_space.png"));
    ClickCard(card.get(), QPoint(100, 90), QPoint(100, 40));
    EXPECT_EQ(card->SelectedPage(), 2);
    EXPECT_FALSE(card->IsPinned());

    // A press outside the headers drags the card and pins it.
    ClickCard(card.get(), QPoint(100, 40), QPoint(100, 40));
    EXPECT_TRUE(card->IsPinned());
    platform::SendMessage(card->GetSafeHwnd(), WM_CARD_RELEASE, 1, 0);
    EXPECT_FALSE(card->IsPinned());
}

// The user's avatar is whatever the user chose, of any size: the card shows
// the built-in picture while it is decoded elsewhere and the avatar once it
// has arrived, and decodes nothing on the window's thread. Shown again, the
// card takes the decoded avatar at once.
TEST_F(CardViewTest, AHugeAvatarIsShownOnceDecodedElsewhere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QColor green(0, 160, 60);
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(green);
    ASSERT_TRUE(huge.save(dir.filePath("avatar"), "PNG"));
    huge = QImage();
    auto card = MakeCard();
    card->avatarFolder = dir.path().toStdWString() + L"/";
    UserEntry wang;
    wang.uid = L"wang";
    wang.nickname = L"Wang Fang";
    wang.status = 1;
    wang.male = 1;
    wang.avatar = L"avatar";
    const QPoint picture(34, 34); // the middle of the card's picture
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    EXPECT_EQ(card->ShowUser(wang), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    EXPECT_EQ(card->grab().toImage().pixelColor(picture), card->maleImage.pixelColor(0, 0))
        << "the built-in picture while the avatar is decoded";
    ASSERT_TRUE(testsupport::PumpUntil([&] { return card->grab().toImage().pixelColor(picture) == green; }))
        << "the card takes the avatar when it arrives";
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";

    card->hide();
    const int64_t decodedInAll = platform::DecodedPicturePixels();
    EXPECT_EQ(card->ShowUser(wang), 1);
    EXPECT_EQ(card->grab().toImage().pixelColor(picture), green) << "shown at once";
    EXPECT_EQ(platform::DecodedPicturePixels(), decodedInAll) << "not decoded again";
}

TEST_F(CardViewTest, TheMailLinkClickOpensMailForTheShownAddress)
{
    m_settings.enableSns = false;
    m_settings.sendmailType = L"7";
    auto card = MakeCard();
    std::vector<std::pair<MailAction, std::wstring>> opened;
    card->openMail = [&](MailAction a, const std::wstring& address) { opened.emplace_back(a, address); };
    UserEntry wang;
    wang.uid = L"wang";
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    card->ShowUser(wang);
    Answer(kReply);
    CVisHyperLink* link = card->CardPage()->mailLink;
    ASSERT_TRUE(link->isVisible());
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, MailAction::WebmailCompose);
    EXPECT_EQ(opened[0].second, L"wang@example.org");

    // Two-page layout: the single header toggles between card and mood.
    EXPECT_EQ(card->SpacePage(), nullptr);
    ClickCard(card.get(), QPoint(100, 220), QPoint(100, 220));
    EXPECT_EQ(card->SelectedPage(), 1);
    ASSERT_TRUE(card->grab().save(ArtefactDir() + "/card_two_page_mood.png"));
}

// A screen reader reads the department box and the mail address by the text
// they show, with the address as a link and as plain text, and follows the
// card to the next contact.
TEST_F(CardViewTest, TheDepartmentAndMailAddressReadAsTheyShow)
{
    auto name = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(QAccessible::Name) : QStringLiteral("(no interface)");
    };
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "mail link" : "plain address");
        m_settings.enableSendmail = link;
        // Each card asks the server: no card cached by the one before.
        std::filesystem::remove(platform::W2UTF8(m_cacheFile));
        m_handler = nullptr;
        auto card = MakeCard();
        card->show();
        UserEntry wang;
        wang.uid = L"wang";
        wang.status = 1;
        card->ShowUser(wang);
        Answer(kReply);
        const CMiniCard& page = *card->CardPage();
        QWidget* mail = link ? static_cast<QWidget*>(page.mailLink) : page.mailText;
        ASSERT_TRUE(mail->isVisible());
        EXPECT_EQ(name(page.department), QStringLiteral("研发中心 / Platform & Tools / Messaging"));
        EXPECT_EQ(name(mail), QStringLiteral("wang@example.org"));

        // li has no mail address of his own: the card shows his uid.
        UserEntry li;
        li.uid = L"li";
        li.status = 1;
        card->ShowUser(li);
        Answer("<iq type=\"ok\"><vcard><uid>li</uid><realname>李</realname><department>市场部</department>"
               "</vcard></iq>");
        EXPECT_EQ(name(page.department), QStringLiteral("市场部"));
        EXPECT_EQ(name(mail), QStringLiteral("li"));
    }
}

} // namespace

TEST_F(CardViewTest, TheTelephoneRowShowsWholeNumbers)
{
    auto card = MakeCard();
    UserEntry bob;
    bob.uid = L"bob";
    bob.status = 1;
    card->show();
    EXPECT_EQ(card->ShowUser(bob), 1);
    Answer("<iq type=\"ok\"><vcard><uid>bob</uid><realname>李明</realname><telephone>010-62000002</telephone>"
           "<extension>802</extension></vcard></iq>");
    const CMiniCard& page = *card->CardPage();
    ASSERT_EQ(page.telephone->text(), QStringLiteral("010-62000002"));
    // Each label holds its whole text, and they follow one another.
    const QLabel* row[] = {page.telephone, page.extensionCaption, page.extension};
    for (const QLabel* label : row)
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
    EXPECT_GE(page.extensionCaption->x(), page.telephone->geometry().right());
    EXPECT_GE(page.extension->x(), page.extensionCaption->geometry().right());
}

// The card stays while the pointer is on it and goes once it is off it,
// however it left: by a move onto another window, or by a jump the card
// never heard of as a leave (the list that asks it to close then).
TEST_F(CardViewTest, TheCardGoesOnceThePointerIsOffIt)
{
    struct Case {
        const char* name;
        bool jumpUnheard; // else a move onto another window
        bool stays;
    };
    const Case cases[] = {
        {"asked to close with the pointer on it", false, true},
        {"the pointer moves onto another window", false, false},
        {"the pointer jumps off unheard, then the list asks it to close", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = MakeCard();
        UserEntry wang;
        wang.uid = L"wang";
        wang.nickname = L"Wang Fang";
        wang.status = 1;
        wang.male = 1;
        card->move(100, 100);
        EXPECT_EQ(card->ShowUser(wang), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
        QWidget elsewhere;
        elsewhere.setGeometry(600, 100, 200, 200);
        elsewhere.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));

        // The pointer comes onto the card's page.
        const QPoint onPage(50, 30);
        QCursor::setPos(card->CardPage()->mapToGlobal(onPage));
        QTest::mouseMove(card->CardPage(), onPage);
        ASSERT_TRUE(card->IsShown());

        const QPoint away = elsewhere.geometry().center();
        if (c.stays) {
            card->Close();
        } else if (c.jumpUnheard) {
            QCursor::setPos(away);
            card->Close();
        } else {
            QCursor::setPos(away);
            QTest::mouseMove(&elsewhere, elsewhere.mapFromGlobal(away));
        }
        EXPECT_EQ(card->IsShown(), c.stays);
        QCursor::setPos(QPoint(0, 0));
    }
}

namespace {

// A window on top that the placer counts, as another user's client or a
// chat window set above would stand.
std::unique_ptr<QWidget> WindowOnTop(const QRect& frame)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setGeometry(frame);
    window->show();
    return window;
}

} // namespace

// Beside the main window, where another client on top stands: the card goes
// where neither covers it (room is left below them), both when it is opened
// beside the main window (查看电子名片) and beside a hovered row.
TEST_F(CardViewTest, StandsWhereNoWindowOnTopCoversIt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(area.height(), 400);
    const QRect mainFrame(area.left() + 300, area.top(), 250, area.height() / 2);
    auto main = WindowOnTop(mainFrame);
    windowplace::SetMainWindow(main.get());
    auto neighbour = WindowOnTop(QRect(area.left(), area.top(), 290, area.height() / 2));
    QCoreApplication::processEvents();

    UserEntry wang;
    wang.uid = L"wang";
    wang.status = 1;
    for (const bool hovered : {false, true}) {
        auto card = MakeCard();
        if (hovered) {
            card->ShowUser(wang);
            card->hide();
            card->anchor = main.get();
            card->ShowBesideRow(mainFrame.top() + 120);
        } else {
            card->anchor = main.get();
            card->ShowUser(wang);
        }
        QCoreApplication::processEvents();
        ASSERT_TRUE(card->isVisible()) << hovered;
        const QRect frame = card->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << hovered;
        EXPECT_FALSE(frame.intersects(neighbour->frameGeometry())) << hovered << " under the neighbour's client";
        EXPECT_FALSE(frame.intersects(main->frameGeometry())) << hovered << " under the main window";
    }
    windowplace::SetMainWindow(nullptr);
}

// The main window at the left edge of the area with clients on top beside
// it, leaving no free strip as wide as the card: the resting pointer's card
// stands level with the row, on the right of the main window, over the
// neighbour and above it; never over the main window, where it would lie
// under the pointer and go the moment it moved.
TEST_F(CardViewTest, BesideClientsOnTopTheCardStandsLevelWithTheRowAboveThem)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(area.width(), 780);
    ASSERT_GT(area.height(), 400);
    const QRect mainFrame(area.left(), area.top(), 250, area.height());
    auto main = WindowOnTop(mainFrame);
    windowplace::SetMainWindow(main.get());
    auto first = WindowOnTop(QRect(area.left() + 260, area.top(), 250, area.height()));
    auto second = WindowOnTop(QRect(area.left() + 520, area.top(), 250, area.height()));
    QCoreApplication::processEvents();

    UserEntry wang;
    wang.uid = L"wang";
    wang.status = 1;
    auto card = MakeCard();
    card->anchor = main.get();
    const int rowTop = area.top() + 140;
    card->ShowNextBeside(rowTop);
    EXPECT_EQ(card->ShowUser(wang), 1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(card->isVisible());
    const QRect frame = card->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "outside the area";
    const QRect mainNow = main->frameGeometry();
    EXPECT_FALSE(frame.intersects(mainNow)) << "over the main window, under the pointer";
    EXPECT_EQ(frame.topLeft(), QPoint(mainNow.right() + 1, rowTop)) << "not beside the row";
    EXPECT_TRUE(card->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "not above the clients on top";
    card->grab().save(ArtefactDir() + "/card-beside-clients-on-top.png");
    windowplace::SetMainWindow(nullptr);
}
