// settings.ini, whatever it holds: a value is the text the file gives its
// key, found without regard to case, or the default; a number is taken only
// whole and within range, a port only from 1 to 65535; and the readers the
// service and the relay start from give ports and limits they can use.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "platform/settings.h"
#include "relay/relay.h"
#include "servicepacket/command_packet.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Keys the programs read, as they spell them.
const struct {
    const char* section;
    const char* key;
} kKeys[] = {
    {"service", "command_port"}, {"service", "http_port"}, {"service", "max_connections"},
    {"relay", "port"},           {"relay", "max_connections"}, {"relay", "send_queue_bytes"},
    {"crash_mail", "port"},      {"crash_mail", "security"}, {"update", "connect_timeout_ms"},
    {"Vortel", "Port"},          {"MSN", "NotificationPort"}, {"security", "saved_password_key"},
    {"trayext", "login_pwd"},    {"RichEdit", "max_unpacked_mib"},
};

std::string Upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What GetSettingInt must give for the text of a value.
int Expected(const std::string& text, int fallback)
{
    if (text.empty())
        return fallback;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return fallback;
    return int(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const std::string file = (fuzzsupport::RunFolder("settings-ini-fuzz") / "settings.ini").string();
        ::setenv("OVIK_SETTINGS", file.c_str(), 1);
        return file;
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    platform::ReloadSettings();

    for (const auto& [section, key] : kKeys) {
        const std::string text = platform::GetSetting(section, key, "");
        const std::string missing = "\x01";
        const std::string value = platform::GetSetting(section, key, missing);
        // The default only for a missing key, and the same value whatever the case.
        Require(value == missing || value == text);
        Require(platform::GetSetting(Upper(section), Upper(key), missing) == value);
        Require(platform::GetSettingInt(section, key, -7) == Expected(text, -7));
        const uint16_t port = platform::GetSettingPort(section, key, 4242);
        const int number = Expected(text, 0);
        Require(port == (number > 0 && number <= 65535 ? number : 4242));
    }

    // The relay listens where the client looks for it, and the service where
    // its peers look: on the configured port when it is one, else on the
    // default.
    auto port = [](const char* section, const char* key, int fallback) {
        const int number = Expected(platform::GetSetting(section, key, ""), 0);
        return number > 0 && number <= 65535 ? number : fallback;
    };
    const brisel::RelayOptions relay = brisel::DefaultRelayOptions();
    Require(relay.port == port("relay", "port", 11001));
    Require(relay.maxConnections > 0 && relay.sendQueueBytes > 0 && relay.receiveQueueBytes > 0);
    Require(ovikservice::CommandPort() == port("service", "command_port", 8900));
    Require(ovikservice::HttpPort() == port("service", "http_port", 8910));
    return 0;
}
