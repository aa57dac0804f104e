// Random bytes through the session's intake: the receive buffer, the frame
// reader and the dispatcher with reply handlers registered for every kind.
// The first byte picks how the rest is cut into reads.
#include "common/xml_document.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/log.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Reads what a real handler would read, so the document is walked.
bool Touch(CXmlDocument& doc)
{
    std::wstring value;
    doc.GetRootNodeAttribute(L"type", value);
    doc.GetSubNodeAttribute(L"item", L"uid", value);
    doc.GetErrorCode(value);
    return true;
}

void RegisterHandlers()
{
    for (int id : {0, 1, 2, 3, 101, 102})
        RegIQResult(id, Touch);
    RegCIQResult(7, Touch);
    RegPresenceResult(5, Touch);
    RegMessageResult(6, Touch);
    RegMessageResult(ID_DEFAULT_MESSAGE, Touch);
    RegPresenceResult(ID_USER_PRESENCE, Touch);
    RegCMessageResult(Touch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        platform::SetLevel(0);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    RegisterHandlers();
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    auto buffer = std::make_shared<ReceiveBuffer>();
    CParseRecvStr reader(buffer);
    size_t offset = 0;
    while (offset < size) {
        const size_t n = std::min(chunk, size - offset);
        {
            std::lock_guard lock(buffer->lock);
            buffer->parser.Feed(data + offset, n);
        }
        offset += n;
        // Each run takes at most one frame; stop when a run takes nothing.
        for (int guard = 0; guard < 1024; ++guard) {
            size_t before;
            {
                std::lock_guard lock(buffer->lock);
                before = buffer->parser.Buffered();
            }
            reader.Run();
            std::lock_guard lock(buffer->lock);
            if (buffer->parser.Buffered() == before || buffer->parser.Buffered() == 0)
                break;
        }
    }
    return 0;
}
