// A desktop whose window manager frames windows, for tests that need one: a
// private X server (Xvfb) with openbox. A case runs the named (disabled)
// case of its own program in a second run of it on that display, as an
// application on xcb, and passes when that run passes.
#pragma once

namespace framingdesktop {

// Runs the named case of this program in a program of its own on a private
// display with openbox, its screen `screen` (Xvfb's width x height x depth),
// once openbox has started and frames every window mapped; skips where
// either is missing.
void RunOnFramingDesktop(const char* testCase, const char* screen = "320x240x24");

} // namespace framingdesktop
