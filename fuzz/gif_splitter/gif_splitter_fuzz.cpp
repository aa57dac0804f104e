// Feeds arbitrary bytes to the GIF splitter: it must never read outside the
// data, and every frame it cuts must be a whole one-frame GIF.
#include "gif_splitter.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pictel::GifSplitter splitter(bytes);
    if (!splitter.headerValid())
        return 0;
    size_t counted = splitter.countFrames();
    auto frames = splitter.allFrames();
    if (frames.size() != counted)
        std::abort();
    for (const auto& frame : frames) {
        if (frame.gif.size() < splitter.firstBlockOffset() + 2 || frame.gif.back() != '\x3B')
            std::abort();
        pictel::GifSplitter again(frame.gif);
        if (!again.headerValid() || again.countFrames() != 1)
            std::abort();
    }
    return 0;
}
