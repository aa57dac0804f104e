// The system-message composer: the stanza for every choice of the two radio
// pairs and the target, the title limit and the refusals with real typing
// and clicks, the outcome told only on the server's answer (or its absence),
// the permission-gated set-up and the department handed over by the opener.
#include "sysmsg_fixture.h"

#include "sysmsg/check_box_list_dlg.h"

#include "common/xml_document.h"
#include "module/request.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <set>

namespace {

// Drives the composer dialog with simulated clicks and typing, then checks the stanza it hands out
// and the texts it tells the user. Sent replaces the dialog's outside services with recorders, so
// a test reads stanzas and told where a server and a message box would be. A test opens a dialog,
// fills it through Type and clicks Send. Answer then plays the server: it takes the handler
// waiting under id 321, runs it and pumps events until one more text is told. The callbacks write
// into the fixture's Sent, so it has to outlive the dialogs.
struct Sent {
    std::vector<std::wstring> stanzas;
    std::vector<std::pair<std::wstring, std::wstring>> told;
    // Looked up at each hasPermission call, so a test can change the set between two openings of
    // the same dialog.
    std::set<std::wstring> permissions{L"allow_system_message"};
    // What the send callback returns. 10 passes as sent and -1 as a failure; it is read at the
    // moment of sending, so a change reaches dialogs already built.
    int result = 10;

    // The lambdas that record capture this, so the returned value and its copies all write into
    // this one Sent and must not be used after it is gone.
    CCheckBoxListDlg::Services Services()
    {
        CCheckBoxListDlg::Services services;
        services.hasPermission = [this](const std::wstring& name) { return permissions.count(name) > 0; };
        services.send = [this](const std::wstring& stanza) {
            stanzas.push_back(stanza);
            return result;
        };
        // A fixed id lets Answer find the handler and the expected stanza name it. Every message
        // shares it, so a test has to finish one wait before it starts the next.
        services.nextId = [] { return 321; };
        // The clock stands still so that the time child can be compared with FormatSendTime of the
        // same value.
        services.now = [] { return std::time_t(1700000000); };
        services.tell = [this](const std::wstring& text, const std::wstring& caption) { told.push_back({text, caption}); };
        return services;
    }
};

// The stanza's root attributes and children in document order.
std::vector<std::pair<std::wstring, std::wstring>> Parts(const std::wstring& stanza)
{
    // A message with to="a" and one child group holding g gives {"", message}, {@to, a}, {group,
    // g}. The @ keeps an attribute apart from a child of the same name. Comparing the whole vector
    // also catches a missing, extra or reordered part.
    CXmlDocument document(stanza);
    document.Load();
    std::vector<std::pair<std::wstring, std::wstring>> parts;
    XmlNode root = document.Root();
    parts.push_back({L"", GetNodeName(root)});
    for (pugi::xml_attribute attribute : root.attributes())
        parts.push_back({L"@" + QString::fromUtf8(attribute.name()).toStdWString(),
                         QString::fromUtf8(attribute.value()).toStdWString()});
    for (XmlNode child : root.children())
        parts.push_back({GetNodeName(child), GetNodeText(child)});
    return parts;
}

class ComposerTest : public WindowTest {
protected:
    // The server answers the message under its id (on this thread; the
    // composer takes it over through its queue) and the user is told.
    void Answer(const std::string& type)
    {
        // Works only after a send that was accepted and not yet answered. A failed ASSERT leaves
        // just this helper, and the calling test goes on with its next line.
        ResultHandler handler = platform::TakeResultFunc(platform::ResultKind::Message, 321);
        ASSERT_TRUE(handler) << "no handler waits for the answer";
        CXmlDocument answer(L"<message type=\"" + QString::fromStdString(type).toStdWString() + L"\" id=\"321\"/>");
        answer.Load();
        // Counted before the handler runs, because told may already hold texts from earlier sends
        // and only growth shows that this answer was dealt with.
        const size_t told = sent.told.size();
        handler(answer);
        ASSERT_TRUE(PumpUntil([&] { return sent.told.size() > told; }));
    }
    void Type(CCheckBoxListDlg& dialog, const QString& title, const QString& body)
    {
        // Enter adds to what is there, so texts kept after a refusal would end up in front of the
        // new ones without this.
        dialog.TitleEdit()->clear();
        dialog.BodyEdit()->clear();
        Enter(dialog.TitleEdit(), title);
        Enter(dialog.BodyEdit(), body);
    }
    // ASCII typed key by key, other text committed as an input method does;
    // a new line is the Return key.
    static void Enter(QWidget* edit, const QString& text)
    {
        edit->setFocus();
        for (const QChar c : text) {
            // Must come before the ASCII test: a new line is also below 0x80 and would otherwise
            // be typed as a character instead of pressing Return.
            if (c == '\n') {
                QTest::keyClick(edit, Qt::Key_Return);
            } else if (c.unicode() < 0x80) {
                QTest::keyClicks(edit, QString(c));
            } else {
                // Each QChar is committed by itself, so the texts must stay within characters of
                // one UTF-16 unit; a surrogate pair would arrive as two commits.
                QInputMethodEvent event;
                event.setCommitString(QString(c));
                QApplication::sendEvent(edit, &event);
            }
        }
    }
    // A fixture member, so it starts fresh for each test and is destroyed after the dialogs, which
    // are locals of the test bodies.
    Sent sent;
};

TEST_F(ComposerTest, StanzaForEachChoice)
{
    struct Case {
        int sendType;
        int receive;
        const wchar_t* target;
        const wchar_t* to;
        const wchar_t* group;
        const wchar_t* popup;
    };
    // The four rows cover both send types with both receive types once each. The to value follows
    // the send type alone, directpopup the receive type alone, and group the target: all-group
    // without one, the id g42 with one.
    const Case cases[] = {
        {CCheckBoxListDlg::IDC_ALL_USERS, CCheckBoxListDlg::IDC_CLICK_TO_VIEW, L"", L"all-user", L"all-group", L"no"},
        {CCheckBoxListDlg::IDC_ONLINE_USERS, CCheckBoxListDlg::IDC_POP_UP, L"", L"online-user", L"all-group", L"yes"},
        {CCheckBoxListDlg::IDC_ALL_USERS, CCheckBoxListDlg::IDC_POP_UP, L"总部\\研发部\\", L"all-user", L"g42", L"yes"},
        {CCheckBoxListDlg::IDC_ONLINE_USERS, CCheckBoxListDlg::IDC_CLICK_TO_VIEW, L"总部\\研发部\\", L"online-user",
         L"g42", L"no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.to).toStdString() + " " + QString::fromWCharArray(c.popup).toStdString());
        // Cleared for each row, since the checks below expect exactly one stanza and nothing told
        // before the answer.
        sent.stanzas.clear();
        sent.told.clear();
        // An empty target starts with its terminator, so target[0] is zero and the id stays empty
        // too.
        CCheckBoxListDlg dialog(nullptr, c.target, c.target[0] ? L"g42" : L"", sent.Services());
        dialog.Open();
        // Clicks near the left edge at half height, where the button's indicator is. The middle of
        // a wide radio button can lie beyond its text, where a click does not count.
        QTest::mouseClick(dialog.Radio(c.sendType), Qt::LeftButton, {}, QPoint(6, dialog.Radio(c.sendType)->height() / 2));
        QTest::mouseClick(dialog.Radio(c.receive), Qt::LeftButton, {}, QPoint(6, dialog.Radio(c.receive)->height() / 2));
        Type(dialog, QStringLiteral("停电 <通知> & 安排"), QStringLiteral("今晚\n检修"));
        QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
        ASSERT_EQ(sent.stanzas.size(), 1u);
        // The title holds <, > and &, and the comparison is made after parsing, so it passes only
        // if the composer escaped them. The line break in the body has to survive as well.
        const std::vector<std::pair<std::wstring, std::wstring>> expected{
            {L"", L"message"},
            {L"@to", c.to},
            {L"@type", L"sys"},
            {L"@id", L"321"},
            {L"group", c.group},
            {L"time", FormatSendTime(1700000000)},
            {L"directpopup", c.popup},
            {L"subject", L"停电 <通知> & 安排"},
            {L"body", L"今晚\n检修"},
        };
        EXPECT_EQ(Parts(sent.stanzas[0]), expected);
        EXPECT_TRUE(sent.told.empty()) << "nothing is told before the server answers";
        Answer("ok");
        EXPECT_EQ(sent.told.back().first, L"系统消息发送成功");
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Enter, wherever it is pressed, keeps the window and what was typed; in
// the body it starts a new line. Nothing is sent.
TEST_F(ComposerTest, EnterNeverClosesTheWindow)
{
    CCheckBoxListDlg dialog(nullptr, L"", L"", sent.Services());
    dialog.Open();
    Type(dialog, QStringLiteral("title"), QStringLiteral("line"));
    // The body is left out because Return changes its text. The Send button is in the list to show
    // that Return on it does not press it.
    for (QWidget* place : std::initializer_list<QWidget*>{dialog.TitleEdit(), dialog.Radio(CCheckBoxListDlg::IDC_ALL_USERS),
                                                          dialog.SendButton(), &dialog}) {
        place->setFocus();
        QTest::keyClick(place, Qt::Key_Return);
        // The keypad's Enter is a separate key in Qt, and a plain QDialog reacts to it as it does
        // to Return, so both are tried.
        QTest::keyClick(place, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_TRUE(dialog.isVisible()) << place->objectName().toStdString();
    }
    // The cursor still stands behind "line", so Return followed by "more" gives two lines.
    Enter(dialog.BodyEdit(), QStringLiteral("\nmore"));
    EXPECT_EQ(dialog.TitleEdit()->text(), QStringLiteral("title"));
    EXPECT_EQ(dialog.BodyEdit()->toPlainText(), QStringLiteral("line\nmore"));
    EXPECT_TRUE(sent.stanzas.empty());
    // Esc still closes it, and the next opening starts with empty texts,
    // as after Cancel and after a sent message.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    dialog.Open();
    EXPECT_TRUE(dialog.TitleEdit()->text().isEmpty());
    EXPECT_TRUE(dialog.BodyEdit()->toPlainText().isEmpty());
    Type(dialog, QStringLiteral("t"), QStringLiteral("b"));
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    dialog.Open();
    EXPECT_TRUE(dialog.TitleEdit()->text().isEmpty());
    Type(dialog, QStringLiteral("t"), QStringLiteral("b"));
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    Answer("ok");
    EXPECT_FALSE(dialog.isVisible());
    dialog.Open();
    EXPECT_TRUE(dialog.TitleEdit()->text().isEmpty());
    EXPECT_TRUE(dialog.BodyEdit()->toPlainText().isEmpty());
}

TEST_F(ComposerTest, TitleLimitAndRefusals)
{
    // One dialog serves all the rows. A refused row leaves its texts in the window, and Type
    // clears them for the next.
    CCheckBoxListDlg dialog(nullptr, L"", L"", sent.Services());
    dialog.Open();
    struct Case {
        const char* what;
        QString title;
        QString body;
        const wchar_t* told;
        bool sends;
    };
    // 60 and 61 sit on either side of the limit. The character used takes three bytes in UTF-8, so
    // accepting 60 of them, 180 bytes, shows that characters are counted and not bytes.
    const Case cases[] = {
        {"61 characters", QString(61, QChar(0x5b57)), "b", L"系统消息标题字数超过60个字！", false},
        {"empty body", "t", "", L"请填入系统消息的标题和内容", false},
        {"empty title", "", "b", L"请填入系统消息的标题和内容", false},
        {"blanks are a title", "   ", "b", L"系统消息发送成功", true},
        {"60 characters", QString(60, QChar(0x5b57)), "b", L"系统消息发送成功", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.stanzas.clear();
        // Needed after a row that sends, because success closes the window.
        dialog.Open();
        Type(dialog, c.title, c.body);
        QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
        if (c.sends)
            Answer("ok");
        // told is not cleared between rows: back() is this row's text, and the first entry remains
        // for the caption check after the loop. Refusals are told during the click, so they need
        // no pumping.
        ASSERT_FALSE(sent.told.empty());
        EXPECT_EQ(sent.told.back().first, c.told);
        EXPECT_EQ(sent.stanzas.size(), c.sends ? 1u : 0u);
        // A refusal keeps the texts as typed.
        if (!c.sends) {
            // For the 61-character row this also shows that the field does not cut the title to 60
            // by itself.
            EXPECT_EQ(dialog.TitleEdit()->text(), c.title);
        }
    }
    EXPECT_EQ(sent.told[0].second, L"提示");

    // The sender fails: told, the window stays.
    sent.result = -1;
    dialog.Open();
    Type(dialog, "t", "b");
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    EXPECT_EQ(sent.told.back().first, L"系统消息发送失败");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(platform::GetResultFunc(platform::ResultKind::Message, 321)) << "no handler left behind";
}

// Success is told only when the server accepts the message; a refusal or
// no answer at all is a failure that keeps the window and the texts, and
// no second message goes out while one is awaited.
TEST_F(ComposerTest, OutcomeIsTheServersAnswer)
{
    CCheckBoxListDlg dialog(nullptr, L"", L"", sent.Services());
    dialog.Open();
    Type(dialog, "t", "b");
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    ASSERT_EQ(sent.stanzas.size(), 1u);
    EXPECT_TRUE(dialog.AwaitingAnswer());
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    EXPECT_EQ(sent.stanzas.size(), 1u) << "one message at a time";
    Answer("error");
    EXPECT_EQ(sent.told.back().first, L"系统消息发送失败");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.TitleEdit()->text(), QStringLiteral("t"));

    // No answer in time: a failure, and a late answer tells nothing more.
    CCheckBoxListDlg::Services quick = sent.Services();
    // Set on a copy, so only the second dialog gives up after a millisecond; nobody answers it,
    // and the wait runs out while events are pumped.
    quick.answerTimeout = std::chrono::milliseconds(1);
    CCheckBoxListDlg waiting(nullptr, L"", L"", quick);
    waiting.Open();
    Type(waiting, "t", "b");
    // The refusal above already told the same failure text, so only a growing count proves that
    // the timeout told its own.
    const size_t told = sent.told.size();
    QTest::mouseClick(waiting.SendButton(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return sent.told.size() > told; }));
    EXPECT_EQ(sent.told.back().first, L"系统消息发送失败");
    EXPECT_TRUE(waiting.isVisible());
    EXPECT_FALSE(waiting.AwaitingAnswer());
    EXPECT_FALSE(platform::GetResultFunc(platform::ResultKind::Message, 321)) << "the handler went with the wait";
}

TEST_F(ComposerTest, DepartmentHandedOverIsTheOneSentTo)
{
    CCheckBoxListDlg dialog(nullptr, L"总部\\研发部\\", L"g42", sent.Services());
    dialog.Open();
    EXPECT_EQ(dialog.Radio(CCheckBoxListDlg::IDC_ONLINE_USERS)->text(), QStringLiteral("在线用户(总部\\研发部\\)"));
    EXPECT_EQ(dialog.Radio(CCheckBoxListDlg::IDC_ALL_USERS)->text(), QStringLiteral("系统广播(总部\\研发部\\)"));
    // With permission, opening selects these two by itself, so the send below needs no click on a
    // radio button.
    EXPECT_TRUE(dialog.Radio(CCheckBoxListDlg::IDC_ALL_USERS)->isChecked());
    EXPECT_TRUE(dialog.Radio(CCheckBoxListDlg::IDC_CLICK_TO_VIEW)->isChecked());
    Type(dialog, QStringLiteral("周五停电"), QStringLiteral("18:00 起机房检修，详见 http://intra.example/notice"));
    SaveScreenshot(dialog, "composer_department");
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    ASSERT_EQ(sent.stanzas.size(), 1u);
    EXPECT_NE(sent.stanzas[0].find(L"<group>g42</group>"), std::wstring::npos);
    Answer("ok");

    // Re-targeted: the next send goes to the new department; without an id
    // nothing goes out.
    dialog.SetTargetGroup(L"总部\\市场部\\", L"g7");
    // The successful send closed the window, and this opening puts the new department into the
    // labels.
    dialog.Open();
    EXPECT_EQ(dialog.Radio(CCheckBoxListDlg::IDC_ONLINE_USERS)->text(), QStringLiteral("在线用户(总部\\市场部\\)"));
    Type(dialog, "t", "b");
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    ASSERT_EQ(sent.stanzas.size(), 2u);
    EXPECT_NE(sent.stanzas[1].find(L"<group>g7</group>"), std::wstring::npos);
    Answer("ok");
    // A named department with an empty id is refused, whereas an empty name with an empty id means
    // the whole organisation.
    dialog.SetTargetGroup(L"总部\\市场部\\", L"");
    dialog.Open();
    Type(dialog, "t", "b");
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    EXPECT_EQ(sent.stanzas.size(), 2u);
    EXPECT_EQ(sent.told.back().first, L"获得用户组ID号失败，系统消息发送失败");
}

TEST_F(ComposerTest, WithoutPermissionTheTemplateStays)
{
    sent.permissions.clear();
    CCheckBoxListDlg dialog(nullptr, L"总部\\", L"g1", sent.Services());
    dialog.Open();
    EXPECT_EQ(dialog.Radio(CCheckBoxListDlg::IDC_ALL_USERS)->text(), QStringLiteral("系统广播"));
    EXPECT_FALSE(dialog.Radio(CCheckBoxListDlg::IDC_ALL_USERS)->isChecked());
    EXPECT_FALSE(dialog.Radio(CCheckBoxListDlg::IDC_CLICK_TO_VIEW)->isChecked());
    // Department permission alone is enough.
    sent.permissions.insert(L"allow_department_message");
    // The same dialog asks for the permissions again on opening, so a right gained since then
    // takes effect.
    dialog.Open();
    EXPECT_TRUE(dialog.Radio(CCheckBoxListDlg::IDC_ALL_USERS)->isChecked());
}

} // namespace
