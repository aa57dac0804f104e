// Feeds arbitrary bytes, cut at arbitrary points, through a relay connection's
// frame queue, and every frame it yields through the services packet reader
// and the log's secret redaction.
#include "relay_log.h"
#include "relay_server.h"

#include "common/frame.h"
#include "common/xml_document.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the size of the pieces the bytes arrive in.
    size_t piece = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    brisel::FrameQueue queue;
    std::string frame;
    for (size_t pos = 0; pos < bytes.size(); pos += piece) {
        queue.Push(bytes.substr(pos, piece));
        for (;;) {
            auto result = queue.PopFrame(frame);
            if (result == brisel::FrameQueue::Pop::Oversize)
                return 0;
            if (result != brisel::FrameQueue::Pop::Frame)
                break;
            if (frame.size() < kFrameHeaderLength)
                std::abort();
            std::string body = frame.substr(kFrameHeaderLength);
            std::string method, translateBody;
            brisel::ClientLoginInfo login;
            CXmlDocument doc{std::string_view(body)};
            doc.Load();
            brisel::ParseServices(doc, method, login, translateBody);
            // A redacted text never grows by more than the markers it adds.
            std::string shown = brisel::RedactSecrets(body);
            if (shown.size() > body.size() + 16 * (1 + body.size() / 5))
                std::abort();
        }
    }
    return 0;
}
