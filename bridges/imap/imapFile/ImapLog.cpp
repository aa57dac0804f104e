#include "imapFile/ImapLog.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <atomic>
#include <mutex>

namespace vortel {
namespace {

std::mutex g_mutex;
int g_references = 0;
std::atomic<corvan::LogHandle> g_handle{0};

} // namespace

void AcquireImapLog()
{
    std::lock_guard lock(g_mutex);
    if (g_references++ == 0) {
        corvan::SetLevel(1);
        const std::wstring folder = corvan::GetIMLogDir();
        corvan::MakeDirs(corvan::W2UTF8(folder), true);
        g_handle.store(corvan::CreateLogW(folder + L"IMap"));
    }
}

void ReleaseImapLog()
{
    std::lock_guard lock(g_mutex);
    if (g_references == 0)
        return;
    if (--g_references == 0) {
        corvan::LogHandle handle = g_handle.exchange(0);
        if (handle)
            corvan::CloseLog(handle);
    }
}

corvan::LogHandle ImapLogHandle()
{
    return g_handle.load();
}

} // namespace vortel
