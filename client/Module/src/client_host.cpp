/*
 * Keeps one process-wide host pointer, null until set, atomically.
 */
#include "module/client_host.h"

#include <atomic>

namespace {
std::atomic<IClientHost*> g_host{nullptr};
}

void SetClientHost(IClientHost* host) { g_host.store(host); }

IClientHost* GetClientHost() { return g_host.load(); }
