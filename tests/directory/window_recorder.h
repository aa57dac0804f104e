// A window that records the messages it receives, for tests of code that
// posts to windows. Make it on the test's thread, which then pumps the loop.
#pragma once

#include "directory/friend_list.h"
#include "platform/winmsg.h"

#include "testsupport/event_loop.h"

#include <memory>
#include <string>
#include <vector>

namespace dirtest {

struct Received {
    uint32_t message;
    uintptr_t wParam;
    std::wstring uid;      // 5225 only
    std::wstring groupId;  // 5225 only
};

class RecordingWindow : public platform::CWindowBase {
public:
    RecordingWindow()
    {
        testsupport::App();
        CreateWindowHandle();
    }
    ~RecordingWindow() override { DestroyWindowHandle(); }
    platform::WindowHandle handle() const { return GetSafeHwnd(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        Received r{message, wParam, {}, {}};
        if (message == WM_FRIEND_PRESENCE) {
            std::unique_ptr<FriendChange> change(reinterpret_cast<FriendChange*>(lParam));
            if (change) {
                r.uid = change->uid;
                r.groupId = change->groupId;
            }
        }
        received.push_back(r);
        return 0;
    }
    // Runs the loop until every message posted so far has arrived.
    void drain()
    {
        bool done = false;
        platform::PostMessage(handle(), kMarker, 0, 0);
        testsupport::PumpUntil([&] {
            for (const Received& r : received)
                if (r.message == kMarker)
                    done = true;
            return done;
        });
        std::erase_if(received, [](const Received& r) { return r.message == kMarker; });
    }
    std::vector<uint32_t> messages() const
    {
        std::vector<uint32_t> out;
        for (const Received& r : received)
            out.push_back(r.message);
        return out;
    }
    std::vector<Received> received;
    static constexpr uint32_t kMarker = platform::WM_USER + 999;
};

} // namespace dirtest
