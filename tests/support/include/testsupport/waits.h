// The one bound every test wait for an expected event uses. A wait ends as
// soon as its event happens; the bound only decides how long a real hang
// takes to be reported, so it is far above anything a loaded two-core
// machine running sanitised programs needs, and below the per-test time-out
// of the test runner.
#pragma once

#include <chrono>

namespace testsupport {

inline constexpr std::chrono::seconds kSafetyWait{60};

} // namespace testsupport
