// Opens arbitrary bytes as a package, lists it, reads every entry under a
// small cap and checks every name, as the updater does with a download.
#include "platform/zip.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    platform::ZipReader reader;
    platform::ZipLimits limits;
    limits.maxEntries = 4096;
    reader.setLimits(limits);
    // The last byte picks whether a password is given, so enciphered entries
    // are exercised both ways.
    std::string password = (size > 0 && (data[size - 1] & 1)) ? "secret" : "";
    if (!reader.openMemory(bytes, password))
        return 0;
    for (const auto& entry : reader.entries()) {
        platform::IsSafeEntryName(entry.name);
        reader.contains(entry.name);
        std::string out;
        if (!entry.isDirectory)
            reader.read(entry.name, out, 1 << 20);
    }
    return 0;
}
