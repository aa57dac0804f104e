// Feeds server bytes to the MSN command reader whole and cut into pieces
// chosen by the input itself; both ways must give the same commands, and
// nothing may read or grow past the reader's caps.
#include "msn_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> drain(quasel::MsnReader& reader, bool& failed)
{
    std::vector<std::string> items;
    quasel::MsnItem item;
    for (;;) {
        auto status = reader.next(item);
        if (status == quasel::MsnReader::Status::NeedMore)
            return items;
        if (status == quasel::MsnReader::Status::Error) {
            failed = true;
            return items;
        }
        if (item.line.size() > 512 || item.payload.size() > 1024)
            std::abort();
        items.push_back(item.line + '\n' + (item.hasPayload ? "P" : "-") + item.payload);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the piece length for the cut feed.
    size_t step = data[0] % 17 + 1;
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    quasel::MsnReader whole(512, 1024);
    whole.feed(stream);
    bool wholeFailed = false;
    std::vector<std::string> expected = drain(whole, wholeFailed);

    quasel::MsnReader cut(512, 1024);
    bool cutFailed = false;
    std::vector<std::string> got;
    for (size_t pos = 0; pos < stream.size() && !cutFailed; pos += step) {
        cut.feed(std::string_view(stream).substr(pos, step));
        std::vector<std::string> more = drain(cut, cutFailed);
        got.insert(got.end(), more.begin(), more.end());
    }
    // An error may be found earlier when the whole stream shows an overlong
    // line at once; what came out before it must agree.
    if (!wholeFailed && !cutFailed && got != expected)
        std::abort();
    size_t common = std::min(got.size(), expected.size());
    for (size_t i = 0; i < common; ++i)
        if (got[i] != expected[i])
            std::abort();
    return 0;
}
