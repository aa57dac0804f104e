// The swap program's work: put a new updater ("Ravlin") in place of the
// updater's program file ("update") in one folder. Any thread.
#pragma once

#include <ostream>
#include <string>

namespace updater {

enum class SwapResult { NothingToSwap, Swapped, Failed };

// Looks for "Ravlin" in `folder` (ending with "/" or empty for the current
// directory). The new file replaces "update" in a single rename, so a failure
// leaves the old updater and "Ravlin" both in place. Progress lines go to
// `out`, the reason of a failure to `err`.
SwapResult SwapUpdater(const std::string& folder, std::ostream& out, std::ostream& err);

} // namespace updater
