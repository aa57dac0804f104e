// A folder of a fuzz run's own under the temporary directory, made on first
// use and removed with everything in it when the run ends, so that runs
// side by side never share files and none leaves any behind.
#pragma once

#include "fuzz_check.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

namespace detail {
inline std::filesystem::path& RunFolderPath()
{
    static std::filesystem::path path;
    return path;
}

inline void RemoveRunFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(RunFolderPath(), ignored);
}
} // namespace detail

// `name` names the target in the folder's name; `under` is where it is made
// (the temporary directory unless the target chooses another). The same
// folder on every call.
inline const std::filesystem::path& RunFolder(const char* name,
                                              const std::filesystem::path& under = std::filesystem::temp_directory_path())
{
    static const bool made = [name, &under] {
        std::string pattern = (under / (std::string(name) + "-XXXXXX")).string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        detail::RunFolderPath() = pattern;
        std::atexit(detail::RemoveRunFolder);
        return true;
    }();
    (void)made;
    return detail::RunFolderPath();
}

} // namespace fuzzsupport
