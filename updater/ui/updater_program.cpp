/*
 * Turns the argument list into a configured engine and a modal dialog, then runs them on the
 * calling thread. Calls go both ways: the dialog reaches the engine through its hooks, and the
 * engine reports back through callbacks that post to the dialog. Every path returns 0, so the exit
 * code doesn't tell a rejected command line from a finished update.
 */
#include "updater_program.h"

#include "platform/process.h"
#include "updater/command_line.h"
#include "updater/update_app.h"

#include <QTimer>

#include <cstdio>

namespace updater {

int RunUpdaterProgram(const std::vector<std::string>& args, const UpdaterProgramHooks& programHooks)
{
    std::fprintf(stderr, "CUpDateApp::InitInstance\n");
    std::fprintf(stderr, "starting ParaseCommandLine\n");
    UpdaterOptions options;
    auto trace = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    // A true result means the arguments were rejected.
    if (ParaseCommandLine(args, options, trace)) {
        (programHooks.messageBox ? programHooks.messageBox : ShowUpdateBox)(nullptr, QStringLiteral("参数错误"),
                                                                          QStringLiteral("提示"), kPlainBox);
        return 0;
    }
    std::fprintf(stderr, "finishing ParaseCommandLine\n");

    UpdateApp engine(VersionNumber::Parse(options.version));
    engine.host = options.host;
    engine.port = options.port;
    engine.sdest = options.sdest;
    engine.cpath = options.cpath;
    engine.cname = options.cname;
    engine.download = programHooks.download;

    UpdateDialogHooks hooks;
    // Captured by reference, so the engine must outlive the dialog; declaring it first ensures
    // that.
    hooks.checkUpdate = [&engine] { return engine.check_update(); };
    hooks.runUpdate = [&engine] { return engine.run(); };
    hooks.startClient = programHooks.startClient;
    if (!hooks.startClient) {
        std::string client = options.cpath + options.cname;
        // Copies the path because the local string ends with this block. The parts are joined
        // without a separator: "bin/" and "client" give "bin/client".
        hooks.startClient = [client](const std::vector<std::string>& clientArgs) {
            DefaultProcessControl().run_program(client, clientArgs, false);
        };
    }
    hooks.messageBox = programHooks.messageBox;
    // The program's folder + "res/" (Windows: "\res\").
    hooks.resourceFolder = programHooks.resourceFolder.empty() ? platform::CurrentExecutableDir() + "res/"
                                                               : programHooks.resourceFolder;

    UpdateDialog dialog(hooks);
    // Connected before start(), since the check made there can already report.
    engine.onStatus = [&dialog](int code) { dialog.postStatus(code); };
    engine.onPackage = [&dialog](const package& item) { dialog.postPackage(item); };
    engine.onProgressStart = [&dialog](double total) { dialog.postProgressStart(total); };
    engine.onProgress = [&dialog](double total, double done) { dialog.postProgress(total, done); };
    engine.onNoUpdate = [&dialog] { dialog.postNoUpdate(); };
    // The check runs before the dialog shows; with nothing newer the user has
    // been told and the program ends.
    if (!dialog.start())
        return 0;
    // The zero timer fires only once exec() below is processing events.
    if (programHooks.shown)
        QTimer::singleShot(0, &dialog, [&dialog, &programHooks] { programHooks.shown(dialog); });
    dialog.exec();
    return 0;
}

} // namespace updater
