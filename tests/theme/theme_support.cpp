/*
 * Reads fixture images from disk and wraps each theme test in library start-up and shutdown. Both
 * image helpers take their bytes from FixtureBytes and report a failed decode without stopping the
 * test, so the caller still gets a QImage. State is reset before start-up and again after
 * shutdown, so tests do not see each other's.
 */
#include "theme_support.h"

#include <fstream>
#include <iterator>

#include "bmp_reader.h"
#include "platform/settings.h"

namespace themetest {

std::string FixtureBytes(const std::string& name)
{
    // A file that cannot be opened gives an empty string, not an error at this point.
    std::ifstream in(FixtureDir() + "/images/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QImage FixtureBmp(const std::string& name)
{
    const std::string bytes = FixtureBytes(name);
    QImage image;
    EXPECT_TRUE(skeid::DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image)) << name;
    return image;
}

QImage FixturePng(const std::string& name)
{
    const std::string bytes = FixtureBytes(name);
    QImage image;
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()))) << name;
    return image;
}

void ThemeTest::SetUpTestSuite()
{
    // Text drawing needs the application's font database.
    if (!QGuiApplication::instance()) {
        // Qt keeps a reference to argc and uses argv for as long as the application lives, so both
        // are static.
        static int argc = 1;
        static char name[] = "theme_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
}

void ThemeTest::SetUp()
{
    skeid::ResetState();
    platform::ReloadSettings();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(SkeidInitialize(), 0);
    ASSERT_EQ(THEME_load(FixturePackage().c_str()), 1);
}

void ThemeTest::TearDown()
{
    for (int type = 0; type < 7; ++type)
        THEME_unInit(type);
    SkeidUnInitialize();
    skeid::ResetState();
}

} // namespace themetest

// fontconfig keeps its caches until the process ends; that is not a leak of
// ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
