// One QApplication for the widget tests (offscreen platform).
#pragma once

#include "testsupport/qt_app.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace trayexttest {

using testsupport::QtEnvironment;

} // namespace trayexttest
