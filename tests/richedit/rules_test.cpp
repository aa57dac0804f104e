// The rich edit's decisions without a screen.
#include "richedit/rules.h"

#include "edit_support.h"

#include <QImage>
#include <QTextCharFormat>

#include <gtest/gtest.h>

using namespace richedit;

// The four rows cover each pairing of flag 0 and 1 with Ctrl: with 0 a plain Enter sends and
// Ctrl+Enter does not, with 1 it is the other way round.
TEST(RichEditRules, SendKeyTable)
{
    struct Row {
        int flag;
        bool ctrl;
        bool sends;
    } rows[] = {{0, false, true}, {0, true, false}, {1, false, false}, {1, true, true}};
    for (const Row& row : rows)
        EXPECT_EQ(EnterSends(row.flag, row.ctrl), row.sends) << "flag " << row.flag << " ctrl " << row.ctrl;
}

TEST(RichEditRules, PastePrecedence)
{
    // Each row after the first drops the highest-ranked format still offered and keeps those below
    // it, so two checks swapped in ChoosePaste fail at a row that prints its reason.
    struct Row {
        bool rich, files, image, html, text;
        PasteChoice choice;
        const char* why;
    } rows[] = {
        {true, true, true, true, true, PasteChoice::Nothing, "our own format pastes nothing"},
        {false, true, true, true, true, PasteChoice::FirstFile, "a file list before an image"},
        {false, false, true, true, true, PasteChoice::Image, "an image before text"},
        {false, false, false, true, true, PasteChoice::FormattedText, "formatted text before plain text"},
        {false, false, false, false, true, PasteChoice::PlainText, "plain text last"},
        {false, false, false, false, false, PasteChoice::Nothing, "nothing offered"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ChoosePaste(row.rich, row.files, row.image, row.html, row.text), row.choice) << row.why;
}

TEST(RichEditRules, ContextMenuChoice)
{
    // The picture menu needs a second argument of 0 along with a first of 1 or 2; a second
    // argument of 3 turns the same first argument 1 into the edit menu.
    EXPECT_EQ(ChooseContextMenu(1, 0), ContextMenuChoice::PictureMenu);
    EXPECT_EQ(ChooseContextMenu(2, 0), ContextMenuChoice::PictureMenu);
    EXPECT_EQ(ChooseContextMenu(1, 3), ContextMenuChoice::EditMenu);
    EXPECT_EQ(ChooseContextMenu(0, 0), ContextMenuChoice::EditMenu);
}

TEST(RichEditRules, TwipsTable)
{
    // Twips go by whole points: -12 at 120 dpi is 7.2 points, taken as 7, so 140 twips and not
    // 144. On the way back 140 * 120 / 1440 is 11.67, which rounds to 12 again. The sign flips
    // both ways, a negative height giving positive twips.
    struct Row {
        int height;
        int dpi;
        int twips;
        int back; // the height CharFormatToLogFont gives for those twips
    } rows[] = {
        {-12, 96, 180, -12}, {-16, 96, 240, -16}, {-13, 96, 200, -13}, {-12, 120, 140, -12},
        {-15, 96, 220, -15}, {12, 96, -180, 12},  {0, 96, 0, 0},
    };
    for (const Row& row : rows) {
        FontRecord font;
        font.height = row.height;
        font.weight = 700;
        font.italic = 1;
        font.SetFaceName(L"宋体");
        const CharFormatRecord format = LogFontToCharFormat(font, row.dpi);
        EXPECT_EQ(format.heightTwips, row.twips) << row.height << " at " << row.dpi;
        EXPECT_TRUE(format.bold);
        EXPECT_TRUE(format.italic);
        EXPECT_EQ(format.face, L"宋体");
        const FontRecord back = CharFormatToLogFont(format, row.dpi);
        EXPECT_EQ(back.height, row.back) << row.height << " at " << row.dpi;
        EXPECT_EQ(back.weight, 700);
    }
    FontRecord semiBold;
    semiBold.weight = 600;
    EXPECT_FALSE(LogFontToCharFormat(semiBold, 96).bold) << "bold only at exactly 700";
    EXPECT_EQ(MulDiv(-9, 1, 2), -5) << "halves round away from zero";
    EXPECT_EQ(MulDiv(9, 1, 2), 5);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);

    CharFormatRecord record;
    record.heightTwips = 200;
    record.face = L"微软雅黑";
    record.bold = true;
    record.underline = true;
    // Red sits in the lowest byte, the reverse of QRgb's order, so copying the number straight
    // over would give blue.
    record.color = 0x0000FF; // red
    const QTextCharFormat qt = ToTextCharFormat(record);
    EXPECT_DOUBLE_EQ(qt.fontPointSize(), 10.0);
    EXPECT_EQ(qt.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(FromTextCharFormat(qt).heightTwips, 200);
    EXPECT_EQ(FromTextCharFormat(qt).color, 0x0000FFu);
    EXPECT_TRUE(FromTextCharFormat(qt).bold);
    EXPECT_EQ(FromTextCharFormat(qt).face, L"微软雅黑");
}

TEST(RichEditRules, BmpHeaderBytes)
{
    richtest::App();
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    image.setPixelColor(0, 0, QColor(255, 0, 0)); // top-left, written last
    const std::string bmp = MakeBmpFile(image);
    // Rows of 3 pixels take 9 bytes, padded to 12; two rows.
    const uint32_t imageSize = 24;
    // The size must hold before the bytes are read by index below: 14 + 40 + 24 = 78.
    ASSERT_EQ(bmp.size(), 14u + 40u + imageSize);
    // Puts the value together from single bytes, lowest first, so neither the host's byte order
    // nor alignment matters; the uint8_t casts keep a byte of 0x80 or more from spreading its sign
    // into the upper bits.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint32_t(uint8_t(bmp[at + 2])) << 16
               | uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(bmp[at]) | uint8_t(bmp[at + 1]) << 8); };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), 40u + 0u + imageSize + 14u) << "file size";
    EXPECT_EQ(u16(6), 0u);
    EXPECT_EQ(u16(8), 0u);
    EXPECT_EQ(u32(10), 40u + 14u) << "bits offset";
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 3u);
    // A positive height in a BMP means rows stored from the bottom up, which the pixel checks
    // below rely on.
    EXPECT_EQ(u32(22), 2u);
    EXPECT_EQ(u16(26), 1u);
    EXPECT_EQ(u16(28), 24u);
    EXPECT_EQ(u32(34), imageSize);
    // Bottom row first, blue-green-red; the top-left pixel opens the last row.
    EXPECT_EQ(uint8_t(bmp[54]), 30);
    EXPECT_EQ(uint8_t(bmp[55]), 20);
    EXPECT_EQ(uint8_t(bmp[56]), 10);
    // The last row starts at 54 + 12 = 66, so red, the third byte of its first pixel, is at 68.
    EXPECT_EQ(uint8_t(bmp[66]), 0);
    EXPECT_EQ(uint8_t(bmp[68]), 255);
    // Qt's own reader takes the same bytes as a whole; (2, 1) is the right end of the row stored
    // first.
    const QImage back = QImage::fromData(reinterpret_cast<const uchar*>(bmp.data()), int(bmp.size()), "BMP");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(back.pixelColor(2, 1), QColor(10, 20, 30));
    EXPECT_TRUE(MakeBmpFile(QImage()).empty());
}

TEST(RichEditRules, SaveFormatByChosenName)
{
    // The flag decides before the name does: with true a .jpg is copied, with false it is encoded
    // as JPEG.
    EXPECT_EQ(ChooseSaveFormat(true, L"/x/a.jpg"), SaveFormat::CopyFile);
    EXPECT_EQ(ChooseSaveFormat(false, L"/x/a.jpg"), SaveFormat::Jpeg);
    EXPECT_EQ(ChooseSaveFormat(false, L"/x/a.JPG"), SaveFormat::Jpeg);
    EXPECT_EQ(ChooseSaveFormat(false, L"/x/a.bmp"), SaveFormat::Bmp);
    // An extension of .jpeg does not count as .jpg; it falls to BMP like a name with no extension.
    EXPECT_EQ(ChooseSaveFormat(false, L"/x/a.jpeg"), SaveFormat::Bmp);
    EXPECT_EQ(ChooseSaveFormat(false, L"/x/noext"), SaveFormat::Bmp);
}

TEST(RichEditRules, ParagraphDirectionFromItsFirstStrongCharacter)
{
    // The two letters beyond U+FFFF take two char16_t units each, so their direction has to be
    // looked up for the joined pair.
    const struct {
        const char16_t* text;
        Qt::LayoutDirection direction;
    } cases[] = {
        {u"hello שלום", Qt::LeftToRight},
        {u"שלום hello", Qt::RightToLeft},
        {u"12:30 - مرحبا", Qt::RightToLeft},   // digits and punctuation are not strong
        {u"下午三点开会", Qt::LeftToRight},
        {u"\U0001D400 then שלום", Qt::LeftToRight},   // a letter outside the first plane
        {u"\U00010900", Qt::RightToLeft},             // a right-to-left one
        {u"\uFFFC 42 !", Qt::LayoutDirectionAuto},    // an object, digits: no strong character yet
        {u"", Qt::LayoutDirectionAuto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(FirstStrongDirection(QStringView(c.text)), c.direction);
    }
}
