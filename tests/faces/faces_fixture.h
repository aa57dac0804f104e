// A fresh folder per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace faces_test {

inline std::string MakeTempFolder()
{
    const char* home = std::getenv("OVIK_HOME");
    std::string pattern = std::string(home != nullptr ? home : "/tmp") + "/faces-XXXXXX";
    // mkdtemp writes the chosen name over the X's in pattern itself, which is why pattern is
    // returned below.
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern + "/";
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so use Exists where missing and empty
    // must be told apart.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace faces_test
