// A conversation holding a message of megabytes, opened as the client opens
// the history manager on a peer: the page shows a bounded part of it in
// bounded paragraphs, says what it left out, answers events while it is
// laid out, and the export still holds the whole message.
#include "testsupport/qt_app.h"
#include "ledra_support.h"
#include "ledra_app.h"
#include "main_window.h"
#include "msg_writer.h"

#include "common/font_record.h"
#include "msgflow/msg_cache.h"
#include "testsupport/event_loop.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace ledratest;

namespace {

QApplication& LongMessageApp() { return testsupport::TestApplication("ledra_tests"); }


// A received chat's history record, as the client writes it.
his_feild_st ReceivedChat(const std::wstring& text, int64_t time)
{
    FontRecord font;
    font.SetFaceName(L"微软雅黑");
    font.height = -12;
    font.weight = 400;
    const std::wstring rich = L"<OvikRichEditFormat><Object type=\"0\">" + text + L"</Object></OvikRichEditFormat>";
    return Record(L"single", time, L"u1", L"me", ReceivedHistoryBody(rich, &font, 0));
}

// `chars` characters of Latin text, a line break after every `lineChars`
// characters (none for 0), then "END".
std::wstring LongText(size_t chars, size_t lineChars)
{
    std::wstring text;
    text.reserve(chars + chars / 8);
    const std::wstring word = L"budget ";
    size_t inLine = 0;
    while (text.size() < chars) {
        if (lineChars && inLine >= lineChars) {
            text += L"\r\n";
            inLine = 0;
        }
        text += word;
        inLine += word.size();
    }
    text += L"END";
    return text;
}

class LongMessageTest : public LedraFixture {
protected:
    void SetUp() override
    {
        LongMessageApp();
        LedraFixture::SetUp();
    }
};

// The page holds a bounded part of a message, in paragraphs no longer than
// the writer's.
void ExpectBoundedPage(const QTextDocument& doc)
{
    ASSERT_LT(static_cast<size_t>(doc.characterCount()), CMsgWriter::kShownChars + 4096);
    int longest = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length() - 1);
    ASSERT_LE(longest, CMsgWriter::kPartChars);
}

TEST_F(LongMessageTest, APageShowsABoundedPartOfAHugeMessageAndTheExportAllOfIt)
{
    struct Case {
        const char* what;
        size_t chars;
        size_t lineChars;
    };
    const Case cases[] = {{"one line of 4 MiB", 4u << 20, 0}, {"lines of 390 KB", 2u << 20, 390000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_data / "history.db");
        const std::wstring text = LongText(c.chars, c.lineChars);
        std::vector<his_feild_st> records = Chat(L"u1", 3, m_now - kDay);
        records.push_back(ReceivedChat(text, m_now - 60));
        Write(records);

        // As main() does: the window opened on the peer, then shown.
        const ledra::AppSetup setup;
        HistoryOptions options{DataFolder(), L"me", L"u1", L""};
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        ASSERT_EQ(window.Browser().Page().entries.size(), 4u);
        QTextDocument& doc = *window.View()->document();

        // Bounded work: the page holds the message's first characters, in
        // paragraphs no longer than the writer's, and says how many it left
        // out.
        ExpectBoundedPage(doc);
        if (HasFatalFailure())
            return;
        const QString shown = window.View()->toPlainText();
        EXPECT_TRUE(shown.contains(QStringLiteral("budget budget")));
        EXPECT_TRUE(shown.contains(QStringLiteral("以下 ")));
        EXPECT_TRUE(shown.contains(QStringLiteral(" 个字未显示，导出聊天记录可得全文")));
        EXPECT_FALSE(shown.contains(QStringLiteral("END")));

        // The window thread answers events while the page is laid out: an
        // event posted as it shows comes through, with the page laid out.
        ledra::ShowMainWindow(window);
        bool answered = false;
        QMetaObject::invokeMethod(&window, [&answered] { answered = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return answered; }));
        EXPECT_GT(doc.documentLayout()->documentSize().height(), 0);

        // The export writes the whole message.
        const fs::path exported = m_root / (std::string("export-") + std::to_string(c.lineChars) + ".txt");
        window.Browser().OpenNode(L"frd_msg*u1");
        ASSERT_TRUE(window.Reader().ExportText(platform::UTF82W(exported.string())));
        std::ifstream in(exported, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_GE(bytes.size(), c.chars);
        EXPECT_NE(bytes.find("budget END"), std::string::npos);
        window.close();
    }
}

// A body the client's builder would end at its first NUL, as another writer
// of the store may leave it: NULs in one long line, or a line break after
// each. The page shows its bounded part (each NUL as a replacement
// character) as for any long line, and the window answers while it is laid
// out.
TEST_F(LongMessageTest, NulBytesInAHugeBodyLeaveThePageBounded)
{
    struct Case {
        const char* what;
        const wchar_t* afterNul;
    };
    const Case cases[] = {{"NULs in one line", L""}, {"a line break after every NUL", L"\r\n"}};
    constexpr wchar_t kNulMark = L'\u2400';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_data / "history.db");
        std::wstring text;
        while (text.size() < (1u << 20))
            text += std::wstring(L"budget ") + kNulMark + c.afterNul;
        his_feild_st chat = ReceivedChat(text, m_now - 60);
        std::replace(chat.content.begin(), chat.content.end(), kNulMark, L'\0');
        std::vector<his_feild_st> records = Chat(L"u1", 3, m_now - kDay);
        records.push_back(chat);
        Write(records);

        const ledra::AppSetup setup;
        HistoryOptions options{DataFolder(), L"me", L"u1", L""};
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        const std::vector<MsgEntry>& entries = window.Browser().Page().entries;
        ASSERT_EQ(entries.size(), 4u);
        ASSERT_EQ(entries.back().record.items.size(), 1u);
        const BodyItem& item = entries.back().record.items[0];
        EXPECT_EQ(item.text.size(), CMsgWriter::kShownChars);
        EXPECT_EQ(item.text.substr(0, 8), L"budget \xFFFD");
        // Every character counted, each NUL as one; a stored line end is
        // one "\n" once read.
        const auto lineEnds = static_cast<size_t>(std::count(text.begin(), text.end(), L'\r'));
        EXPECT_EQ(item.text.size() + item.leftOut, text.size() - lineEnds);

        QTextDocument& doc = *window.View()->document();
        ExpectBoundedPage(doc);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral(" 个字未显示，导出聊天记录可得全文")));

        ledra::ShowMainWindow(window);
        bool answered = false;
        QMetaObject::invokeMethod(&window, [&answered] { answered = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return answered; }));

        // The export holds every word, each NUL as "?" (GBK has no
        // replacement character), each line end as CR LF.
        const fs::path exported = m_root / "export-nul.txt";
        window.Browser().OpenNode(L"frd_msg*u1");
        ASSERT_TRUE(window.Reader().ExportText(platform::UTF82W(exported.string())));
        std::ifstream in(exported, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string word = std::string("budget ?") + (*c.afterNul ? "\r\n" : "");
        size_t words = 0;
        for (size_t at = bytes.find(word); at != std::string::npos; at = bytes.find(word, at + word.size()))
            ++words;
        EXPECT_EQ(words, static_cast<size_t>(std::count(text.begin(), text.end(), kNulMark)));
        window.close();
    }
}

} // namespace
