// The font of a message body, as peers describe it: the fields of the
// LOGFONT-like record the message format was designed on. Shared by the
// stanza readers and the history manager.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A font as a peer describes it in a message body: the fields of the Windows
// LOGFONT the format was designed on. The face name is a bounded field of
// kFaceNameSize characters including the terminator, as peers read it; SetFaceName cuts a longer name to fit.
struct FontRecord {
    static constexpr size_t kFaceNameSize = 32;

    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeout = 0;
    uint8_t charset = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    std::array<wchar_t, kFaceNameSize> faceName{}; // zero-terminated

    // Copies at most kFaceNameSize - 1 characters and terminates.
    void SetFaceName(std::wstring_view name);
    std::wstring FaceName() const;
};
