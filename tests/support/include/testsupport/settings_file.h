// Points the program's settings at another file for a scope: OVIK_SETTINGS
// names it and the settings are read again; on leaving the scope (a failed
// assertion included) the name the process had, or none, comes back and the
// settings are read again.
#pragma once

#include "platform/settings.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class SettingsFileInUse {
public:
    explicit SettingsFileInUse(const std::string& path)
    {
        if (const char* prior = std::getenv("OVIK_SETTINGS"))
            m_prior = prior;
        setenv("OVIK_SETTINGS", path.c_str(), 1);
        platform::ReloadSettings();
    }
    ~SettingsFileInUse()
    {
        if (m_prior)
            setenv("OVIK_SETTINGS", m_prior->c_str(), 1);
        else
            unsetenv("OVIK_SETTINGS");
        platform::ReloadSettings();
    }
    SettingsFileInUse(const SettingsFileInUse&) = delete;
    SettingsFileInUse& operator=(const SettingsFileInUse&) = delete;

private:
    std::optional<std::string> m_prior;
};

} // namespace testsupport
