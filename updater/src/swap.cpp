#include "updater/swap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace updater {

SwapResult SwapUpdater(const std::string& folder, std::ostream& out, std::ostream& err)
{
    std::string fresh = folder + "Ravlin";
    std::string target = folder + "update";
    struct stat st {};
    if (::lstat(fresh.c_str(), &st) != 0)
        return SwapResult::NothingToSwap;
    // rename() replaces the old file atomically, so it is not deleted first:
    // a delete followed by a failed rename would leave no updater at all.
    // The two progress lines keep the texts users and scripts know, ".exe"
    // included, although the files handled here carry no suffix.
    out << "Delete file Update.exe" << std::endl;
    out << "Rename file Ravlin.exe -> Update.exe" << std::endl;
    if (std::rename(fresh.c_str(), target.c_str()) != 0) {
        err << "cannot replace " << target << " with " << fresh << ": " << std::strerror(errno) << std::endl;
        return SwapResult::Failed;
    }
    return SwapResult::Swapped;
}

} // namespace updater
