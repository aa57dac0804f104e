/*
 * Registers the Qt environment with GoogleTest, which then owns it, before main.
 */
#include "controls_support.h"

[[maybe_unused]] static auto* const g_qt =
    ::testing::AddGlobalTestEnvironment(new controlstest::QtEnvironment("controls_tests"));
