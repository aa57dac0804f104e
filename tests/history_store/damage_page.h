// Damage for the tests of history.db: garbage over one page in the middle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Overwrites with garbage the one page of the store that holds the given
// text: damage that neither the open nor a write near the end meets.
inline void DamagePageHolding(const std::string& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 100u);
    size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    if (pageSize == 1)
        pageSize = 65536;
    const size_t at = bytes.find(text);
    ASSERT_NE(at, std::string::npos);
    const size_t page = at / pageSize;
    ASSERT_GT(page, 0u);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(page * pageSize), SEEK_SET);
    uint32_t state = 777;
    for (size_t i = 0; i < pageSize; ++i) {
        state = state * 1103515245u + 12345u;
        std::fputc(static_cast<int>(state >> 24), file);
    }
    std::fclose(file);
}
