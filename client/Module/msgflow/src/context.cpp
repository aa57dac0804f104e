// The installed context, the tray flag, the serialised history writes and the
// freeing of posted records.
#include "msgflow/context.h"

#include "log_util.h"
#include "message/records.h"
#include "module/session.h"
#include "platform/history_store.h"
#include "platform/sync.h"
#include "platform/text.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<IMsgFlowContext*> g_context{nullptr};
std::atomic<bool> g_trayInUse{true};
std::mutex g_historyMutex;
// Records of received messages held for one transaction; g_historyMutex.
std::vector<his_feild_st> g_heldRecords;
constexpr size_t kMaxHeldRecords = 500;
// Nor more than this many bytes of their texts: a burst of large messages
// held a wide copy of each (four bytes a character) until its batch went.
constexpr size_t kMaxHeldBytes = 8u * 1024u * 1024u;
// The texts' bytes of the held records; g_historyMutex.
size_t g_heldBytes = 0;
// A held record is written at the latest this long after it was held, while
// frames keep coming: a message the user has seen is in the store within a
// second, however long the burst lasts (a transaction's own time included).
constexpr int64_t kMaxHoldMs = 250;
// When the oldest held record was held; g_historyMutex.
int64_t g_firstHeldMs = 0;
std::atomic<const platform::Clock*> g_historyClock{nullptr};

int64_t HistoryNowMs()
{
    const platform::Clock* clock = g_historyClock.load();
    return (clock ? *clock : platform::Clock::system()).nowMs();
}

IMsgFlowContext& EmptyContext()
{
    // Never destroyed: whatever is torn down at exit may still ask for it.
    static IMsgFlowContext* const empty = new IMsgFlowContext;
    return *empty;
}

template <typename T>
void Free(intptr_t lParam)
{
    delete reinterpret_cast<T*>(lParam);
}

} // namespace

void SetMsgFlowContext(IMsgFlowContext* context)
{
    // Held records belong to the store of the context going away.
    FlushHistoryWrites();
    g_context.store(context);
    FrameHandledHandler handled = nullptr;
    if (context) {
        handled = [](bool drained) {
            if (drained)
                FlushHistoryWrites();
            else
                FlushDueHistoryWrites();
        };
    }
    SetFrameHandledHandler(handled);
}

void SetHistoryClock(const platform::Clock* clock)
{
    g_historyClock.store(clock);
}

IMsgFlowContext& MsgFlowContext()
{
    IMsgFlowContext* context = g_context.load();
    return context ? *context : EmptyContext();
}

bool TrayInUse()
{
    return g_trayInUse.load();
}

void SetTrayInUse(bool inUse)
{
    g_trayInUse.store(inUse);
}

namespace {

// Writes the held records; g_historyMutex held.
bool WriteHeldLocked(history* store)
{
    if (g_heldRecords.empty())
        return true;
    const bool ok = store && store->is_open() && store->write_batch(g_heldRecords.data(), g_heldRecords.size());
    if (!ok)
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"history write of %zu records failed: %ls",
                           g_heldRecords.size(), platform::UTF82W(store ? store->last_error() : "no store").c_str());
    g_heldRecords.clear();
    g_heldBytes = 0;
    return ok;
}

} // namespace

bool WriteHistoryRecord(const his_feild_st& record) { return WriteHistoryRecord(his_feild_st(record)); }

bool WriteHistoryRecord(his_feild_st&& record)
{
    history* store = MsgFlowContext().GetHistory();
    if (!store)
        return false;
    // One store object serves the parse thread and the windows.
    std::lock_guard lock(g_historyMutex);
    if (!store->is_open())
        return false;
    // Records keep the order they were written in: held ones go first. A
    // damaged store is replaced inside the write (its damage handler tells
    // the user); anything else that fails is logged.
    const int64_t now = HistoryNowMs();
    if (g_heldRecords.empty())
        g_firstHeldMs = now;
    g_heldBytes += (record.content.size() + record.subject.size()) * sizeof(wchar_t) + record.contentUtf8.size();
    g_heldRecords.push_back(std::move(record));
    if (HandlingFrames() && g_heldRecords.size() < kMaxHeldRecords && g_heldBytes < kMaxHeldBytes &&
        now - g_firstHeldMs < kMaxHoldMs)
        return true;
    return WriteHeldLocked(store);
}

bool FlushHistoryWrites()
{
    std::lock_guard lock(g_historyMutex);
    return WriteHeldLocked(MsgFlowContext().GetHistory());
}

bool FlushDueHistoryWrites()
{
    std::lock_guard lock(g_historyMutex);
    if (g_heldRecords.empty() || HistoryNowMs() - g_firstHeldMs < kMaxHoldMs)
        return true;
    return WriteHeldLocked(MsgFlowContext().GetHistory());
}

void FreePostedRecord(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!lParam)
        return;
    switch (message) {
    case WM_MSG_TO_MAIN:
    case WM_CHAT_FILE:
        switch (wParam) {
        case KIND_CHAT_MESSAGE: Free<ChatMessageRecord>(lParam); break;
        case KIND_CHAT_EVENT: Free<ChatEventRecord>(lParam); break;
        case KIND_FILE_DATA:
        case KIND_FILE_SEND: Free<FiveStringRecord>(lParam); break;
        case KIND_FILE_DATA_RESULT: Free<FourStringRecord>(lParam); break;
        case KIND_FILE_RESULT: Free<FileResultRecord>(lParam); break;
        case KIND_STUN_INFO: Free<SevenStringRecord>(lParam); break;
        case KIND_STUN_RESPONSE: Free<StunResponseRecord>(lParam); break;
        case KIND_SEND_ERROR: Free<MessageErrorRecord>(lParam); break;
        default: break;
        }
        break;
    case WM_ROOM_TO_MAIN:
        if (wParam == KIND_ROOM_MESSAGE)
            Free<RoomMessageRecord>(lParam);
        else if (wParam == KIND_ROOM_EVENT)
            Free<RoomEventRecord>(lParam);
        break;
    case WM_CHAT_MESSAGE: Free<ChatMessageRecord>(lParam); break;
    case WM_CHAT_EVENT: Free<ChatEventRecord>(lParam); break;
    case WM_CHAT_SEND_ERROR: Free<MessageErrorRecord>(lParam); break;
    case WM_ROOM_MESSAGE: Free<RoomMessageRecord>(lParam); break;
    case WM_ROOM_EVENT: Free<RoomEventRecord>(lParam); break;
    case WM_SYSMSG_TO_MAIN:
    case WM_SYSMSG_TO_VIEWER: Free<FiveStringRecord>(lParam); break;
    case WM_MAIL_NOTICE:
        if (wParam == 1)
            Free<FiveStringRecord>(lParam);
        else
            Free<std::wstring>(lParam);
        break;
    case WM_TIP_SHOW_CHAT:
    case WM_TIP_SHOW_MULCHAT:
    case WM_TIP_SHOW_SMS: Free<std::wstring>(lParam); break;
    default: break;
    }
}
