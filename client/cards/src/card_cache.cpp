// The business-card cache reader and the own-card writer; see card_cache.h.
#include "cards/card_cache.h"

#include "common/ini_helper.h"
#include "message/stanza_readers.h"
#include "platform/text.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// Reads contacts' business cards from an INI file with one section per uid, judges whether a card
// is recent enough to use, and writes the user's own card back. A read gives an entry with an
// optional time stamp, which the freshness check compares with a time in milliseconds passed in by
// the caller. The wall clock here counts in the same unit from the system clock, so it can jump
// when that clock is set.
int64_t WallClock::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

WallClock& WallClock::instance()
{
    static WallClock clock;
    return clock;
}

namespace {

std::optional<int64_t> ParseTick(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    // strtoll reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be one non-negative number: "12x" and "-5" both give no stamp.
    if (errno != 0 || end == text || *end != '\0' || value < 0)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

std::wstring ReadValue(IniDocument& ini, const std::string& section, const char* key)
{
    const char* value = ini.GetValue(section.c_str(), key, nullptr);
    std::wstring text = value ? platform::UTF82W(value) : std::wstring();
    if (text.size() > kCardValueMax)
        text.resize(kCardValueMax);
    return text;
}

} // namespace

std::optional<CardCacheEntry> ReadCardCacheEntry(const std::wstring& path, const std::wstring& uid)
{
    if (path.empty() || !IsValidIniSection(uid))
        return std::nullopt;
    IniPtr ini = CreateIni();
    if (!ini || !LoadIni(path, ini.get()))
        return std::nullopt;
    const std::string section = platform::W2UTF8(uid);
    // A negative size means the uid has no section; a section that merely lacks keys still gives
    // an entry, with empty texts.
    if (ini->GetSectionSize(section.c_str()) < 0)
        return std::nullopt;
    CardCacheEntry entry;
    entry.name = ReadValue(*ini, section, "name");
    entry.department = ReadValue(*ini, section, "department");
    entry.duty = ReadValue(*ini, section, "duty");
    entry.email = ReadValue(*ini, section, "email");
    entry.telphone = ReadValue(*ini, section, "telphone");
    entry.extension = ReadValue(*ini, section, "extension");
    entry.mobphone = ReadValue(*ini, section, "mobphone");
    entry.tick = ParseTick(ini->GetValue(section.c_str(), "tick", nullptr));
    return entry;
}

bool IsCardFresh(const CardCacheEntry& entry, int64_t nowMs)
{
    if (!entry.tick)
        return false;
    const int64_t age = nowMs - *entry.tick;
    // A stamp later than now gives a negative age and counts as stale; an age of exactly
    // kCardFreshMs is still fresh.
    return age >= 0 && age <= kCardFreshMs;
}

// "R&D" becomes "R&&D", for controls that take a single "&" as a shortcut mark.
std::wstring DoubleAmpersands(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out += c;
        if (c == L'&')
            out += L'&';
    }
    return out;
}

bool WriteOwnCardCache(const std::wstring& path, const std::wstring& uid, const OwnCardFields& fields)
{
    if (path.empty() || !IsValidIniSection(uid))
        return false;
    IniPtr ini = CreateIni();
    if (!ini)
        return false;
    // A file that exists but cannot be read is not replaced by this card alone.
    if (!LoadIni(path, ini.get()) && ::access(platform::W2UTF8(path).c_str(), F_OK) == 0)
        return false;
    bool ok = SetIniValue(ini.get(), fields.name, L"name", uid);
    // The call stands before "&& ok" so that every field is still set after an earlier failure.
    ok = SetIniValue(ini.get(), fields.duty, L"duty", uid) && ok;
    ok = SetIniValue(ini.get(), fields.email, L"email", uid) && ok;
    ok = SetIniValue(ini.get(), fields.telephone, L"telphone", uid) && ok;
    ok = SetIniValue(ini.get(), fields.extension, L"extension", uid) && ok;
    ok = SetIniValue(ini.get(), fields.mobile, L"mobphone", uid) && ok;
    // One failed field leaves the file on disk untouched.
    return ok && SaveIni(path, ini.get(), kCardCacheMode);
}
