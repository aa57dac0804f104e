// The history record of a chat carol sent alice, as the client stores it:
// the history manager's benchmarks write conversations of these.
#pragma once

#include "common/font_record.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"

#include <cstdint>
#include <string>

namespace benchsupport {

// The stored body of a chat of one text run in the client's usual font.
inline std::wstring CarolsChatBody(const std::wstring& text)
{
    FontRecord font;
    font.SetFaceName(L"微软雅黑");
    font.height = -12;
    font.weight = 400;
    const std::wstring rich = L"<OvikRichEditFormat><Object type=\"0\">" + text + L"</Object></OvikRichEditFormat>";
    return ReceivedHistoryBody(rich, &font, 0);
}

// The record of such a body, sent at `time` (seconds since 1970).
inline his_feild_st CarolsChat(std::wstring body, int64_t time)
{
    return MakeHistoryRecord(L"single", time, L"carol", L"alice", std::move(body));
}

} // namespace benchsupport
