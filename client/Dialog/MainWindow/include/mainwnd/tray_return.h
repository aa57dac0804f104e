// When the tray icon must be put into the desktop's tray anew: the program
// that holds the tray (its owner; 0 while none does) is looked at now and
// then, and a tray that appeared after the client started, or one that was
// started again (a panel restart gives the tray a new owner), holds no icon
// of ours. This is what the "TaskbarCreated" message stands for. Plain
// class; UI thread.
#pragma once

#include <cstdint>

namespace mainwnd {

class TrayReturn {
public:
    // `ownerAtStart`: the owner before the client's icon was first made.
    explicit TrayReturn(uint64_t ownerAtStart) : m_owner(ownerAtStart) {}

    // True when the icon must be put into the tray again: there is a tray,
    // and it is not the one seen last.
    bool Seen(uint64_t owner)
    {
        const bool back = owner != 0 && owner != m_owner;
        m_owner = owner;
        return back;
    }

private:
    uint64_t m_owner;
};

} // namespace mainwnd
