// Pixel memory of the animated-image control that goes back to the system
// the moment it is freed. Frames and back buffers of a few megabytes are
// just the size the C library's heap keeps for reuse once such a block has
// been freed: a closed conversation would then leave its animations' memory
// held by the process. Each block here is a mapping of its own instead.
// Any thread; a block belongs to its owner.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace pictel {

// Blocks smaller than this stay on the heap: a mapping costs a page or more.
inline constexpr size_t kMappedPixelsFrom = size_t(16) << 10;

// A run of 32-bit pixels.
class MappedPixels {
public:
    MappedPixels() = default;
    ~MappedPixels() { clear(); }
    MappedPixels(const MappedPixels&) = delete;
    MappedPixels& operator=(const MappedPixels&) = delete;

    // `count` pixels, every one `value`; false (and empty) when the memory
    // cannot be had.
    bool assign(size_t count, uint32_t value);
    void clear();

    uint32_t* data() { return m_data; }
    const uint32_t* data() const { return m_data; }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

private:
    uint32_t* m_data = nullptr;
    size_t m_count = 0;
    bool m_mapped = false;
};

// A copy of `image`, as premultiplied ARGB, whose pixels lie in a mapping of
// their own (freed when the last copy of the returned image goes). A null
// image when the memory cannot be had.
QImage MappedCopy(const QImage& image);

// The bytes this copy of the library holds in mappings now.
int64_t MappedPixelBytes();

} // namespace pictel
