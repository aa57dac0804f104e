// Feeds arbitrary bytes to the picture header reader and the PNG text
// chunk remover and the JPEG text segment remover: none may read outside
// the data; a header that names a picture states a positive size and a
// bounded frame count, and counts what its decoder holds; what the PNG
// remover keeps is a PNG of the same header without text chunks, and what
// either remover keeps a second pass leaves as it is.
#include "platform/picture_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string_view View(const QByteArray& bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

bool HoldsTextChunk(const QByteArray& png)
{
    size_t at = 8;
    while (at + 12 <= static_cast<size_t>(png.size())) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData()) + at;
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP"})
            if (std::memcmp(p + 4, type, 4) == 0)
                return true;
        at += 12 + size_t(length);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Out of a copy of its own, so that a read past the end is seen.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const platform::PictureHeader header = platform::ReadPictureHeader(View(bytes));
    if (header.IsPicture()) {
        if (header.size.width() <= 0 || header.size.height() <= 0 || header.frames < 0
            || header.frames > platform::kCountedPictureFrames
            || (header.kind != platform::PictureKind::Gif && header.frames != 1)
            || !platform::PictureFormatName(header.kind))
            std::abort();
    } else if (header.size.isValid() || header.frames != 0) {
        std::abort();
    }
    const QByteArray kept = platform::PngWithoutTextChunks(bytes);
    if (kept.size() > bytes.size())
        std::abort();
    if (header.kind == platform::PictureKind::Png) {
        const platform::PictureHeader again = platform::ReadPictureHeader(View(kept));
        if (again.kind != header.kind || again.size != header.size || HoldsTextChunk(kept)
            || platform::PngWithoutTextChunks(kept) != kept)
            std::abort();
    }
    // What a decoder holds is counted, never negative; a header of no
    // picture counts nothing.
    if (header.wholePictureBytes < 0 || (header.pixelBytes != 4 && header.pixelBytes != 8)
        || (!header.IsPicture() && header.wholePictureBytes != 0))
        std::abort();
    // A JPEG without its text is no longer, and a second pass leaves it as
    // it is.
    const QByteArray plain = platform::JpegWithoutTextSegments(bytes);
    if (plain.size() > bytes.size() || platform::JpegWithoutTextSegments(plain) != plain)
        std::abort();
    return 0;
}
