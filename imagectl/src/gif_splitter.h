// Walks the blocks of a GIF file held in memory and cuts it into stand-alone
// one-frame GIFs. Every read is checked against the data's end: a truncated
// or crafted file ends the walk, it is never read past.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictel {

enum GifBlockKind {
    kBlockUnknown = 0,
    kBlockApplication = 1,
    kBlockComment = 2,
    kBlockGraphicControl = 3,
    kBlockPlainText = 4,
    kBlockImage = 5,
    kBlockTrailer = 6,
};

struct GifFrameData {
    std::string gif;      // one-frame GIF: header and global colour table, the frame's blocks, trailer
    int32_t width = 0;
    int32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t delay = -1;   // hundredths of a second; -1 without a graphic control extension
    int32_t disposal = 0; // 0-7
    // Offset of the image descriptor in `gif`; npos for a plain-text frame.
    size_t descriptor = std::string::npos;
};

// Not thread-safe; one walker per load.
class GifSplitter {
public:
    // Largest logical screen accepted; a larger header is refused rather than
    // deciding the size of a drawing buffer.
    static constexpr int32_t kMaxSide = 16384;

    explicit GifSplitter(std::string_view data);

    // True when the data starts with "GIF" and holds a whole header with its
    // global colour table and a sane logical screen size.
    bool headerValid() const { return m_headerValid; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    uint32_t globalColourTableSize() const { return m_gctSize; }

    size_t cursor() const { return m_cursor; }
    void rewind() { m_cursor = firstBlockOffset(); }
    size_t firstBlockOffset() const { return 13 + m_gctSize; }

    GifBlockKind blockKind() const { return blockKindAt(m_cursor); }
    GifBlockKind blockKindAt(size_t offset) const;
    // Length of the sub-block chain at `offset` (length bytes, data and the
    // terminator), or 0 when it runs off the data.
    uint64_t subBlockChainLength(size_t offset) const;
    // Size of the block at the cursor; 0 or -1 for a malformed block.
    int64_t blockSize() const { return blockSizeAt(m_cursor); }
    int64_t blockSizeAt(size_t offset) const;

    bool nextBlock();
    bool skipFrame();
    std::optional<GifFrameData> extractFrame();

    // Frames counted from the first block on; leaves the cursor at the start.
    size_t countFrames();
    // Every frame that can be cut out, in file order.
    std::vector<GifFrameData> allFrames();

private:
    bool skipLeadingExtensions();
    uint16_t u16(size_t offset) const;

    std::string_view m_data;
    bool m_headerValid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_gctSize = 0;
    size_t m_cursor = 0;
    int32_t m_lastLeft = 0;
    int32_t m_lastTop = 0;
    int32_t m_lastWidth = 0;
    int32_t m_lastHeight = 0;
};

} // namespace pictel
