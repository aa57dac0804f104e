// What the dialogs that ask the server need of the session: the signed-in
// account, request ids, reply registrations, the send, and a monotonic clock
// for their time-outs.
#pragma once

#include "platform/result_registry.h"

#include <cstdint>
#include <functional>
#include <string>

struct ServerPeer {
    std::function<std::wstring()> account; // the signed-in account (owner of the caches)
    std::function<int()> nextId;
    std::function<int(int id, platform::ResultHandler, platform::ResultOwner*)> registerResult;
    std::function<void(int id)> unregister;
    std::function<int(const std::wstring& text)> send; // -1 failed
    std::function<int64_t()> steadyMs;                  // a monotonic clock for the time-out
};
