// Client version numbers: four signed numbers compared from the first to the
// last, written "a.b.c.d". Thread-safe (a value type).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace updater {

struct VersionNumber {
    std::array<int32_t, 4> part{0, 0, 0, 0};

    // Every piece between dots is read like atoi (blanks, sign, leading
    // digits; no digits read as 0). Missing pieces count as 0 and pieces after
    // the fourth are ignored, so any text gives a version.
    static VersionNumber Parse(const std::string& text);
    std::string ToText() const;

    auto operator<=>(const VersionNumber&) const = default;
};

// atoi without its undefined overflow: out-of-range values are clamped.
int32_t AtoiLike(const std::string& text);

} // namespace updater
