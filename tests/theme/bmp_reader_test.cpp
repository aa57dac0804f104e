// The BMP reader: the fixture's depths and row orders decode, and headers
// that claim more than the data holds are refused before anything is read.
#include <cstring>

#include <gtest/gtest.h>

#include "bmp_reader.h"
#include "theme_support.h"

using namespace skeid;
using namespace themetest;

namespace {

void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A 3 x 2, 24-bit bottom-up bitmap: rows of 12 bytes (9 + 3 padding).
std::string smallBmp()
{
    std::string s(14 + 40 + 24, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, uint32_t(s.size()));
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, 3);
    put32(s, 22, 2);
    put16(s, 26, 1);
    put16(s, 28, 24);
    // bottom row blue-green-red, top row white
    const unsigned char bottom[9] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
    std::memcpy(&s[54], bottom, 9);
    std::memset(&s[66], 0xFF, 9);
    return s;
}

// A run-length bitmap: headers, palette (`colours`), then the codes as given.
std::string runLengthBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                         const std::vector<QRgb>& colours, const std::string& codes)
{
    const uint32_t offset = uint32_t(14 + 40 + 4 * colours.size());
    std::string s(offset, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, uint32_t(offset + codes.size()));
    put32(s, 10, offset);
    put32(s, 14, 40);
    put32(s, 18, uint32_t(width));
    put32(s, 22, uint32_t(height));
    put16(s, 26, 1);
    put16(s, 28, bits);
    put32(s, 30, compression);
    put32(s, 34, uint32_t(codes.size()));
    put32(s, 46, uint32_t(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        s[54 + 4 * i] = char(qBlue(colours[i]));
        s[55 + 4 * i] = char(qGreen(colours[i]));
        s[56 + 4 * i] = char(qRed(colours[i]));
    }
    return s + codes;
}

const QRgb kWhite = qRgb(255, 255, 255), kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0),
           kBlue = qRgb(0, 0, 255), kGrey = qRgb(0x40, 0x40, 0x40), kBlack = qRgb(0, 0, 0);
// Index 0 is white, so a pixel no code reaches (black) is told from index 0.
const std::vector<QRgb> kColours = {kWhite, kRed, kGreen, kBlue, kGrey};

// A 4 x 3 picture in 8-bit runs, bottom row first: two red, then three
// indexes one by one (the last past the right edge, one padding byte), end
// of row; a move one right and one up over the middle row; five grey, of
// which three fit; end of picture.
const std::string kRle8Codes("\x02\x01" "\x00\x03\x02\x03\x04\x00" "\x00\x00" "\x00\x02\x01\x01"
                             "\x05\x04" "\x00\x01", 18);

bool decode(const std::string& bytes, std::string* why = nullptr)
{
    QImage image;
    return DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, why);
}

} // namespace

TEST(ThemeBmpReader, DecodesRowsBottomUp)
{
    const std::string bytes = smallBmp();
    QImage image;
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image));
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(Px(image, 0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(Px(image, 1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(Px(image, 2, 1), qRgb(255, 0, 0));
    EXPECT_EQ(Px(image, 1, 0), qRgb(255, 255, 255));
}

TEST(ThemeBmpReader, DecodesTheFixtureDepths)
{
    // 8-bit with a palette, 32-bit, and a top-down 24-bit sprite.
    const QImage warn = FixtureBmp("warn_icon.bmp");
    EXPECT_EQ(warn.size(), QSize(16, 16));
    EXPECT_EQ(Px(warn, 0, 0), qRgb(0xFF, 0x80, 0x00));
    EXPECT_EQ(Px(warn, 1, 0), qRgb(0xFF, 0xC0, 0x00));
    const QImage progress = FixtureBmp("progress.bmp");
    EXPECT_EQ(Px(progress, 5, 3), qRgb(0x20 + 20, 0x80, 0x30));
    const QImage check = FixtureBmp("VotePanel_check.bmp");
    EXPECT_EQ(Px(check, 0, 0), qRgb(0x80, 0x80, 0x40));
    EXPECT_EQ(Px(check, 20, 20), qRgb(0xFF, 0xFF, 0x40));
}

TEST(ThemeBmpReader, RefusesHeadersThatReachPastTheData)
{
    struct Row {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    const Row rows[] = {
        {"no BM mark", [](std::string& s) { s[0] = 'P'; }},
        {"cut inside the headers", [](std::string& s) { s.resize(30); }},
        {"cut inside the pixel rows", [](std::string& s) { s.resize(s.size() - 1); }},
        {"file size field beyond the data", [](std::string& s) { put32(s, 2, uint32_t(s.size() + 1)); }},
        {"pixel offset beyond the data", [](std::string& s) { put32(s, 10, 0x7FFFFFF0); }},
        {"pixel offset inside the headers", [](std::string& s) { put32(s, 10, 20); }},
        {"information header larger than the data", [](std::string& s) { put32(s, 14, 4000); }},
        {"information header too small", [](std::string& s) { put32(s, 14, 12); }},
        {"height asks for more rows than are there", [](std::string& s) { put32(s, 22, 3); }},
        {"width asks for longer rows", [](std::string& s) { put32(s, 18, 5); }},
        {"huge size", [](std::string& s) { put32(s, 18, 100000); put32(s, 22, 100000); }},
        {"negative width", [](std::string& s) { put32(s, 18, uint32_t(-3)); }},
        {"zero height", [](std::string& s) { put32(s, 22, 0); }},
        {"run-length data on 24 bits", [](std::string& s) { put32(s, 30, 1); }},
        {"unknown compression", [](std::string& s) { put32(s, 30, 4); }},
        {"bit fields on 24 bits", [](std::string& s) { put32(s, 30, 3); }},
        {"unknown depth", [](std::string& s) { put16(s, 28, 7); }},
        {"planes not 1", [](std::string& s) { put16(s, 26, 0); }},
        {"palette beyond the data", [](std::string& s) { put16(s, 28, 8); put32(s, 46, 200); }},
        {"more palette entries than the depth has", [](std::string& s) { put16(s, 28, 1); put32(s, 46, 3); }},
    };
    for (const Row& row : rows) {
        std::string bytes = smallBmp();
        row.spoil(bytes);
        std::string why;
        EXPECT_FALSE(decode(bytes, &why)) << row.what;
        EXPECT_FALSE(why.empty()) << row.what;
    }
    EXPECT_FALSE(decode(std::string())) << "no data";
}

TEST(ThemeBmpReader, AcceptsAZeroFileSizeField)
{
    std::string bytes = smallBmp();
    put32(bytes, 2, 0);
    EXPECT_TRUE(decode(bytes));
}

TEST(ThemeBmpReader, DecodesBitFieldPixels)
{
    // 2 x 1, 16-bit 5-6-5 with its masks after a plain information header:
    // pure red, then green at half (32 of 63) with blue full.
    std::string s(14 + 40 + 12 + 4, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 10, 66);
    put32(s, 14, 40);
    put32(s, 18, 2);
    put32(s, 22, 1);
    put16(s, 26, 1);
    put16(s, 28, 16);
    put32(s, 30, 3);
    put32(s, 54, 0xF800);
    put32(s, 58, 0x07E0);
    put32(s, 62, 0x001F);
    put16(s, 66, 0xF800);
    put16(s, 68, uint16_t((32 << 5) | 0x1F));
    QImage image;
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(s.data()), s.size(), image));
    EXPECT_EQ(Px(image, 0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Px(image, 1, 0), qRgb(0, 0x82, 255));

    // 1 x 1, 32-bit with a 108-byte header holding masks in R-G-B-x byte order.
    std::string v4(14 + 108 + 4, '\0');
    v4[0] = 'B';
    v4[1] = 'M';
    put32(v4, 10, 122);
    put32(v4, 14, 108);
    put32(v4, 18, 1);
    put32(v4, 22, 1);
    put16(v4, 26, 1);
    put16(v4, 28, 32);
    put32(v4, 30, 3);
    put32(v4, 54, 0x000000FF);
    put32(v4, 58, 0x0000FF00);
    put32(v4, 62, 0x00FF0000);
    put32(v4, 122, 0x00302010);
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(v4.data()), v4.size(), image));
    EXPECT_EQ(Px(image, 0, 0), qRgb(0x10, 0x20, 0x30));

    // Masks cut off by the end of the data, or pixels starting inside them.
    std::string cut = s.substr(0, 60);
    EXPECT_FALSE(DecodeBmp(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), image));
    put32(s, 10, 58);
    EXPECT_FALSE(DecodeBmp(reinterpret_cast<const uint8_t*>(s.data()), s.size(), image));
}

TEST(ThemeBmpReader, DecodesRunLengthPixels)
{
    QImage image;
    std::string why;
    const std::string rle8 = runLengthBmp(4, 3, 8, 1, kColours, kRle8Codes);
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(rle8.data()), rle8.size(), image, &why)) << why;
    ASSERT_EQ(image.size(), QSize(4, 3));
    const QRgb rows8[3][4] = {
        {kBlack, kGrey, kGrey, kGrey},   // top: reached after the move
        {kBlack, kBlack, kBlack, kBlack}, // moved over
        {kRed, kRed, kGreen, kBlue},     // bottom
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Px(image, x, y), rows8[y][x]) << "8-bit runs at " << x << "," << y;

    // 4-bit runs, one row: 1 2 1 repeated from one byte, then five indexes
    // one by one in three bytes padded to four, then a run that shows the
    // padding was skipped.
    const std::string rle4Codes("\x03\x12" "\x00\x05\x31\x23\x10\x00" "\x02\x44" "\x00\x01", 12);
    const std::string rle4 = runLengthBmp(10, 1, 4, 2, kColours, rle4Codes);
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(rle4.data()), rle4.size(), image, &why)) << why;
    const int indexes4[10] = {1, 2, 1, 3, 1, 2, 3, 1, 4, 4};
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(Px(image, x, 0), kColours[size_t(indexes4[x])]) << "4-bit runs at " << x;

    // Data that ends once every row is filled needs no end mark.
    const std::string unmarked = runLengthBmp(2, 1, 8, 1, kColours, std::string("\x02\x03", 2));
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(unmarked.data()), unmarked.size(), image, &why)) << why;
    EXPECT_EQ(Px(image, 1, 0), kBlue);

    struct Row {
        const char* what;
        std::string bytes;
    };
    const size_t codesAt = 14 + 40 + 4 * kColours.size();
    std::string shortSizeField = rle8;
    put32(shortSizeField, 34, 4);
    std::string offsetAtTheEnd = rle8;
    put32(offsetAtTheEnd, 10, uint32_t(rle8.size()));
    const Row refused[] = {
        {"top-down rows", runLengthBmp(4, -3, 8, 1, kColours, kRle8Codes)},
        {"8-bit runs on 4 bits", runLengthBmp(4, 3, 4, 1, kColours, kRle8Codes)},
        {"4-bit runs on 8 bits", runLengthBmp(10, 1, 8, 2, kColours, rle4Codes)},
        {"cut inside the indexes given one by one", rle8.substr(0, codesAt + 5)},
        {"cut inside a move", rle8.substr(0, codesAt + 13)},
        {"ends before the picture does", rle8.substr(0, codesAt + 14)},
        {"image size field ends the data early", shortSizeField},
        {"pixel data at the end of the entry", offsetAtTheEnd},
        {"a row cut short without an end mark", runLengthBmp(2, 1, 8, 1, kColours, std::string("\x01\x03", 2))},
    };
    for (const Row& row : refused) {
        why.clear();
        EXPECT_FALSE(DecodeBmp(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), image, &why))
            << row.what;
        EXPECT_FALSE(why.empty()) << row.what;
    }
}
