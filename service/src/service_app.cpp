#include "service/service_app.h"

#include "service/commands.h"
#include "service/crash_server.h"
#include "service/http_server.h"
#include "service/service_log.h"

#include "relay/relay.h"
#include "platform/process.h"
#include "platform/single_instance.h"

#include <unistd.h>

#include <csignal>

namespace ovikservice {

int RunService()
{
    platform::SingleInstanceLock instance("ovikservice");
    if (!instance.tryLock())
        return kAlreadyRunningExitCode; // another copy serves; nothing is touched

    // Sockets need no library start-up here, so there is no start-up failure
    // to log before the listeners open ("初始化socket库失败!\n",
    // "socket库版本错误!\n").
    const std::string folder = platform::CurrentExecutableDir();
    // The folder ends in "/", where Windows joins "\servicelog.txt".
    SetServiceLogPath(folder + "servicelog.txt");
    // Pushes to a client that has gone must fail, not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    RegisteredClients clients;
    CommandContext context;
    context.clients = &clients;
    context.launcher = DefaultLauncher();
    context.serviceFolder = folder;
    CommandServer commands(context);
    // The command port first: it is the service's reason to run. Without it
    // (logged) there is no command thread to wait for, so the service goes
    // straight through its shutdown below and ends with a failure.
    const bool commandPortOpen = commands.Start(CommandPort());

    CrashServer crash(CrashChannelPath(), CrashDumpFolder(),
                      [&clients](const CrashClientInfo& client, const std::string& dumpPath) {
                          OnClientDumpRequest(client, dumpPath, clients);
                      });
    crash.Start();

    // Without its port the HTTP server has logged why and serves nothing;
    // login links from a browser then fail, but the command port, the crash
    // channel and the relay run on: the tray's client still signs in.
    CSimpleHttpServer http(folder, CommandPort());
    http.Start(HttpPort());

    // The relay starts on a thread of its own and reports its own failures
    // in its own log.
    StartServiceMsgFlowServer();

    commands.Join();

    http.Stop();
    LogA("停止web服务器执行完成!\n");
    StopServiceMsgFlowServer();
    // Registered clients and crash channel connections end with the service,
    // before the single-instance lock is let go: a copy started next then
    // finds the crash channel's name free and its own channel is never
    // removed by this one's ending.
    crash.Stop();
    clients.closeAll();
    instance.unlock();
    return commandPortOpen ? 0 : kPortUnavailableExitCode;
}

} // namespace ovikservice
