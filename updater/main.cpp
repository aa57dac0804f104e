// update: fetches newer client versions from the update server, replaces the
// client's files and restarts the client. Started by the client with its
// options ("--host=", "--port=", "--sdest=", "--cpath=", "--cname=",
// "--version=").
#include "updater_program.h"

#include "platform/settings.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    updater::UpdaterProgramHooks hooks;
    hooks.download.connectTimeoutMs = platform::GetSettingInt("update", "connect_timeout_ms", 15000);
    hooks.download.stallTimeoutSec = platform::GetSettingInt("update", "stall_timeout_s", 60);
    return updater::RunUpdaterProgram(std::vector<std::string>(argv + 1, argv + argc), hooks);
}
