/*
 * Cuts a GIF into its frames without decoding pixels, turning each into a small GIF of its own.
 * The constructor checks the header and sets the cursor on the first block; from there blockSizeAt
 * measures blocks and nextBlock steps over them. skipFrame and extractFrame follow the same path
 * through a frame's blocks, and extractFrame also copies them. The whole-file methods rewind
 * before and after, so they disturb a caller that is stepping through frames itself.
 */
#include "gif_splitter.h"

namespace pictel {

// Thirteen bytes are the signature and the screen descriptor. The colour table size comes from the
// low three bits of the packed byte: 7 gives 3 * 256 = 768 bytes. m_headerValid is set only after
// every check, and the stepping methods refuse to work without it.
GifSplitter::GifSplitter(std::string_view data)
    : m_data(data)
{
    if (m_data.size() < 13 || m_data.substr(0, 3) != "GIF")
        return;
    unsigned char packed = static_cast<unsigned char>(m_data[10]);
    if (packed & 0x80)
        m_gctSize = 3u * (1u << ((packed & 0x07) + 1));
    m_width = u16(6);
    m_height = u16(8);
    if (13 + static_cast<size_t>(m_gctSize) > m_data.size())
        return;
    // A screen without width or height is refused too: such a picture would
    // take no room in the text and show nothing, so it is not inserted.
    if (m_width <= 0 || m_height <= 0 || m_width > kMaxSide || m_height > kMaxSide)
        return;
    m_headerValid = true;
    m_cursor = firstBlockOffset();
}

// Little-endian: 0x2C 0x01 is 300. Reads past the end give 0.
uint16_t GifSplitter::u16(size_t offset) const
{
    if (offset + 2 > m_data.size())
        return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(m_data[offset])
                                 | (static_cast<unsigned char>(m_data[offset + 1]) << 8));
}

GifBlockKind GifSplitter::blockKindAt(size_t offset) const
{
    if (offset >= m_data.size())
        return kBlockUnknown;
    unsigned char b = static_cast<unsigned char>(m_data[offset]);
    if (b == 0x2C)
        return kBlockImage;
    if (b == 0x3B)
        return kBlockTrailer;
    if (b != 0x21 || offset + 1 >= m_data.size())
        return kBlockUnknown;
    switch (static_cast<unsigned char>(m_data[offset + 1])) {
    case 0xFF: return kBlockApplication;
    case 0xFE: return kBlockComment;
    case 0xF9: return kBlockGraphicControl;
    case 0x01: return kBlockPlainText;
    default: return kBlockUnknown;
    }
}

// Counts the length bytes and the closing zero as well: a block of 3 bytes and its terminator give
// 4 + 1 = 5. The terminator alone is 1, which leaves 0 free to mean that the data ended first.
uint64_t GifSplitter::subBlockChainLength(size_t offset) const
{
    uint64_t length = 0;
    size_t pos = offset;
    while (true) {
        if (pos >= m_data.size())
            return 0;
        unsigned char n = static_cast<unsigned char>(m_data[pos]);
        length += 1 + n;
        if (n == 0)
            return length;
        pos += 1 + n;
    }
}

// A positive result is the block's size, 0 means its chain is cut off and -1 that the block is
// unknown. The fixed size of a graphic control block is not compared with the end of the data
// here; nextBlock does that.
int64_t GifSplitter::blockSizeAt(size_t offset) const
{
    auto chained = [this, offset](size_t head) -> int64_t {
        uint64_t chain = subBlockChainLength(offset + head);
        return chain == 0 ? 0 : static_cast<int64_t>(head + chain);
    };
    switch (blockKindAt(offset)) {
    case kBlockApplication: return chained(14);
    case kBlockComment: return chained(2);
    case kBlockGraphicControl: return 8;
    case kBlockPlainText: return chained(15);
    case kBlockImage: {
        if (offset + 9 >= m_data.size())
            return 0;
        unsigned char packed = static_cast<unsigned char>(m_data[offset + 9]);
        // An image has 10 bytes of descriptor, an optional local colour table and 1 byte of code
        // size before its chain. Four local colours take 12 bytes, which makes a head of 23.
        size_t lct = (packed & 0x80) ? 3u * (1u << ((packed & 0x07) + 1)) : 0;
        return chained(11 + lct);
    }
    case kBlockTrailer: return 1;
    default: return -1;
    }
}

// Moves only over a block that lies wholly in the data; otherwise the cursor stays where it is.
bool GifSplitter::nextBlock()
{
    if (!m_headerValid)
        return false;
    int64_t size = blockSize();
    if (size <= 0 || m_cursor + static_cast<uint64_t>(size) > m_data.size())
        return false;
    m_cursor += static_cast<size_t>(size);
    return true;
}

// Steps over application and comment extensions in front of a frame.
bool GifSplitter::skipLeadingExtensions()
{
    for (;;) {
        GifBlockKind kind = blockKind();
        if (kind == kBlockUnknown || kind == kBlockTrailer)
            return false;
        // The cursor is now on a graphic control, image or plain text block, the three that can
        // begin a frame.
        if (kind != kBlockApplication && kind != kBlockComment)
            return true;
        if (!nextBlock())
            return false;
    }
}

bool GifSplitter::skipFrame()
{
    if (!m_headerValid || !skipLeadingExtensions())
        return false;
    if (blockSize() <= 0)
        return false;
    if (blockKind() == kBlockGraphicControl) {
        if (!nextBlock())
            return false;
        // Other extensions may stand between the graphic control block and what it applies to;
        // they belong to the frame.
        for (;;) {
            GifBlockKind kind = blockKind();
            if (kind == kBlockImage || kind == kBlockPlainText)
                break;
            if (kind == kBlockUnknown || kind == kBlockTrailer || !nextBlock())
                return false;
        }
    }
    return nextBlock();
}

// On success the cursor is behind the frame, ready for the next call. On failure it may already
// have moved past some blocks.
std::optional<GifFrameData> GifSplitter::extractFrame()
{
    if (!m_headerValid || !skipLeadingExtensions())
        return std::nullopt;
    GifFrameData frame;
    const size_t start = m_cursor;
    int64_t first = blockSize();
    if (first <= 0)
        return std::nullopt;
    uint64_t run = 0;
    if (blockKind() == kBlockGraphicControl) {
        if (start + 8 > m_data.size())
            return std::nullopt;
        // Delay is in hundredths of a second. Disposal is bits 2 to 4 of the packed byte: 0x09
        // gives 2.
        frame.delay = u16(start + 4);
        frame.disposal = (static_cast<unsigned char>(m_data[start + 3]) >> 2) & 0x07;
        run = static_cast<uint64_t>(first);
        if (!nextBlock())
            return std::nullopt;
        for (;;) {
            GifBlockKind kind = blockKind();
            if (kind == kBlockImage || kind == kBlockPlainText)
                break;
            if (kind == kBlockUnknown || kind == kBlockTrailer)
                return std::nullopt;
            run += static_cast<uint64_t>(blockSize() > 0 ? blockSize() : 0);
            if (!nextBlock())
                return std::nullopt;
        }
        int64_t last = blockSize();
        if (last <= 0)
            return std::nullopt;
        run += static_cast<uint64_t>(last);
    } else {
        run = static_cast<uint64_t>(first);
    }

    const size_t header = firstBlockOffset();
    if (blockKind() == kBlockImage) {
        // The descriptor's offset inside the new GIF, not in the source: with a header of 781
        // bytes and an 8-byte graphic control block in front it is 789.
        frame.descriptor = header + (m_cursor - start);
        m_lastLeft = u16(m_cursor + 1);
        m_lastTop = u16(m_cursor + 3);
        m_lastWidth = u16(m_cursor + 5);
        m_lastHeight = u16(m_cursor + 7);
    }
    // A plain text frame has no image descriptor and takes over the rectangle last remembered.
    frame.left = m_lastLeft;
    frame.top = m_lastTop;
    frame.width = m_lastWidth;
    frame.height = m_lastHeight;
    // Must follow the reads above, which need the cursor on the image block.
    if (!nextBlock())
        return std::nullopt;
    if (start + run > m_data.size())
        return std::nullopt;

    // Header with global colour table, the frame's blocks, and one byte for the trailer.
    // Extensions skipped in front of the frame are not copied.
    frame.gif.reserve(header + run + 1);
    frame.gif.append(m_data.substr(0, header));
    frame.gif.append(m_data.substr(start, static_cast<size_t>(run)));
    frame.gif.push_back('\x3B');
    return frame;
}

// Agrees with the number of frames from allFrames, as both stop at the same block.
size_t GifSplitter::countFrames()
{
    rewind();
    size_t count = 0;
    while (skipFrame())
        ++count;
    rewind();
    return count;
}

std::vector<GifFrameData> GifSplitter::allFrames()
{
    rewind();
    std::vector<GifFrameData> frames;
    // Ends at the first frame that cannot be taken out, so a file cut short still yields the
    // complete frames before the cut.
    while (auto frame = extractFrame())
        frames.push_back(std::move(*frame));
    rewind();
    return frames;
}

} // namespace pictel
