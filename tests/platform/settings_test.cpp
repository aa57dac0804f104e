/*
 * Checks the reading of an ini file named by an environment variable: finding a key in its
 * section, converting it to a number or port, and falling back to the caller's default.
 * SettingsFile writes a temporary file and reloads the settings on entry and on exit, so one
 * test's values don't reach the next.
 */
#include "platform/settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// A settings file for one test; the program's own (none) again afterwards.
class SettingsFile {
public:
    explicit SettingsFile(const std::string& text)
        : m_path(std::filesystem::temp_directory_path() / ("settings_test_" + std::to_string(::getpid()) + ".ini"))
    {
        // The unnamed stream closes at the end of this statement, so the text is in the file
        // before the reload reads it.
        std::ofstream(m_path) << text;
        ::setenv("OVIK_SETTINGS", m_path.c_str(), 1);
        platform::ReloadSettings();
    }
    ~SettingsFile()
    {
        ::unsetenv("OVIK_SETTINGS");
        // The variable has to be cleared before this, or the test's file would be loaded again.
        platform::ReloadSettings();
        std::filesystem::remove(m_path);
    }

private:
    std::filesystem::path m_path;
};

TEST(Settings, APortOutsideOneTo65535GivesTheDefault)
{
    // 4294978297 is 2^32 + 11001, so cutting it to 32 bits would turn it into the plausible port
    // 11001.
    const struct {
        const char* value;
        uint16_t port;
    } cases[] = {
        {"11002", 11002}, {"1", 1},         {"65535", 65535}, {"0", 7},      {"-1", 7},
        {"65536", 7},     {"70000", 7},     {"4294978297", 7}, {"12ab", 7}, {"", 7},
    };
    for (const auto& c : cases) {
        SettingsFile file(std::string("[Relay]\nPort=") + c.value + "\n");
        EXPECT_EQ(platform::GetSettingPort("relay", "port", 7), c.port) << c.value;
    }
}

TEST(Settings, MissingFileOrKeyGivesTheDefaults)
{
    SettingsFile file("[service]\nname = a value \n");
    EXPECT_EQ(platform::GetSetting("SERVICE", "Name", "x"), "a value") << "matched without regard to case";
    EXPECT_EQ(platform::GetSetting("service", "other", "x"), "x");
    EXPECT_EQ(platform::GetSettingInt("service", "name", 5), 5) << "not a number";
    EXPECT_EQ(platform::GetSettingPort("missing", "port", 8900), 8900);
}

} // namespace
