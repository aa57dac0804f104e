// The update program from its arguments to its exit code: reads the command
// line, wires the engine to the dialog and runs the dialog modally. UI thread.
#pragma once

#include "update_dialog.h"

#include <functional>
#include <string>
#include <vector>

namespace updater {

struct UpdaterProgramHooks {
    // Replaces the dialog's defaults when set (tests answer boxes and
    // record starts instead of showing and spawning).
    std::function<void(const std::vector<std::string>& args)> startClient;
    std::function<bool(QWidget*, const QString& text, const QString& caption, UpdateBoxKind kind)> messageBox;
    // Called once the dialog is about to run.
    std::function<void(UpdateDialog&)> shown;
    DownloadSettings download;
    std::string resourceFolder;  // empty: "res/" beside the program
};

// `args` excludes the program name. Returns the process exit code.
int RunUpdaterProgram(const std::vector<std::string>& args, const UpdaterProgramHooks& hooks);

} // namespace updater
