// A received body with far more faces than a view shows as pictures: every
// run of text still shows, in order, and the faces past the cap show as
// their placeholder text. A body with a very long run of text: the run is
// shown in paragraphs laid out part by part, and keeps its text; a run of
// megabytes goes into the view a slice a turn of the event loop, before
// whatever was appended after it.
#include "richedit/vis_rich_edit.h"

#include "edit_support.h"
#include "testsupport/event_loop.h"

#include <QClipboard>
#include <QTimer>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <filesystem>
#include <vector>

using namespace richedit;
using namespace richtest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return platform::UTF82W(s); }

// "<n>:" text runs, each followed by `facesPerRun` faces.
std::wstring BodyOf(int runs, int facesPerRun)
{
    std::wstring body = L"<OvikRichEditFormat>";
    for (int run = 0; run < runs; ++run) {
        body += L"<Object type=\"0\">" + std::to_wstring(run) + L":</Object>";
        for (int face = 0; face < facesPerRun; ++face)
            body += L"<Object type=\"1\" sysfaceindex=\"9003\"/>";
    }
    return body + L"</OvikRichEditFormat>";
}

class BigBodyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(RegisterPictel());
        fs::create_directories(m_dir.str() + "face");
        fs::copy_file(FACE_DIR "/face.gif", m_dir.str() + "face/3.gif");
    }
    TempDir m_dir;
};

TEST_F(BigBodyTest, FacesPastTheCapShowAsTextAndEveryRunShows)
{
    const int runs = 50;
    const int facesPerRun = 3 * kMaxObjectsPerBody / runs + 1; // three times the cap in all
    const std::wstring body = BodyOf(runs, facesPerRun);
    for (bool history : {false, true}) {
        SCOPED_TRACE(history ? "history reader" : "message reader");
        CVisRichEditCtrl view;
        view.resize(420, 260);
        view.SetReadOnlyMode();
        view.SetFaceFolder(W(m_dir.str() + "face/"));
        view.AppendText(L"before ");
        if (history)
            view.InsertHistoryXml(body, QTextCharFormat(), {}, L"");
        else
            view.InsertMessageXml(body, QTextCharFormat(), L"", L"", {});

        EXPECT_EQ(view.Pictures().Count(), static_cast<size_t>(kMaxObjectsPerBody));
        // What the view holds, objects as '#': the runs in order, the first
        // faces as pictures and the rest as placeholders.
        std::wstring shown;
        for (const ContentPiece& piece : view.Content())
            shown += piece.isObject ? L"#" : piece.text;
        std::wstring expected = L"before ";
        int faces = 0;
        for (int run = 0; run < runs; ++run) {
            expected += std::to_wstring(run) + L":";
            for (int face = 0; face < facesPerRun; ++face, ++faces)
                expected += faces < kMaxObjectsPerBody ? std::wstring(L"#") : std::wstring(kSystemFaceText);
        }
        EXPECT_EQ(shown, expected);
        // The caret ends after the body.
        EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1);
    }
}

TEST_F(BigBodyTest, PicturesPastTheCapAreNotStored)
{
    // Pictures of the picture folder carry their zipped bytes; the ones past
    // the cap must not be written out only to be shown as text.
    std::wstring body = L"<OvikRichEditFormat>";
    for (int face = 0; face < kMaxObjectsPerBody; ++face)
        body += L"<Object type=\"1\" sysfaceindex=\"9003\"/>";
    body += L"<Object type=\"6\" Data=\"UEsDBA==\" PicName=\"late.png\"/></OvikRichEditFormat>";
    const std::string pictures = m_dir.str() + "Picture/";
    CVisRichEditCtrl view;
    view.SetFaceFolder(W(m_dir.str() + "face/"));
    view.InsertMessageXml(body, QTextCharFormat(), W(pictures), W(m_dir.str()), {});
    EXPECT_FALSE(fs::exists(pictures + "late.png"));
    EXPECT_TRUE(view.toPlainText().endsWith(QString::fromWCharArray(kPictureText)));
}

// The long runs: each case is shown after "before " in a fresh view.
TEST_F(BigBodyTest, LongRunsAreLaidOutInPartsAndKeepTheirText)
{
    const int part = CVisRichEditCtrl::kPartChars;
    const std::wstring words = [] {
        std::wstring text;
        while (text.size() < 40000)
            text += L"please bring the report ";
        return text;
    }();
    const std::wstring lines = [&] {
        std::wstring text;
        for (int i = 0; text.size() < 30000; ++i)
            text += L"line " + std::to_wstring(i) + L"\n";
        return text + std::wstring(3 * part, L'长') + L"\nlast";
    }();
    // A run without a break opportunity, with a letter outside the basic
    // plane (a surrogate pair) across every place it could be cut.
    std::wstring unbreakable;
    while (unbreakable.size() < 30000) {
        unbreakable += std::wstring(part - 1, L'x');
        unbreakable += L"\U0001D400";
    }
    // The run is converted for the document a piece at a time: line breaks
    // right before, at and after where a piece ends, and letters outside
    // the basic plane across every piece's end.
    const int piece = CVisRichEditCtrl::kConvertChars;
    std::wstring breaksAtPieceEnds(3 * piece, L'y');
    for (const int at : {piece - 1, 2 * piece, 2 * piece + 2})
        breaksAtPieceEnds[at] = L'\n';
    const std::wstring wide(piece + 3, L'\U0001D400');
    // Line breaks as a peer's format carries them.
    std::wstring carriageReturns;
    while (carriageReturns.size() < 20000)
        carriageReturns += L"回车换行\r\n单独回车\r";
    carriageReturns += L"end";
    std::wstring withNewLines = carriageReturns;
    std::replace(withNewLines.begin(), withNewLines.end(), L'\r', L'\n');
    for (size_t at = withNewLines.find(L"\n\n"); at != std::wstring::npos; at = withNewLines.find(L"\n\n", at))
        withNewLines.erase(at, 1);
    const struct {
        const char* name;
        std::wstring text;
        std::wstring shown; // empty: the text itself
    } cases[] = {
        {"Chinese in one line", std::wstring(100000, L'字'), {}},
        {"words in one line", words, {}},
        {"many lines and a long one", lines, {}},
        {"no break opportunity", unbreakable, {}},
        {"just over the threshold", std::wstring(CVisRichEditCtrl::kLongTextChars + 1, L'字'), {}},
        {"line breaks where pieces end", breaksAtPieceEnds, {}},
        {"letters outside the basic plane", wide, {}},
        {"carriage returns", carriageReturns, withNewLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVisRichEditCtrl view;
        // Whole, however long: the runs' own layout is what is tested.
        view.SetShownMessageChars(0);
        view.resize(420, 260);
        view.SetReadOnlyMode();
        view.show();
        view.AppendText(L"before ");
        view.InsertMessageXml(c.text, QTextCharFormat(), L"", L"", {});

        // All the text is there at once, and reads back whole.
        std::wstring shown;
        for (const ContentPiece& piece : view.Content())
            shown += piece.text;
        const std::wstring& expected = c.shown.empty() ? c.text : c.shown;
        EXPECT_TRUE(shown == L"before " + expected) << shown.size() << " characters instead of " << expected.size() + 7;
        // No paragraph longer than a part, none ending inside a surrogate pair.
        QTextDocument& document = *view.document();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(block.length() - 1, part + 7);
            EXPECT_FALSE(block.length() > 1 && block.text().back().isHighSurrogate());
        }
        // The end is laid out at once; the rest comes from the event loop.
        EXPECT_TRUE(document.lastBlock().isVisible());
        EXPECT_GT(document.lastBlock().layout()->lineCount(), 0);
        EXPECT_TRUE(view.HasDeferredText());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !view.HasDeferredText(); }, std::chrono::minutes(1)));
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            ASSERT_TRUE(block.isVisible()) << block.blockNumber();
            ASSERT_GT(block.layout()->lineCount(), 0) << block.blockNumber();
        }
        // The view still ends at the bottom.
        EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());

        // Copying joins the cut paragraphs again.
        view.ExecuteCommand(kCmdSelectAll);
        view.ExecuteCommand(kCmdCopy);
        const QString copied = QApplication::clipboard()->text();
        const QString copiedExpected = QString::fromStdWString(L"before " + expected);
        EXPECT_TRUE(copied == copiedExpected) << copied.size() << " characters copied instead of " << copiedExpected.size() << ": "
                                        << copied.left(40).toStdString();
    }
}

TEST_F(BigBodyTest, ClearingWhileLongRunsWaitLeavesNothingToLayOut)
{
    CVisRichEditCtrl view;
    view.resize(420, 260);
    const std::wstring run(5 * CVisRichEditCtrl::kPartChars, L'字');
    view.InsertMessageXml(run, QTextCharFormat(), L"", L"", {});
    view.InsertMessageXml(L"between", QTextCharFormat(), L"", L"", {});
    view.InsertMessageXml(run, QTextCharFormat(), L"", L"", {});
    ASSERT_TRUE(view.HasDeferredText());
    // Both runs wait, and both are laid out in the end.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !view.HasDeferredText(); }, std::chrono::minutes(1)));
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        EXPECT_TRUE(block.isVisible()) << block.blockNumber();

    view.InsertMessageXml(run, QTextCharFormat(), L"", L"", {});
    ASSERT_TRUE(view.HasDeferredText());
    view.ClearContent();
    EXPECT_FALSE(view.HasDeferredText());
    view.InsertMessageXml(L"short", QTextCharFormat(), L"", L"", {});
    EXPECT_FALSE(view.RevealDeferredText());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("short"));
}

// A body kept as UTF-8 (a held message), or a long text object of the
// rich format, is converted a piece at a time: whatever falls on a piece's
// end (a character of several bytes, a CR LF pair) comes out whole, the
// line breaks as the view writes them, before what was appended after it.
TEST_F(BigBodyTest, ALongUtf8TextKeepsItsTextAcrossThePiecesItIsConvertedIn)
{
    const std::string pattern = "字\xF0\x9F\x98\x80\r\nb\r"; // 字, a letter of four bytes, CR LF, b, a lone CR
    enum class Given { PlainUtf8, RichUtf8, RichWide };
    struct Case {
        Given given;
        int shift;
    };
    std::vector<Case> cases;
    for (int shift = 0; shift < 9; ++shift)
        cases.push_back({Given::PlainUtf8, shift});
    for (const Given given : {Given::RichUtf8, Given::RichWide})
        for (const int shift : {0, 3})
            cases.push_back({given, shift});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "given " << static_cast<int>(c.given) << ", shift " << c.shift);
        std::string text(static_cast<size_t>(CVisRichEditCtrl::kConvertChars - 4 + c.shift), 'a');
        while (text.size() < static_cast<size_t>(2 * CVisRichEditCtrl::kSliceChars))
            text += pattern;
        text += "end";
        std::wstring expected = W(text);
        richedit::FromFormatLineBreaksInPlace(expected);
        CVisRichEditCtrl view;
        view.SetShownMessageChars(0);
        view.resize(420, 260);
        view.SetReadOnlyMode();
        view.show();
        view.AppendText(L"before ");
        if (c.given == Given::PlainUtf8) {
            view.InsertMessageUtf8(text, QTextCharFormat(), L"", L"", {});
        } else {
            // The long text, then a short one of its own.
            const std::string rich = "<OvikRichEditFormat><Object type=\"0\">" + text +
                                     "</Object><Object type=\"0\">|tail</Object></OvikRichEditFormat>";
            expected += L"|tail";
            if (c.given == Given::RichUtf8)
                view.InsertMessageUtf8(rich, QTextCharFormat(), L"", L"", {});
            else
                view.InsertMessageXml(W(rich), QTextCharFormat(), L"", L"", {});
        }
        view.InsertMessageXml(L"after", QTextCharFormat(), L"", L"", {});
        ASSERT_TRUE(view.HasPendingSlices()) << "the text went in at once";
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !view.HasPendingSlices(); }, std::chrono::minutes(2)));
        std::wstring shown;
        for (const ContentPiece& piece : view.Content())
            shown += piece.text;
        EXPECT_TRUE(shown == L"before " + expected + L"after")
            << shown.size() << " characters instead of " << expected.size() + 12;
    }
}

// What went into the view and when the event loop answered, in order: "S"
// for a slice of text, "T" for a turn of a timer of the test.
TEST_F(BigBodyTest, AVeryLongRunGoesInSliceBySliceBeforeWhatFollows)
{
    const int slice = CVisRichEditCtrl::kSliceChars;
    // Words in long lines, 1.2 million characters: more than four slices.
    std::wstring text;
    for (int line = 0; text.size() < 1200000; ++line) {
        for (int word = 0; word < 20000; ++word)
            text += L"report" + std::to_wstring(line) + L' ';
        text += L'\n';
    }
    text += L"end";
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the view goes midway" : "the view stays");
        std::string order;
        int largest = 0;
        auto view = std::make_unique<CVisRichEditCtrl>();
        view->SetShownMessageChars(0);
        view->resize(420, 260);
        view->SetReadOnlyMode();
        view->show();
        view->AppendText(L"before ");
        view->InsertMessageXml(text, QTextCharFormat(), L"", L"", {});
        // A later message, appended before the run is in whole.
        view->InsertMessageXml(L"after", QTextCharFormat(), L"", L"", {});
        QTextDocument& document = *view->document();
        EXPECT_LT(document.characterCount(), slice + slice / 8) << "more than a slice went in at once";
        ASSERT_TRUE(view->HasPendingSlices());

        QObject::connect(&document, &QTextDocument::contentsChange, view.get(), [&](int, int removed, int added) {
            // Laying out hidden paragraphs changes no character.
            if (added > removed) {
                order += 'S';
                largest = std::max(largest, added);
            }
        });
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] { order += 'T'; });
        turn.start();
        if (closed) {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return order.find('S') != std::string::npos; }));
            view.reset();
            // Nothing is left to run for the view that went.
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
            continue;
        }
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !view->HasDeferredText(); }, std::chrono::minutes(2)));
        turn.stop();
        // The rest came in several slices, none larger than a slice and a
        // part with their breaks, and the loop answered between every two.
        EXPECT_GE(std::count(order.begin(), order.end(), 'S'), 4) << order.substr(0, 80);
        EXPECT_LE(largest, slice + 2 * CVisRichEditCtrl::kPartChars);
        EXPECT_EQ(order.find("SS"), std::string::npos) << order.substr(0, 80);
        // Whole and in order: the later message after the run.
        std::wstring shown;
        for (const ContentPiece& piece : view->Content())
            shown += piece.text;
        EXPECT_TRUE(shown == L"before " + text + L"after") << shown.size() << " characters instead of "
                                                           << text.size() + 12;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            ASSERT_LE(block.length() - 1, CVisRichEditCtrl::kPartChars + 7) << block.blockNumber();
    }
}

} // namespace
