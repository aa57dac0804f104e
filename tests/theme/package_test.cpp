// Opening the theme package and filling the panel registry: the password
// setting, malformed packages and images, and the registry's rules.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/settings.h"
#include "platform/zip.h"
#include "state.h"
#include "theme_support.h"

using namespace themetest;
namespace fs = std::filesystem;

namespace {

// Writes theme packages into a temporary directory, some encrypted, some damaged, and checks what
// THEME_load and THEME_init answer for them. The entries come from the fixture package through
// fixtureEntries, so a test alters just the bytes it is about. The library keeps the open package
// and its panels in shared state, which reload clears before it loads another. Loading and
// building a panel are separate steps: a package can load with 1 and THEME_init still return 0
// because an entry cannot be read or decoded.
const char* const kDefaultPassword = "Skeid#Theme2010";

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value and so compiles
// only in a void function.
std::vector<std::pair<std::string, std::string>> fixtureEntries()
{
    platform::ZipReader reader;
    EXPECT_TRUE(reader.open(FixturePackage()));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& info : reader.entries()) {
        std::string bytes;
        EXPECT_TRUE(reader.read(info.name, bytes));
        out.emplace_back(info.name, bytes);
    }
    return out;
}

class ThemePackageTest : public ThemeTest {
protected:
    void SetUp() override
    {
        ThemeTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's files.
        m_dir = fs::path(::testing::TempDir()) / ("theme-pkg-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        ::unsetenv("OVIK_SETTINGS");
        // Has to follow the unsetenv, so that the reload no longer sees this test's file and its
        // password does not reach later tests.
        platform::ReloadSettings();
        fs::remove_all(m_dir);
        ThemeTest::TearDown();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string writeFile(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone opens the returned path.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    void usePassword(const std::string& password) const
    {
        writeFile("settings.ini", "[Theme]\nPackagePassword=" + password + "\n");
        ::setenv("OVIK_SETTINGS", path("settings.ini").c_str(), 1);
        // Settings are re-read only on request, so a new file or variable has no effect until this
        // call.
        platform::ReloadSettings();
    }
    // Reopens the library with another package.
    static int reload(const std::string& package)
    {
        // Without the reset a panel built from the previous package would stay, and THEME_init
        // would return 1 for it without reading the new one.
        skeid::ResetState();
        return THEME_load(package.c_str());
    }

    fs::path m_dir;
};

} // namespace

TEST_F(ThemePackageTest, RefusesWhatIsNotAPackage)
{
    EXPECT_EQ(THEME_load(nullptr), 0);
    EXPECT_EQ(reload(path("missing.zip")), 0);
    EXPECT_EQ(reload(writeFile("empty.zip", "")), 0);
    EXPECT_EQ(reload(writeFile("text.zip", "this is not a zip package")), 0);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 0) << "nothing to draw from";
}

TEST_F(ThemePackageTest, OpensAnEncryptedPackageWithThePasswordSetting)
{
    const auto entries = fixtureEntries();
    ASSERT_TRUE(platform::WriteEncryptedZip(path("default.zip"), entries, kDefaultPassword));
    ASSERT_EQ(reload(path("default.zip")), 1);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 1) << "the default password opens it";

    ASSERT_TRUE(platform::WriteEncryptedZip(path("other.zip"), entries, "another-secret"));
    // The load succeeds whatever the password; a wrong one shows only when THEME_init reads the
    // entries.
    ASSERT_EQ(reload(path("other.zip")), 1);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 0) << "entries stay unreadable under the wrong password";

    usePassword("another-secret");
    // The same file as before, so only the setting can account for the different result.
    ASSERT_EQ(reload(path("other.zip")), 1);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 1) << "the setting names the password";
}

TEST_F(ThemePackageTest, AMalformedPanelImageCreatesNoPanel)
{
    auto entries = fixtureEntries();
    for (auto& [name, bytes] : entries) {
        if (name == "LoginPanel.bmp")
            bytes.resize(bytes.size() / 2); // rows cut off
        if (name == "MainPanel.bmp")
            bytes[0] = 'X'; // no BM mark
        if (name == "TipPanel.bmp")
            bytes.clear();
        if (name == "mainfrm_icon.png")
            bytes = "\x89PNG but not really";
    }
    ASSERT_TRUE(platform::WriteZip(path("bad.zip"), entries));
    // Damaged images do not stop the load, since their bytes are first decoded when a panel needs
    // them.
    ASSERT_EQ(reload(path("bad.zip")), 1);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 0);
    EXPECT_EQ(THEME_init(THEME_PANEL_MAIN), 0);
    EXPECT_EQ(THEME_init(THEME_PANEL_TIP), 0);
    EXPECT_EQ(THEME_init(THEME_PANEL_TIPSTATE), 1) << "the head image is optional";
    EXPECT_FALSE(skeid::State().shared.head);

    // A real image serves as the target, so a failed call that cleared or replaced the pointer
    // would show in the comparison.
    QImage* kept = new QImage(2, 2, QImage::Format_RGB32);
    QImage* before = kept;
    THEME_getHBitmap("LoginPanel.bmp", &kept, 1);
    THEME_getHBitmap("MainPanel.bmp", &kept, 0);
    THEME_getHBitmap("no-such-entry.bmp", &kept, 0);
    THEME_getHBitmap(nullptr, &kept, 0);
    EXPECT_EQ(kept, before) << "a failed load leaves the target alone";
    // The failed calls took no ownership, so the image is still the test's to free.
    delete kept;
}

TEST_F(ThemePackageTest, CalendarNeedsNoImagesOfItsOwn)
{
    ASSERT_TRUE(platform::WriteZip(path("tiny.zip"), {{"readme.txt", "nothing here"}}));
    ASSERT_EQ(reload(path("tiny.zip")), 1);
    EXPECT_EQ(THEME_init(THEME_PANEL_CALENDAR), 1);
    EXPECT_EQ(THEME_init(THEME_PANEL_VOTE), 0);
    QImage canvas = Canvas(640, 420);
    ThemeRect rect{0, 0, 640, 420};
    THEME_drawImpl(&canvas, &rect, THEME_PANEL_CALENDAR, 0);
    EXPECT_EQ(Px(canvas, 300, 300), qRgb(255, 255, 255));
}

TEST_F(ThemePackageTest, RegistryRules)
{
    EXPECT_EQ(THEME_init(-1), 0);
    EXPECT_EQ(THEME_init(7), 0);
    EXPECT_EQ(THEME_getColor(THEME_PANEL_LOGIN, 0), 0u) << "absent panel";
    EXPECT_EQ(THEME_voteTip(), nullptr);
    EXPECT_EQ(THEME_waitLogging(1), nullptr);
    EXPECT_EQ(THEME_lockApp(1), nullptr);
    EXPECT_EQ(THEME_getPanel(), 6);

    ASSERT_EQ(THEME_init(THEME_PANEL_LOGIN), 1);
    skeid::CThemeBaseDraw* first = skeid::PanelOf(THEME_PANEL_LOGIN);
    const uint32_t colour = THEME_getColor(THEME_PANEL_LOGIN, 0);
    // A COLORREF holds red in its low byte, so 0xA06020 is red 0x20, green 0x60 and blue 0xA0.
    EXPECT_EQ(colour, 0xA06020u) << "COLORREF of the sampled pixel";
    // Changes the theme colour between the two inits, so a second init that rebuilt the panel
    // could show in its sampled colour.
    THEME_setRGB(0xBC1212);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 1);
    EXPECT_EQ(skeid::PanelOf(THEME_PANEL_LOGIN), first) << "a second init changes nothing";
    EXPECT_EQ(THEME_getColor(THEME_PANEL_LOGIN, 0), colour);
    EXPECT_NE(THEME_voteTip(), nullptr);

    ASSERT_EQ(THEME_init(THEME_PANEL_TIP), 1);
    FakeWindow window;
    EXPECT_EQ(THEME_itemMgrInit(&window, THEME_PANEL_TIP), 0) << "the tip panel has no items";
    EXPECT_EQ(THEME_itemMgrInit(&window, THEME_PANEL_MAIN), 0) << "absent panel";

    THEME_unInit(THEME_PANEL_LOGIN);
    // The vote tip goes away with the login panel: it was null before that panel was built and is
    // null again now.
    EXPECT_EQ(THEME_voteTip(), nullptr);
    THEME_unInit(99); // ignored
}

// A theme's images are decoded as its panels are drawn and kept while they
// live: a package whose images, by their headers, decode to more than the
// bound is not opened, whatever few bytes it packs into.
TEST_F(ThemePackageTest, APackageWhoseImagesDecodeTooLargeIsRefused)
{
    // 25 million pixels take about 100 MB at four bytes each, while a single repeated value
    // compresses to very little.
    QImage blank(5000, 5000, QImage::Format_Mono);
    blank.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(blank.save(&buffer, "PNG"));
    ASSERT_LT(png.size(), 1 << 20) << "a hundred megabytes decoded, packed small";

    auto entries = fixtureEntries();
    ASSERT_TRUE(platform::WriteZip(path("within.zip"), entries));
    EXPECT_EQ(reload(path("within.zip")), 1) << "the fixture theme is taken";

    for (auto& [name, bytes] : entries)
        if (name == "mainfrm_icon.png")
            bytes = png.toStdString();
    // With the replaced icon this makes two such images, about 200 MB decoded.
    entries.emplace_back("extra.png", png.toStdString());
    ASSERT_TRUE(platform::WriteZip(path("large.zip"), entries));
    EXPECT_EQ(reload(path("large.zip")), 0);
    EXPECT_EQ(THEME_init(THEME_PANEL_LOGIN), 0) << "nothing to draw from";
}
