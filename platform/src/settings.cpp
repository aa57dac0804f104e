/*
 * Reads settings from one INI file, which is loaded on first use and kept in g_ini until
 * ReloadSettings drops it. GetSetting does the lookup under g_settingsMutex; the number readers
 * build on it and give the caller's default for text that does not fit.
 */
#include "platform/settings.h"

#include "platform/folders.h"
#include "platform/text.h"

#include "platform/simpleini.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex g_settingsMutex;
std::unique_ptr<CSimpleIniA> g_ini;

// Call with g_settingsMutex held: the check and the load are two steps.
CSimpleIniA& loaded()
{
    if (!g_ini) {
        g_ini = std::make_unique<CSimpleIniA>(true, false, true);
        g_ini->LoadFile(SettingsFilePath().c_str()); // a missing file leaves it empty
    }
    return *g_ini;
}

} // namespace

std::string SettingsFilePath()
{
    const char* path = std::getenv("OVIK_SETTINGS");
    if (path && *path)
        return path;
    return W2UTF8(GetConfigDir()) + "settings.ini";
}

std::string GetSetting(const std::string& section, const std::string& key, const std::string& defaultValue)
{
    std::lock_guard lock(g_settingsMutex);
    const char* value = loaded().GetValue(section.c_str(), key.c_str(), nullptr);
    // Copied under the lock, as the pointer leads into g_ini, which ReloadSettings frees.
    return value ? std::string(value) : defaultValue;
}

int GetSettingInt(const std::string& section, const std::string& key, int defaultValue)
{
    std::string text = GetSetting(section, key, "");
    if (text.empty())
        return defaultValue;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number in range: "80x" and "3000000000" both give the default.
    if (end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return defaultValue;
    return static_cast<int>(value);
}

uint16_t GetSettingPort(const std::string& section, const std::string& key, uint16_t defaultValue)
{
    const int port = GetSettingInt(section, key, defaultValue);
    // 0 and 70000 both give the default.
    return port > 0 && port <= UINT16_MAX ? static_cast<uint16_t>(port) : defaultValue;
}

void ReloadSettings()
{
    std::lock_guard lock(g_settingsMutex);
    g_ini.reset();
}

} // namespace platform
