// Feeds every file under the given corpus folders to a fuzz target's entry
// point, so the checked-in corpora are exercised by every ordinary build, not
// only by fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Returns the exit status: 0 when at least one input ran, 1 for an empty
// corpus (a wrong folder would otherwise pass unnoticed).
inline int RunCorpus(FuzzEntry entry, int folderCount, char** folders)
{
    size_t count = 0;
    for (int i = 0; i < folderCount; ++i) {
        for (const auto& file : std::filesystem::recursive_directory_iterator(folders[i])) {
            if (!file.is_regular_file())
                continue;
            std::ifstream in(file.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            entry(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("%zu corpus inputs ran\n", count);
    return count > 0 ? 0 : 1;
}
