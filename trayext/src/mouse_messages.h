// The mouse messages the tray icon's owner receives for its activations.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLButtonUp = 0x0202;
inline constexpr uint32_t kLButtonDblClk = 0x0203;
inline constexpr uint32_t kRButtonUp = 0x0205;
inline constexpr uint32_t kMButtonUp = 0x0208;
