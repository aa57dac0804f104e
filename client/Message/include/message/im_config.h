// The server configuration reply of the sign-in: the site's servers, the
// feature switches of the panel, the permission items and the stress-test
// texts. Reading and applying are two steps: ReadServerConfig turns the reply
// into a list of values without touching any setting (parse thread), and
// ApplyServerConfig writes them in one step under SettingsMutex, so a
// window that holds the mutex (shared) never sees the settings half-written.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

class CIMSet;
class CUserSet;
class CXmlDocument;

// One value of the reply and where it goes.
struct ServerConfigValue {
    enum class Target {
        ServerSetting,  // CIMSet field named by `key` (its imset.ini key)
        UserText,       // CUserSet text named by `key` (memory only)
        UserSwitch,     // CUserSet feature switch named by `key` (its userset.ini key)
        StressTest,     // the process-wide stress-test text named by `key`
        Permission,     // CUserSet permission item: key = name, value = enable, limit
    };
    Target target;
    std::wstring key;
    std::wstring value;
    std::wstring limit;
    bool on = false; // UserSwitch
};

// The reply as far as it could be read, in reading order.
struct ServerConfig {
    std::vector<ServerConfigValue> values;
    // False when a group the reader needs is missing: the values read up to
    // that point are kept, the rest is absent, and nothing is to be saved.
    bool complete = false;
};

// Reads the reply (root `iq`). True when every group was there.
bool ReadServerConfig(CXmlDocument& document, ServerConfig& config);

// Writes the values into the settings objects and the stress-test texts
// under SettingsMutex (exclusive). Saves neither file.
void ApplyServerConfig(const ServerConfig& config, CIMSet& imset, CUserSet& userset);

// The configuration reader of the sign-in: read, apply what was read, and
// when the reply was complete save imset.ini and then userset.ini. False
// when either settings object is missing (nothing changes) or the reply
// was incomplete. Parse thread.
bool UnPackIMConfig(CXmlDocument& document, CIMSet* imset, CUserSet* userset);

// Guards the settings the reply writes on the parse thread while windows read
// them: the reply's writer holds it exclusively, readers on other threads
// take it shared. Thread-safe.
std::shared_mutex& SettingsMutex();

// The stress-test texts the main window hands to the stress-test program;
// "4", "60" and "1" until a reply sets them. Thread-safe.
struct StressTestTexts {
    std::wstring count;
    std::wstring period;
    std::wstring strategy;
};
StressTestTexts GetStressTestTexts();
