/*
 * Opens one process-wide log on the first acquire and closes it when as many releases have
 * followed; g_mutex guards the count, while ImapLogHandle reads the atomic handle without it.
 */
#include "imapFile/ImapLog.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <atomic>
#include <mutex>

namespace vortel {
namespace {

std::mutex g_mutex;
int g_references = 0;
std::atomic<platform::LogHandle> g_handle{0};

} // namespace

void AcquireImapLog()
{
    std::lock_guard lock(g_mutex);
    if (g_references++ == 0) {
        platform::SetLevel(1);
        const std::wstring folder = platform::GetIMLogDir();
        platform::MakeDirs(platform::W2UTF8(folder), true);
        g_handle.store(platform::CreateLogW(folder + L"IMap"));
    }
}

void ReleaseImapLog()
{
    std::lock_guard lock(g_mutex);
    // A release without a matching acquire is ignored, so the count cannot go negative.
    if (g_references == 0)
        return;
    if (--g_references == 0) {
        platform::LogHandle handle = g_handle.exchange(0);
        if (handle)
            platform::CloseLog(handle);
    }
}

platform::LogHandle ImapLogHandle()
{
    return g_handle.load();
}

} // namespace vortel
