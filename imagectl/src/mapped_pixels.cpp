/*
 * Allocates pixel memory either as an anonymous mapping or from the heap, depending on its size,
 * and frees it the same way. MappedPixels and MappedCopy share the two helpers, and an atomic
 * counter tracks the mapped bytes.
 */
#include "mapped_pixels.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pictel {
namespace {

std::atomic<int64_t> g_mappedBytes{0};

struct Block {
    void* address = nullptr;
    size_t bytes = 0;
    // Chooses between munmap and free, so it must travel with the address.
    bool mapped = false;
};

Block allocate(size_t bytes)
{
    // The limit is 16384 bytes, so a 64 x 64 picture of 4-byte pixels is the smallest square one
    // that gets a mapping.
    if (bytes >= kMappedPixelsFrom) {
        void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address == MAP_FAILED)
            return {};
        g_mappedBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
        return Block{address, bytes, true};
    }
    // malloc(0) may return null, which would look like a failure here.
    void* address = std::malloc(std::max<size_t>(bytes, 1));
    return address ? Block{address, bytes, false} : Block{};
}

void release(const Block& block)
{
    if (!block.address)
        return;
    if (block.mapped) {
        ::munmap(block.address, block.bytes);
        g_mappedBytes.fetch_sub(static_cast<int64_t>(block.bytes), std::memory_order_relaxed);
    }
    else
        std::free(block.address);
}

void releaseImage(void* info)
{
    auto* block = static_cast<Block*>(info);
    release(*block);
    delete block;
}

} // namespace

bool MappedPixels::assign(size_t count, uint32_t value)
{
    clear();
    // The division keeps the byte count below from wrapping round to a small block.
    if (count == 0 || count > SIZE_MAX / sizeof(uint32_t))
        return false;
    const Block block = allocate(count * sizeof(uint32_t));
    if (!block.address)
        return false;
    m_data = static_cast<uint32_t*>(block.address);
    m_count = count;
    m_mapped = block.mapped;
    std::fill_n(m_data, m_count, value);
    return true;
}

void MappedPixels::clear()
{
    // An empty object gives a null address, which release ignores, so clearing twice does no harm.
    release(Block{m_data, m_count * sizeof(uint32_t), m_mapped});
    m_data = nullptr;
    m_count = 0;
    m_mapped = false;
}

QImage MappedCopy(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Rows are packed without padding; copying line by line allows for a different stride in the
    // source.
    const qsizetype line = qsizetype(source.width()) * 4;
    const size_t bytes = size_t(line) * size_t(source.height());
    auto* block = new (std::nothrow) Block(allocate(bytes));
    if (!block)
        return {};
    if (!block->address) {
        delete block;
        return {};
    }
    auto* pixels = static_cast<uchar*>(block->address);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(pixels + qsizetype(y) * line, source.constScanLine(y), size_t(line));
    // The image takes over the block, and Qt calls releaseImage when the last copy sharing these
    // pixels goes.
    QImage copy(pixels, source.width(), source.height(), line, QImage::Format_ARGB32_Premultiplied, &releaseImage,
                block);
    // A null image never runs its cleanup function, so the block is freed by hand.
    if (copy.isNull())
        releaseImage(block);
    return copy;
}

} // namespace pictel

namespace pictel {

int64_t MappedPixelBytes() { return g_mappedBytes.load(std::memory_order_relaxed); }

} // namespace pictel
