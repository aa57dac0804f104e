// The business-card cache as the contact card reads it, and the own-card
// writer. The file (one per signed-in account, BusinessCardCachePath) is an
// INI document of UTF-8 text with one section per contact; the reply parser
// writes all keys with `tick`, the own-details editor writes its keys
// without `tick`. Files are written whole (SaveIni), readable by the user
// alone. Any thread; one document per call.
#pragma once

#include "message/records.h"
#include "platform/sync.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A cached card is used for this long after it was written.
inline constexpr int64_t kCardFreshMs = 30000;
// Values longer than this are cut when read.
inline constexpr size_t kCardValueMax = 127;
// The cache file's mode.
inline constexpr int kCardCacheMode = 0600;

// Wall-clock milliseconds since 1970: the `tick` stamp of the cache, so a
// stamp keeps its meaning across restarts.
class WallClock final : public platform::Clock {
public:
    int64_t nowMs() const override;
    static WallClock& instance();
};

struct CardCacheEntry {
    std::wstring name, department, duty, email, telphone, extension, mobphone;
    std::optional<int64_t> tick;  // absent or unreadable: never fresh
};

// The section `uid` of the file at `path`; nothing when the file or the
// section is missing. Absent keys read as empty; every value is cut to
// kCardValueMax characters.
std::optional<CardCacheEntry> ReadCardCacheEntry(const std::wstring& path, const std::wstring& uid);

// A cached card is fresh when it has a stamp, the stamp is not in the
// future and it is at most kCardFreshMs old.
bool IsCardFresh(const CardCacheEntry& entry, int64_t nowMs);

// "&" doubled, so a label that treats "&" as a mnemonic shows it literally.
std::wstring DoubleAmpersands(std::wstring_view text);

// The own details as the own-details editor saves them: `name`, `duty`,
// `email`, `telphone`, `extension` and `mobphone` of section `uid`, without
// `tick` (the card never uses such a section); the other sections and keys
// are kept. False when the file could not be written.
struct OwnCardFields {
    std::wstring name, duty, email, telephone, extension, mobile;
};
bool WriteOwnCardCache(const std::wstring& path, const std::wstring& uid, const OwnCardFields& fields);
