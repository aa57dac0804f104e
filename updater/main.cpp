// update: fetches newer client versions from the update server, replaces the
// client's files and restarts the client. Started by the client with its
// options ("--host=", "--port=", "--sdest=", "--cpath=", "--cname=",
// "--version=").
#include "update_dialog.h"

#include "platform/process.h"
#include "platform/settings.h"
#include "updater/command_line.h"
#include "updater/update_app.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::fprintf(stderr, "CUpDateApp::InitInstance\n");

    std::fprintf(stderr, "starting ParaseCommandLine\n");
    updater::UpdaterOptions options;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto trace = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    if (updater::ParaseCommandLine(args, options, trace)) {
        QMessageBox::information(nullptr, QStringLiteral("提示"), QStringLiteral("参数错误"));
        return 0;
    }
    std::fprintf(stderr, "finishing ParaseCommandLine\n");

    updater::UpdateApp engine(updater::VersionNumber::Parse(options.version));
    engine.host = options.host;
    engine.port = options.port;
    engine.sdest = options.sdest;
    engine.cpath = options.cpath;
    engine.cname = options.cname;
    engine.download.connectTimeoutMs = corvan::GetSettingInt("update", "connect_timeout_ms", 15000);
    engine.download.stallTimeoutSec = corvan::GetSettingInt("update", "stall_timeout_s", 60);

    updater::UpdateDialogHooks hooks;
    hooks.checkUpdate = [&engine] { return engine.check_update(); };
    hooks.runUpdate = [&engine] { return engine.run(); };
    hooks.startClient = [&options](const std::vector<std::string>& clientArgs) {
        updater::DefaultProcessControl().run_program(options.cpath + options.cname, clientArgs, false);
    };
    hooks.resourceFolder = corvan::CurrentExecutableDir() + "res/";

    updater::UpdateDialog dialog(hooks);
    engine.onStatus = [&dialog](int code) { dialog.postStatus(code); };
    engine.onPackage = [&dialog](const updater::package& item) { dialog.postPackage(item); };
    engine.onProgressStart = [&dialog](double total) { dialog.postProgressStart(total); };
    engine.onProgress = [&dialog](double total, double done) { dialog.postProgress(total, done); };
    engine.onNoUpdate = [&dialog] { dialog.postNoUpdate(); };
    if (!dialog.start())
        return 0;
    dialog.exec();
    return 0;
}
