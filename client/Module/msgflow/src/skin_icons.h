// The skin's icon numbers for the entries of the message lists: a contact's
// message and a system message.
#pragma once

inline constexpr int kContactImage = 40;
inline constexpr int kSysMessageImage = 15;
