// Feeds arbitrary bytes, cut at arbitrary points, through a relay connection's
// frame queue, and every frame it yields through the services packet reader,
// the log's secret redaction and the check that lets a translated message go
// on unparsed. A second queue fed the same pieces and emptied several frames
// at a time must yield the same frames.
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
    brisel::FrameQueue queue, batched;
    const size_t batchBytes = 1 + data[0] * 97u;
    std::string frame, oneByOne, together;
    for (size_t pos = 0; pos < bytes.size(); pos += piece) {
        queue.Push(bytes.substr(pos, piece));
        batched.Push(bytes.substr(pos, piece));
        brisel::FrameQueue::Pop last;
        while ((last = batched.PopFrames(together, together.size() + batchBytes)) == brisel::FrameQueue::Pop::Frame) {
        }
        for (;;) {
            auto result = queue.PopFrame(frame);
            if (result == brisel::FrameQueue::Pop::Oversize) {
                if (last != brisel::FrameQueue::Pop::Oversize || oneByOne != together)
                    std::abort();
                return 0;
            }
            if (result != brisel::FrameQueue::Pop::Frame) {
                if (oneByOne != together)
                    std::abort();
                break;
            }
            if (frame.size() < kFrameHeaderLength)
                std::abort();
            oneByOne += frame;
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
            // What the check takes, parsing and writing give back unchanged.
            std::string_view root;
            if (brisel::CanonicalXmlRoot(body, root)) {
                CXmlDocument again{std::string_view(body)};
                again.Load();
                if (!again.Root() || root != again.Root().name() || GetNodeXmlA(again.Document()) != body)
                    std::abort();
            }
        }
    }
    return 0;
}
