#include "event/client_log.h"

#include <atomic>

namespace {
std::atomic<corvan::LogHandle> g_clientLog{0};
}

corvan::LogHandle ClientLog() { return g_clientLog.load(std::memory_order_relaxed); }

void SetClientLog(corvan::LogHandle handle) { g_clientLog.store(handle, std::memory_order_relaxed); }
