// Feeds hostile bytes to the theme package's readers. The first byte picks
// the target: 0 the BMP reader alone, anything else a whole package opened
// from memory, with every panel made and a few entries loaded from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bmp_reader.h"
#include "state.h"
#include "theme/skeid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] == 0) {
        QImage image;
        skeid::DecodeBmp(data + 1, size - 1, image);
        return 0;
    }
    skeid::ResetState();
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!skeid::State().package.openMemory(bytes, skeid::PackagePassword()))
        return 0;
    if (data[0] & 0x80)
        THEME_setRGB(0xBC1212); // through the recolouring as well
    for (int type = 0; type < 7; ++type)
        THEME_init(type);
    for (const char* name : {"LoginPanel.bmp", "warn_icon.bmp", "mainfrm_icon.png"}) {
        QImage* image = nullptr;
        THEME_getHBitmap(name, &image, 1);
        delete image;
    }
    THEME_RGBAdjustment();
    skeid::ResetState();
    return 0;
}
