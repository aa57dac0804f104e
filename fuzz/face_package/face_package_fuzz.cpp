// Feeds bytes to the face-package reader and, as a face index, to the
// face.xml reader. Whatever the bytes say, the reader never returns more tip
// or file bytes than the input holds, nor more than the caps allow.
#include "faces/face_package.h"
#include "faces/face_store.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(std::string(faces::kFacePackageHeader) + input);
        faces::FacePackageReader reader(in);
        if (!reader.ReadHeader()) {
            std::abort();
        }
        size_t total = 0;
        for (int records = 0; records < 10000; ++records) {
            std::string tip;
            uint64_t length = 0;
            size_t fileBytes = 0;
            const auto r = reader.Next(tip, length, [&](std::string_view block) {
                fileBytes += block.size();
                return true;
            });
            if (r != faces::FacePackageReader::Result::Face) {
                break;
            }
            if (tip.size() > faces::kMaxFaceTipBytes || fileBytes != length || fileBytes > faces::kMaxFaceFileBytes) {
                std::abort();
            }
            total += 16 + tip.size() + fileBytes;
            if (total > size) {
                std::abort();
            }
        }
    }
    std::vector<faces::FaceEntry> entries;
    if (faces::FaceIndex::ParseXml(input, entries)) {
        for (const faces::FaceEntry& e : entries) {
            if (!faces::IsPlainFaceFileName(e.file)) {
                std::abort();
            }
        }
    }
    return 0;
}
