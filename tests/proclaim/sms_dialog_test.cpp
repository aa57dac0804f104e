// The SMS composer and its result window against the scripted IM server:
// parts, the stanza, merged results of one send, and what closing does to
// replies still on their way.
#include "proclaim/sms_dialogs.h"

#include "controls/buttons.h"
#include "controls/edits.h"
#include "controls/panels.h"
#include "modules_support.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "testsupport/fixtures.h"
#include "testsupport/qt_app.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

namespace {

using namespace modtest;
using imtest::Expect;
using imtest::Stanza;

// Matches any stanza whose root is a message of type sms. The same matcher serves to take the next
// part off the server and to count how many arrived.
Expect Sms()
{
    return Expect::Root("message").Attr("type", "sms");
}

// Writes one receiver element per pair, in the order given and with duplicates kept, so a test can
// list carol twice. {"alice", "ok"} becomes <receiver result="ok">alice</receiver>. Names and
// results go in unescaped, so pass plain text. The literal {id} stays in the string for
// m_server.reply, which is handed the stanza being answered.
std::string ResultReply(std::initializer_list<std::pair<const char*, const char*>> receivers)
{
    std::string body = "<message type=\"sms\" id=\"{id}\">";
    for (const auto& [uid, result] : receivers)
        body += std::string("<receiver result=\"") + result + "\">" + uid + "</receiver>";
    return body + "</message>";
}

class SmsTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        m_user.account = L"me";
        m_user.nickname = L"王小丽";
        // Every box is recorded and answered with Ok at once, so a refusal cannot stop the test in
        // a modal loop. The hook captures this, which is why TearDown has to take it out again.
        SetFeatureMessageBoxHook([this](QWidget*, const QString&, const QString& text, BoxButtons) {
            m_boxes.push_back(text);
            return BoxAnswer::Ok;
        });
    }
    void TearDown() override
    {
        // The composer goes first: its context reads m_user and m_signedIn through this, and the
        // hook and the server fixture are still in place while it is destroyed.
        m_composer.reset();
        SetFeatureMessageBoxHook({});
        ServerFixture::TearDown();
    }

    void Open(const std::wstring& receivers)
    {
        SmsComposerContext context;
        // Looked up through the fixture at each call, so a test can clear m_signedIn after Open
        // and the composer then gets a null user set.
        context.userSet = [this]() -> const CUserSet* { return m_signedIn ? &m_user : nullptr; };
        // Only bob has a mobile number; everyone else gets an empty string, which decides between
        // the two failure texts in the result rows.
        context.mobileOf = [](const std::wstring& uid) { return uid == L"bob" ? L"13800000000" : L""; };
        // On a second Open the new composer is built before the assignment destroys the old one.
        m_composer = std::make_unique<CSendPhoneMsgDlg>(receivers, std::move(context));
        m_composer->show();
    }
    // Replaces the whole content and clicks the button. The click is delivered before mouseClick
    // returns, so boxes and labels can be checked straight after, while stanzas and replies have
    // to be waited for.
    void Send(const QString& content)
    {
        m_composer->contentEdit->setPlainText(content);
        QTest::mouseClick(m_composer->sendButton, Qt::LeftButton);
    }
    // Takes count sms stanzas off the server in order of arrival, so parts[0] is the first part of
    // the text.
    std::vector<Stanza> Parts(size_t count)
    {
        std::vector<Stanza> parts;
        for (size_t i = 0; i < count; ++i)
            parts.push_back(Expect(Sms()));
        return parts;
    }
    // The result window's rows: receiver, status text.
    std::vector<std::pair<std::wstring, std::wstring>> Rows()
    {
        std::vector<std::pair<std::wstring, std::wstring>> rows;
        // There is no result window until a reply has been shown; no rows are returned then, so a
        // size check fails instead of a null pointer being read.
        CSendPhoneMsgResult* result = m_composer->ResultWindow();
        if (!result)
            return rows;
        for (int i = 0; i < result->list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = result->list->topLevelItem(i);
            rows.emplace_back(item->text(0).toStdWString(), item->text(1).toStdWString());
        }
        return rows;
    }

    // Declared ahead of m_composer, whose context hands out a pointer to it, so that it is also
    // destroyed later.
    CUserSet m_user;
    bool m_signedIn = true;
    std::vector<QString> m_boxes;
    std::unique_ptr<CSendPhoneMsgDlg> m_composer;
};

TEST_F(SmsTest, ALongTextGoesInPartsOfTwoHundredWithTheSameReceivers)
{
    Open(L";;alice;bob;;");
    EXPECT_EQ(m_composer->signatureEdit->text(), QStringLiteral("王小丽"));
    // The signature starts out as the user's nickname; it is emptied here to check the bare sender
    // element below.
    m_composer->signatureEdit->clear();
    const QString text = QStringLiteral("a<b & c>") + QString(193, QChar(u'短'));   // 201 characters
    Send(text);
    EXPECT_EQ(m_composer->countLabel->Text(), QStringLiteral("短信内容（字数：[201] 拆分条数：[2]）"));
    const std::vector<Stanza> parts = Parts(2);
    EXPECT_EQ(parts[0].attr("to"), "alice;bob") << "outer separators go";
    EXPECT_EQ(parts[0].attributes[0].first, "to");
    EXPECT_EQ(parts[0].attributes[1].first, "type");
    EXPECT_EQ(parts[0].attributes[2].first, "id");
    EXPECT_NE(parts[0].id(), parts[1].id());
    EXPECT_NE(parts[0].xml.find("<sender/>"), std::string::npos) << "an empty signature is sent empty";
    EXPECT_NE(parts[0].xml.find("<content>a&lt;b &amp; c&gt;"), std::string::npos) << "escaped inside content";
    // Counted in characters, not bytes: the first part holds the 8 ASCII characters and 192 of the
    // Chinese ones, which is 200 characters but 8 + 192 * 3 = 584 bytes of UTF-8. The one
    // character left over makes up the second part.
    EXPECT_EQ(platform::UTF82W(parts[0].text("content")).size(), 200u);
    EXPECT_EQ(platform::UTF82W(parts[1].text("content")), L"短");
    EXPECT_TRUE(m_composer->isVisible()) << "the composer stays open with its fields";
    EXPECT_EQ(m_composer->contentEdit->toPlainText(), text);
    m_composer->grab().save(testsupport::ArtefactDir() + "/proclaim_sms_composer.png");
}

TEST_F(SmsTest, TheContentStopsAt1024CharactersInSixParts)
{
    Open(L"alice");
    Send(QString(1030, QChar(u'x')));
    // The field itself is cut from 1030 to 1024 characters, so the label and the parts agree with
    // what is shown: 5 * 200 = 1000, and the sixth part carries the other 24.
    EXPECT_EQ(m_composer->contentEdit->toPlainText().size(), 1024);
    EXPECT_EQ(m_composer->countLabel->Text(), QStringLiteral("短信内容（字数：[1024] 拆分条数：[6]）"));
    const std::vector<Stanza> parts = Parts(6);
    EXPECT_EQ(parts[5].text("content").size(), 24u);
    // Setting the text is enough to refresh the label; nothing is sent here. The count rounds up,
    // so 199 and exactly 200 both make one part, and the 201 of the previous test make two.
    m_composer->contentEdit->setPlainText(QString(199, QChar(u'x')));
    EXPECT_EQ(m_composer->countLabel->Text(), QStringLiteral("短信内容（字数：[199] 拆分条数：[1]）"));
    m_composer->contentEdit->setPlainText(QString(200, QChar(u'x')));
    EXPECT_EQ(m_composer->countLabel->Text(), QStringLiteral("短信内容（字数：[200] 拆分条数：[1]）"));
}

TEST_F(SmsTest, EmptyFieldsAreRefusedBeforeAnythingIsSent)
{
    // Separators alone leave no receiver once they are trimmed. The content is filled in for this
    // first try, so the box can only be about the receivers.
    Open(L";;");
    Send(QStringLiteral("hello"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], QStringLiteral("请填入短信接收者"));
    m_composer->receiversEdit->setText(QStringLiteral("alice"));
    Send(QString());
    EXPECT_EQ(m_boxes.back(), QStringLiteral("请填入短信内容"));
    // Checked before the signed-out try below, so it covers both refusals.
    EXPECT_EQ(m_server.count(Sms()), 0u);

    QTest::keyClick(m_composer.get(), Qt::Key_Return);
    EXPECT_TRUE(m_composer->isVisible()) << "Enter does nothing";
    // With no user set the send fails even though both fields are filled, and unlike the two
    // refusals above it also closes the composer.
    m_signedIn = false;
    Send(QStringLiteral("hello"));
    EXPECT_EQ(m_boxes.back(), QStringLiteral("短信发送失败"));
    EXPECT_FALSE(m_composer->isVisible());
}

TEST_F(SmsTest, ATwoPartSendShowsOneMergedTableWithTheFirstPartsFailure)
{
    Open(L"alice;bob;carol");
    // 250 characters make parts of 200 and 50, each with its own id and its own reply.
    Send(QString(250, QChar(u'x')));
    const std::vector<Stanza> parts = Parts(2);
    m_server.reply(parts[0], ResultReply({{"alice", "error"}, {"bob", "error"}, {"carol", "ok"}}));
    ASSERT_TRUE(PumpUntil([&] { return m_composer->ResultWindow() != nullptr; }));
    // Kept only to be compared with the window that replaces it; it is not dereferenced after the
    // second reply.
    CSendPhoneMsgResult* first = m_composer->ResultWindow();
    // Contradicts the first reply for alice and bob, and then itself for carol. The first result
    // recorded for a receiver stands, so alice and bob stay failed and carol stays queued.
    m_server.reply(parts[1], ResultReply({{"alice", "ok"}, {"bob", "ok"}, {"carol", "ok"}, {"carol", "error"}}));
    ASSERT_TRUE(PumpUntil([&] { return m_composer->ResultWindow() != first; })) << "a new window per reply";
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // alice has no number in mobileOf, so her failure text gives that as the reason.
    EXPECT_EQ(rows[0], std::make_pair(std::wstring(L"alice"), std::wstring(L"短信放入发送列表失败，该用户没有设置手机号码")));
    EXPECT_EQ(rows[1], std::make_pair(std::wstring(L"bob"), std::wstring(L"短信放入发送列表失败")))
        << "bob has a mobile number in the card cache";
    EXPECT_EQ(rows[2], std::make_pair(std::wstring(L"carol"), std::wstring(L"短信成功放入发送列表")))
        << "carol listed twice keeps her first result";
    CSendPhoneMsgResult* result = m_composer->ResultWindow();
    EXPECT_EQ(result->windowTitle(), QStringLiteral("发送结果"));
    EXPECT_EQ(result->list->headerItem()->text(0), QStringLiteral("接受对象"));
    result->grab().save(testsupport::ArtefactDir() + "/proclaim_sms_result.png");
}

TEST_F(SmsTest, AnErrorReplyShowsOneGeneralFailure)
{
    Open(L"alice");
    Send(QStringLiteral("hi"));
    // An error reply names no receivers, so the table falls back to a single row for "all".
    m_server.reply(Expect(Sms()), "<message type=\"error\" id=\"{id}\"><error>500</error></message>");
    ASSERT_TRUE(PumpUntil([&] { return m_composer->ResultWindow() != nullptr; }));
    EXPECT_EQ(Rows(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"all", L"短信放入发送列表失败"}}));
}

TEST_F(SmsTest, BackClosesTheResultAndCloseClosesBoth)
{
    Open(L"alice");
    Send(QStringLiteral("hi"));
    Stanza part = Expect(Sms());
    m_server.reply(part, ResultReply({{"alice", "ok"}}));
    ASSERT_TRUE(PumpUntil([&] { return m_composer->ResultWindow() != nullptr; }));
    QTest::mouseClick(m_composer->ResultWindow()->backButton, Qt::LeftButton);
    EXPECT_FALSE(m_composer->ResultWindow()->isVisible());
    EXPECT_TRUE(m_composer->isVisible());

    Send(QStringLiteral("again"));
    m_server.reply(Expect(Sms()), ResultReply({{"alice", "ok"}}));
    // The window from the first send is still there, only hidden, so a null check alone would pass
    // before the second reply arrives. Visibility is what shows that the new result is up.
    ASSERT_TRUE(PumpUntil([&] { return m_composer->ResultWindow() && m_composer->ResultWindow()->isVisible(); }));
    QTest::mouseClick(m_composer->ResultWindow()->closeButton, Qt::LeftButton);
    EXPECT_FALSE(m_composer->ResultWindow()->isVisible());
    // The result window is gone as soon as the click returns, but the composer's closing is waited
    // for with events being pumped.
    ASSERT_TRUE(PumpUntil([&] { return !m_composer->isVisible(); })) << "5025 closes the composer";
}

TEST_F(SmsTest, AReplyAfterTheComposerClosedReachesNobody)
{
    Open(L"alice");
    Send(QStringLiteral("hi"));
    Stanza part = Expect(Sms());
    // The packet id is also the key under which the reply handler is registered, so the handler
    // can be looked up before and after the close.
    const int id = std::stoi(part.id());
    EXPECT_TRUE(platform::Get_Message_Func(id));
    QTest::mouseClick(m_composer->closeButton, Qt::LeftButton);
    EXPECT_FALSE(m_composer->isVisible());
    EXPECT_FALSE(platform::Get_Message_Func(id)) << "closing withdraws the handlers";
    m_server.reply(part, ResultReply({{"alice", "ok"}}));
    // Gives the reply its chance to be handled; without it the null check below could pass simply
    // because nothing had arrived yet.
    Sync();
    EXPECT_EQ(m_composer->ResultWindow(), nullptr);

    // A composer deleted with a reply on its way: the reply is dropped.
    Open(L"alice");
    Send(QStringLiteral("hi"));
    Stanza late = Expect(Sms());
    // Here the object itself is gone, not just hidden. Nothing is left to inspect, so the check is
    // that handling the late reply does not reach into it.
    m_composer.reset();
    m_server.reply(late, ResultReply({{"alice", "ok"}}));
    Sync();
}

TEST_F(SmsTest, ThePickerReplacesTheReceivers)
{
    Open(L"alice");
    // Queued before the click because the click opens a modal dialog and does not return until
    // that dialog ends. The timer fires inside the dialog's own event loop, where it edits the
    // receivers and presses OK.
    QTimer::singleShot(0, [] {
        auto* picker = dynamic_cast<CDlgSelectReceiver*>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->PhoneMode());
        EXPECT_EQ(picker->ReceiverText(), L"alice");
        picker->receiverBox->setPlainText(QStringLiteral("bob;alice"));
        QTest::mouseClick(picker->okButton, Qt::LeftButton);
    });
    QTest::mouseClick(m_composer->receiversButton, Qt::LeftButton);
    EXPECT_EQ(m_composer->receiversEdit->text(), QStringLiteral("bob;alice"));
}

TEST(SmsWithoutSession, AFailedPartStopsTheRest)
{
    testsupport::App();
    // Clears handlers left by earlier tests, so a lookup by id below can only find this
    // composer's. No server fixture is used, so there is no session to send over.
    platform::UnRegAllResult();
    CUserSet user;
    user.account = L"me";
    SmsComposerContext context;
    context.userSet = [&user]() -> const CUserSet* { return &user; };
    CSendPhoneMsgDlg composer(L"alice", std::move(context));
    composer.contentEdit->setPlainText(QString(450, QChar(u'x')));   // three parts
    const int before = CurrentPacketId();
    composer.OnSend();
    // The failed part still uses up an id. Had the loop gone on through 200 + 200 + 50 characters,
    // the counter would have moved by three.
    EXPECT_EQ(CurrentPacketId(), before + 1) << "only the first part was tried";
    EXPECT_FALSE(platform::Get_Message_Func(before + 1)) << "its handler was withdrawn";
    EXPECT_EQ(composer.ResultWindow(), nullptr);
}

// The rows show the program's pictures 146 (queued) and 147 (failed).
TEST(SmsResultWindow, RowsShowTheProgramsQueuedAndFailedPictures)
{
    testsupport::App();
    testsupport::TempDir dir;
    // The application path is global to the process. It points at the temporary folder only while
    // the window is built, which is when the pictures are loaded, and is put back straight after.
    const std::wstring before = platform::GetAppPath();
    platform::SetAppPath(platform::UTF82W(dir.str()));
    std::filesystem::create_directories(dir.path() / "res");
    for (const auto& [id, colour] : {std::pair{146, QColor(Qt::green)}, std::pair{147, QColor(Qt::red)}}) {
        QImage ball(16, 16, QImage::Format_RGB32);
        ball.fill(colour);
        ASSERT_TRUE(ball.save(QString::fromStdString((dir.path() / "res" / (std::to_string(id) + ".png")).string())));
    }
    SmsSendResults results;
    results.Merge({{L"alice", true, false}, {L"bob", false, false}});
    CSendPhoneMsgResult window(0, results, [](const std::wstring&) { return std::wstring(); });
    platform::SetAppPath(before);
    ASSERT_EQ(window.list->topLevelItemCount(), 2);
    auto colourOf = [&](int row) {
        // Samples the middle of the 16 by 16 icon, away from its edges.
        return window.list->topLevelItem(row)->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    EXPECT_EQ(colourOf(0), QColor(Qt::green));
    EXPECT_EQ(colourOf(1), QColor(Qt::red));

    // A report list with grid lines: the first row's bottom edge and the
    // first column's right edge are drawn in the grid colour.
    window.show();
    // QRect::bottom() is the last pixel row inside the cell, and a column of width w ends at x = w
    // - 1, so both samples fall on the lines and not beside them.
    const QRect cell = window.list->visualItemRect(window.list->topLevelItem(0));
    const QImage shot = window.list->viewport()->grab().toImage();
    const QColor grid = window.list->palette().color(QPalette::Button);
    EXPECT_EQ(shot.pixelColor(cell.left() + 40, cell.bottom()), grid);
    EXPECT_EQ(shot.pixelColor(window.list->columnWidth(0) - 1, cell.center().y()), grid);
    EXPECT_EQ(window.list->selectionBehavior(), QAbstractItemView::SelectRows);
}

// Each column takes its longest entry whole while the screen has room; an
// entry wider than the screen leaves the window at the screen's width and
// is read whole in its tooltip.
TEST(SmsResultWindow, ColumnsFitTheirEntriesWithinTheScreen)
{
    testsupport::App();
    struct Case {
        const char* what;
        std::wstring receiver;
        bool whole;   // the entry fits the screen
    };
    const Case cases[] = {
        {"short ids keep the opening widths", L"bob", true},
        {"a mail address widens the first column", L"someone.with.a.long.name@departments.example.org", true},
        {"an id wider than the screen", std::wstring(400, L'w') + L"@example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmsSendResults results;
        results.Merge({{c.receiver, false, false}, {L"carol", true, false}});
        CSendPhoneMsgResult window(0, results, [](const std::wstring&) { return std::wstring(); });
        window.show();
        // Frame and column sizes are only compared once the window is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTreeWidget& list = *window.list;
        const QFontMetrics metrics(list.font());
        const int screen = window.screen()->availableGeometry().width();
        EXPECT_LE(window.frameGeometry().width(), screen);
        // The opening widths are also the minimum: a short id such as bob leaves the columns at
        // 120 and 280 or more.
        EXPECT_GE(list.header()->sectionSize(0), 120);
        EXPECT_GE(list.header()->sectionSize(1), 280);
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const QTreeWidgetItem& item = *list.topLevelItem(i);
            for (int column = 0; column < 2; ++column) {
                EXPECT_EQ(item.toolTip(column), item.text(column));
                if (!c.whole)
                    continue;
                // Only the first column carries an icon, so its width is added to the text there
                // and nowhere else.
                const int needed = metrics.horizontalAdvance(item.text(column)) + (column == 0 ? list.iconSize().width() : 0);
                EXPECT_GE(list.header()->sectionSize(column), needed) << "row " << i << " column " << column;
                // A wide enough section is not sufficient: the entry must also end inside the
                // viewport, so that it can be read without scrolling sideways.
                EXPECT_LE(list.header()->sectionViewportPosition(column) + needed, list.viewport()->width())
                    << "row " << i << " column " << column;
            }
        }
        if (!c.whole) {
            // Together with the upper bound above, this holds the frame within 20 pixels of the
            // screen width; on a screen 1000 wide it must lie between 980 and 1000.
            EXPECT_GE(window.frameGeometry().width(), screen - 20) << "as wide as the screen allows";
        }
    }
}

} // namespace
