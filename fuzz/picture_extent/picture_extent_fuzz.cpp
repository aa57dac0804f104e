// Feeds a peer's picture bytes to the structure walk that finds where the
// picture ends and what size it states, and checks what it reports stays
// within the bytes it was given and agrees with the picture's header; then
// to the check of a received picture's size against its pixels.
#include "platform/picture_header.h"
#include "richedit/packed_picture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<platform::PictureExtent> extent = platform::ReadPictureExtent(bytes);
    if (extent
        && (extent->end > size || extent->width <= 0 || extent->height <= 0 || extent->frames < 1
            || extent->frames > platform::kCountedPictureFrames || extent->kind == platform::PictureKind::None))
        std::abort();
    // The two walks of a format agree: a picture walked to its end has the
    // kind and size its header states.
    if (extent) {
        const platform::PictureHeader header = platform::ReadPictureHeader(bytes);
        if (header.kind != extent->kind || header.size.width() != extent->width
            || header.size.height() != extent->height)
            std::abort();
    }
    (void)richedit::IsBoundedPicture(bytes);
    return 0;
}
