#include "testsupport/qt_app.h"

// The widget tests' one application, made before the first test: the
// session tests' event loop then runs on it too.
[[maybe_unused]] static auto* const g_qt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("proclaim_tests"));
