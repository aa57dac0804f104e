#include "utility/imset.h"

#include <sys/stat.h>

#include <cerrno>
#include <cwctype>

#include "common/ini_helper.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr char kSection[] = "IMSET";

struct Key {
    const char* name;
    std::wstring CIMSet::*field;
    bool secret;
};

// The order in which Save appends keys missing from the file. The shared
// keys of the three web integrations are secrets the server pushes at every
// sign-in: they live in memory only and Save removes them from the file
// rather than storing them in clear. The last three keys are settings of
// this installation: the servers a login link may name, and the feedback
// mail server.
const Key kKeys[] = {
    {"imserver", &CIMSet::imserver, false},
    {"imserverport", &CIMSet::imserverport, false},
    {"ftserver_host", &CIMSet::ftserver_host, false},
    {"ftserver_port", &CIMSet::ftserver_port, false},
    {"smtp_host", &CIMSet::smtp_host, false},
    {"smtp_port", &CIMSet::smtp_port, false},
    {"imap_host", &CIMSet::imap_host, false},
    {"imap_port", &CIMSet::imap_port, false},
    {"webmail_host", &CIMSet::webmail_host, false},
    {"webmail_port", &CIMSet::webmail_port, false},
    {"wbserver_host", &CIMSet::wbserver_host, false},
    {"wbserver_port", &CIMSet::wbserver_port, false},
    {"httpd_port", &CIMSet::httpd_port, false},
    {"sns_host", &CIMSet::sns_host, false},
    {"sns_key", &CIMSet::sns_key, true},
    {"weibo_host", &CIMSet::weibo_host, false},
    {"weibo_key", &CIMSet::weibo_key, true},
    {"oa_host", &CIMSet::oa_host, false},
    {"oa_key", &CIMSet::oa_key, true},
    {"domain", &CIMSet::domain, false},
    {"mailversion", &CIMSet::mailversion, false},
    {"logoname", &CIMSet::logoname, false},
    {"idletime", &CIMSet::idletime, false},
    {"link_servers", &CIMSet::link_servers, false},
    {"feedback_host", &CIMSet::feedback_host, false},
    {"feedback_port", &CIMSet::feedback_port, false},
};

} // namespace

std::wstring CIMSet::FilePath()
{
    return platform::GetAppPath() + L"imset.ini";
}

void CIMSet::Load() { LoadFile(FilePath()); }

void CIMSet::LoadFile(const std::wstring& path)
{
    struct stat info {};
    if (::stat(platform::W2UTF8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return;
    IniPtr ini = CreateIni();
    if (!ini || !LoadIni(path, ini.get()))
        return;
    for (const Key& key : kKeys) {
        const char* value = ini->GetValue(kSection, key.name, nullptr);
        this->*key.field = value ? platform::UTF82W(value) : std::wstring();
    }
}

bool CIMSet::Save()
{
    IniPtr ini = CreateIni();
    if (!ini) {
        ShowIniError(L"ini init failed");
        return false;
    }
    const std::wstring path = FilePath();
    const std::string narrowPath = platform::W2UTF8(path);
    errno = 0;
    if (!LoadIni(path, ini.get())) {
        // A missing file is made new, and so is a damaged one, which the
        // helper has moved aside. One that exists but cannot be read is left
        // alone rather than overwritten with only our keys.
        struct stat info {};
        if (::stat(narrowPath.c_str(), &info) == 0) {
            ShowIniError(path);
            return false;
        }
        ini->Reset();
    }
    for (const Key& key : kKeys) {
        if (key.secret) {
            ini->Delete(kSection, key.name);
            continue;
        }
        SetIniValue(ini.get(), this->*key.field, platform::UTF82W(key.name), L"IMSET");
    }
    if (!SaveIni(path, ini.get())) {
        platform::Write_LogA(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, "imset.ini was not saved");
        return false;
    }
    return true;
}

namespace {

std::wstring LowerTrimmed(const std::wstring& text)
{
    std::wstring out = platform::TrimSpaces(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

// Calls `match` with each server ("host" or "host:port", in small letters):
// the configured one first, then those of the list; true when one matched.
template <typename Match>
bool AnyLinkServer(const std::wstring& configured, const std::wstring& allowList, Match match)
{
    if (match(LowerTrimmed(configured)))
        return true;
    size_t start = 0;
    while (start <= allowList.size()) {
        const size_t end = allowList.find_first_of(L",; \t", start);
        const std::wstring entry =
            LowerTrimmed(allowList.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (!entry.empty() && match(entry))
            return true;
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

bool IsAcceptedLinkServer(const std::wstring& host, const std::wstring& port, const std::wstring& configuredHost,
                          const std::wstring& configuredPort, const std::wstring& allowList)
{
    const std::wstring name = LowerTrimmed(host);
    if (name.empty())
        return false;
    const std::wstring linkPort = platform::TrimSpaces(port);
    const std::wstring wanted = linkPort.empty() ? platform::TrimSpaces(configuredPort) : linkPort;
    return AnyLinkServer(configuredHost + L":" + platform::TrimSpaces(configuredPort), allowList,
                         [&](const std::wstring& entry) {
                             const size_t colon = entry.rfind(L':');
                             if (colon == std::wstring::npos)
                                 return entry == name;
                             return colon > 0 && entry.substr(0, colon) == name && entry.substr(colon + 1) == wanted;
                         });
}

bool IsLinkServerHost(const std::wstring& host, const std::wstring& configuredHost, const std::wstring& allowList)
{
    const std::wstring name = LowerTrimmed(host);
    if (name.empty())
        return false;
    return AnyLinkServer(configuredHost, allowList,
                         [&](const std::wstring& entry) { return entry.substr(0, entry.rfind(L':')) == name; });
}
