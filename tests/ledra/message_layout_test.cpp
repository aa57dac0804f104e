// How a page's messages stand in the history manager's message view, through
// its main window as the program builds it and as the view paints them:
// each message's header, then its text right under it, and its pictures
// right under the text before them (and the text after them right under the
// pictures), pictures placed one after another top to top, with no band as
// tall as a picture above any text or picture; every picture painted whole
// at its size, and found by a click where it is painted.
#include "testsupport/qt_app.h"
#include "ledra_support.h"
#include "main_window.h"

#include "platform/folders.h"
#include "platform/picture_decode_queue.h"
#include "richedit/picture_objects.h"
#include "testsupport/event_loop.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>

#include <memory>
#include <optional>

using namespace ledratest;

// Named: the test programs are built as one unit, beside the other files'
// helpers.
namespace messagelayout {

// One thing a message shows below its header: a run of its text, or a
// picture of a solid colour (a colour no text of the view is painted in).
struct Shown {
    const char* text = nullptr;
    QColor colour;
    QSize size;
    // A picture that follows another picture on the same line.
    bool besidePrevious = false;
};

Shown Text(const char* text) { return {text, {}, {}, false}; }
Shown Picture(QColor colour, QSize size, bool besidePrevious = false) { return {nullptr, colour, size, besidePrevious}; }

// A vertical extent in the view's viewport.
struct Extent {
    qreal top = 0;
    qreal bottom = 0;
};

class MessageLayoutTest : public LedraFixture {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("ledra_tests");
        LedraFixture::SetUp();
        ASSERT_TRUE(platform::CreateIMDirsBy(DataFolder()));
    }
    void TearDown() override
    {
        m_window.reset();
        platform::DrainPictureDecodes();
        LedraFixture::TearDown();
    }

    static std::string Png(QSize size, QColor colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "PNG"));
        return bytes.toStdString();
    }

    // Each message a record from u3 in turn, its pictures kept packed in
    // the history as a peer sent them; then u3's view opened and shown,
    // its pictures decoded and swapped in.
    void Open(const std::vector<std::vector<Shown>>& messages)
    {
        std::vector<his_feild_st> records;
        for (const std::vector<Shown>& message : messages) {
            std::vector<RichObject> objects;
            for (const Shown& shown : message)
                objects.push_back(shown.text ? RichObject{L"0", {}, platform::UTF82W(shown.text)}
                                             : RichObject{L"3",
                                                          {{L"Data", PackedPicture(m_root, {{"p.png", Png(shown.size, shown.colour)}})}},
                                                          L""});
            records.push_back(Record(L"single", m_now - kDay + static_cast<int64_t>(records.size()), L"u3", L"me",
                                     TextBody(RichText(objects))));
        }
        Write(records);
        m_window = std::make_unique<CMainWnd>(HistoryOptions{DataFolder(), L"me", L"u3", L""}, AppFolder());
        ASSERT_EQ(m_window->Init(), ConversationTree::kOk);
        m_window->show();
        const CPictureObjects& pictures = *m_window->Pictures();
        ASSERT_TRUE(testsupport::PumpUntil([&] {
            for (int i = 0; i < pictures.NextInsertionIndex(); ++i)
                if (const CPictureObjects::Object* object = pictures.ObjectByInsertion(i);
                    object && CPictureObjects::IsWaiting(*object))
                    return false;
            return true;
        }));
        m_window->View()->verticalScrollBar()->setValue(0);
    }

    qreal Scroll() const { return m_window->View()->verticalScrollBar()->value(); }

    // Where the letters of the first line of `block` from `position` on
    // stand: its base line, up by its font's ascent and down by its
    // descent.
    Extent LettersAt(int position) const
    {
        QTextDocument* doc = m_window->View()->document();
        const QTextBlock block = doc->findBlock(position);
        const QTextLayout* layout = block.layout();
        const QTextLine line = layout->lineForTextPosition(position - block.position());
        QTextCursor after(doc);
        after.setPosition(position + 1);
        const QFontMetricsF metrics(after.charFormat().font());
        const qreal base = layout->position().y() + line.y() + line.ascent() - Scroll();
        return {base - metrics.ascent(), base + metrics.descent()};
    }

    int PositionOf(const char* text) const
    {
        const QTextCursor found = m_window->View()->document()->find(QString::fromUtf8(text));
        EXPECT_FALSE(found.isNull()) << text;
        return found.isNull() ? 0 : found.selectionStart();
    }

    // The box the viewport paints in exactly `colour`.
    static std::optional<QRect> PaintedBox(const QImage& painted, QColor colour)
    {
        QRect box;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                if (painted.pixelColor(x, y) == colour)
                    box |= QRect(x, y, 1, 1);
        return box.isNull() ? std::nullopt : std::optional<QRect>(box);
    }

    // Each message stands right under the one before it, and each thing it
    // shows right under the thing before it (its first under its header),
    // or top to top with the picture before it in its row.
    void ExpectStandsRightUnder(const std::vector<std::vector<Shown>>& messages)
    {
        const QImage painted = m_window->View()->viewport()->grab().toImage();
        QTextDocument* doc = m_window->View()->document();
        // One line of the body's text: the most any gap may be.
        const qreal line = QFontMetricsF(QTextCursor(doc).charFormat().font()).lineSpacing();
        std::optional<Extent> before;   // of the previous message's last thing
        for (size_t m = 0; m < messages.size(); ++m) {
            SCOPED_TRACE("message " + std::to_string(m + 1));
            const std::vector<Shown>& message = messages[m];
            // The header is the paragraph before the one the message's
            // first text stands in.
            const Shown* text = nullptr;
            for (const Shown& shown : message)
                if (shown.text && !text)
                    text = &shown;
            ASSERT_NE(text, nullptr) << "each message of the table has text";
            const QTextBlock header = doc->findBlock(PositionOf(text->text)).previous();
            ASSERT_TRUE(header.isValid());
            Extent last = LettersAt(header.position());
            if (before) {
                EXPECT_GE(last.top, before->bottom - 1) << "the header overlaps the message before";
                EXPECT_LE(last.top - before->bottom, line) << "a band between the messages";
            }
            Extent previousPicture;
            for (const Shown& shown : message) {
                Extent now;
                if (shown.text) {
                    SCOPED_TRACE(shown.text);
                    now = LettersAt(PositionOf(shown.text));
                } else {
                    SCOPED_TRACE("the picture of colour " + shown.colour.name().toStdString());
                    const std::optional<QRect> box = PaintedBox(painted, shown.colour);
                    ASSERT_TRUE(box) << "the picture is not painted";
                    EXPECT_EQ(box->size(), shown.size) << "the picture is not painted whole at its size";
                    // A click finds the picture where it is painted.
                    const std::optional<ViewPicture> found = m_window->PictureAt(box->center());
                    ASSERT_TRUE(found) << "no picture found where it is painted";
                    EXPECT_EQ(found->place, *box);
                    now = {qreal(box->top()), qreal(box->bottom() + 1)};
                    if (shown.besidePrevious) {
                        EXPECT_EQ(now.top, previousPicture.top) << "pictures in a row stand top to top";
                        last = {std::min(last.top, now.top), std::max(last.bottom, now.bottom)};
                        previousPicture = now;
                        continue;
                    }
                    previousPicture = now;
                }
                EXPECT_GE(now.top, last.bottom - 1) << "not under what the message shows before it";
                EXPECT_LE(now.top - last.bottom, line)
                    << "a band of " << now.top - last.bottom << " px above it; one line is " << line << " px";
                last = now;
            }
            before = last;
        }
    }

    std::unique_ptr<CMainWnd> m_window;
};

TEST_F(MessageLayoutTest, TextAndPicturesStandRightUnderTheHeaderAndUnderEachOther)
{
    const std::vector<std::vector<Shown>> messages = {
        {Text("看图"), Picture(Qt::red, {240, 160})},
        {Text("只有文字")},
        {Picture(Qt::green, {160, 100}), Text("图后")},
        {Text("两张"), Picture(Qt::blue, {120, 60}), Picture(Qt::yellow, {120, 140}, true), Text("之后")},
    };
    Open(messages);
    ExpectStandsRightUnder(messages);
}

} // namespace messagelayout
