// Feeds arbitrary bytes to the frame parser in pieces whose sizes come from
// the input itself, with a small body cap so long frames are reachable.
// Every body taken out must be re-framed to exactly the bytes it came from,
// and the same stream fed whole must give the same frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/frame.h"

namespace {

std::vector<std::string> drain(FrameParser& parser, bool& failed)
{
    std::vector<std::string> bodies;
    std::string body;
    for (;;) {
        FrameParser::Result result = parser.Next(body);
        if (result == FrameParser::Result::Complete) {
            bodies.push_back(body);
            continue;
        }
        failed = failed || result == FrameParser::Result::Error;
        return bodies;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = data[0] % 17 + 1;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    FrameParser pieces(4096);
    bool piecesFailed = false;
    std::vector<std::string> fromPieces;
    for (size_t at = 0; at < stream.size(); at += step) {
        pieces.Feed(stream.substr(at, step));
        for (std::string& body : drain(pieces, piecesFailed))
            fromPieces.push_back(std::move(body));
        if (piecesFailed)
            break;
    }

    FrameParser whole(4096);
    whole.Feed(stream);
    bool wholeFailed = false;
    std::vector<std::string> fromWhole = drain(whole, wholeFailed);

    // A bad header drops everything buffered, so both ways of feeding end
    // with the same frames and the same verdict.
    if (piecesFailed != wholeFailed || fromPieces != fromWhole)
        __builtin_trap();
    std::string rebuilt;
    for (const std::string& body : fromWhole)
        rebuilt += BuildFrame(body);
    if (stream.compare(0, rebuilt.size(), rebuilt) != 0)
        __builtin_trap();
    return 0;
}
