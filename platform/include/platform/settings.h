// Program settings: keys, service hosts, ports and time-outs. Read from settings.ini in the config
// folder, section by section; a missing file or key gives the default, so
// behaviour without a settings file is the default one. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// `section` and `key` are matched without regard to case.
std::string GetSetting(const std::string& section, const std::string& key, const std::string& defaultValue);
int GetSettingInt(const std::string& section, const std::string& key, int defaultValue);
// A TCP port: a number from 1 to 65535, else the default.
uint16_t GetSettingPort(const std::string& section, const std::string& key, uint16_t defaultValue);

// The file read ("<config>/settings.ini"); OVIK_SETTINGS names another file.
std::string SettingsFilePath();
// Forget what was read, so the next call reads the file again (tests).
void ReloadSettings();

} // namespace platform
