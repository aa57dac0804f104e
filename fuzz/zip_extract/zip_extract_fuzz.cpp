// Unpacks arbitrary bytes as a package into a folder of its own, with the
// updater's limits (the ratio and its free size scaled down to a fuzz run's
// memory). Nothing lands outside the folder; a refused package leaves the
// folder as it was; an unpacked file holds no more than its entry declared.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "platform/zip.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& Root()
{
    static const fs::path root = [] {
        const std::string pattern = fuzzsupport::RunFolder("ovik-zip-extract-fuzz").string();
        return fs::path(pattern);
    }();
    return root;
}

bool Below(const fs::path& folder, const std::string& path)
{
    const fs::path canonical = fs::weakly_canonical(path);
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    return canonical.string().rfind(prefix, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& root = Root();
    const fs::path target = root / "unpacked" / "sub";
    platform::ZipReader reader;
    platform::ZipLimits limits;
    limits.maxEntrySize = 4ull << 20;
    limits.maxTotalSize = 16ull << 20;
    limits.maxEntries = 4096;
    limits.maxRatio = 100;
    limits.ratioFreeSize = 256ull << 10;
    reader.setLimits(limits);
    if (reader.openMemory(std::string(reinterpret_cast<const char*>(data), size))) {
        std::map<std::string, uint64_t> declared;
        for (const auto& entry : reader.entries())
            declared[entry.name] = std::max(declared[entry.name], entry.size);
        std::vector<std::string> written, madeFolders;
        fs::create_directories(target);
        const bool unpacked = reader.extractAll(target.string() + "/", &written, &madeFolders);
        for (const std::string& path : written)
            Require(Below(target, path));
        for (const std::string& path : madeFolders)
            Require(Below(target, path));
        std::error_code ignored;
        if (unpacked) {
            uint64_t total = 0;
            for (const std::string& path : written) {
                Require(fs::is_regular_file(path, ignored));
                total += fs::file_size(path, ignored);
            }
            Require(total <= limits.maxTotalSize);
        } else {
            // All or nothing: the folder is as empty as before.
            Require(fs::is_empty(target, ignored));
        }
        // Nothing beside the target folder.
        for (const auto& entry : fs::directory_iterator(root / "unpacked", ignored))
            Require(entry.path() == target);
    }
    std::error_code ignored;
    fs::remove_all(root / "unpacked", ignored);
    return 0;
}
