/*
 * Holds the process-wide log handle in an atomic, so threads can read it while another replaces
 * it.
 */
#include "event/client_log.h"

#include <atomic>

namespace {
std::atomic<platform::LogHandle> g_clientLog{0};
}

platform::LogHandle ClientLog() { return g_clientLog.load(std::memory_order_relaxed); }

void SetClientLog(platform::LogHandle handle) { g_clientLog.store(handle, std::memory_order_relaxed); }
