// Feeds a stored record body (UTF-8) to the history pane's reader: it either
// refuses the body or gives a non-empty text with a bounded face name.
#include "chat/history_pane_logic.h"

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring content = platform::UTF82W(std::string(reinterpret_cast<const char*>(data), size));
    const auto message = chat::ParseHistoryMessage(content);
    if (message) {
        if (message->body.empty())
            std::abort(); // an empty body is skipped, never shown
        if (message->font.FaceName().size() >= FontRecord::kFaceNameSize)
            std::abort();
        (void)chat::FolderOfPath(message->body);
    }
    return 0;
}
