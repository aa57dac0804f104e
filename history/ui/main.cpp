// Ledra, the history manager: checks its command line, registers the
// animated-image control, hands a second start over to the running copy and
// runs the main window.
#include "history/command_line.h"
#include "history/log_file.h"
#include "ledra_app.h"
#include "main_window.h"
#include "pictel_loader.h"
#include "show_request.h"

#include "platform/text.h"

#include <QApplication>
#include <QString>

int main(int argc, char* argv[])
{
    HistoryLog();   // trims the log before anything else runs
    QApplication app(argc, argv);
    // Every window, dialog and box it shows stands where no window on top
    // (another program's, a client's main window) covers it, or above them;
    // Qt's texts in them are Chinese, as in the client.
    const ledra::AppSetup setup;
    // SIGTERM and SIGINT end the program as closing its window does.
    const ledra::QuitOnSignals quitOnSignal;

    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(platform::UTF82W(argv[i]));
    HistoryOptions options;
    if (ParseCommandLine(args, options) != 0) {
        ledra::Tell(nullptr, QString::fromWCharArray(kBadArgumentsCaption), QString::fromWCharArray(kBadArgumentsText));
        return 0;
    }

    // One copy runs per user: a second start asks it to show itself.
    CShowRequestServer server;
    CMainWnd* window = nullptr;
    if (!server.Start([&window] {
            if (window)
                window->ShowRequest();
        })) {
        if (SendShowRequest())
            return 0;
    }

    const std::wstring appDir = GetAppDir();
    // Windows loads "Pictel.dll" here, then GDI+, "Riched20.dll" and COM; the
    // picture control is "libPictel.so" and Qt draws and edits text, so
    // nothing else is loaded.
    PictelLibrary pictel;
    if (!pictel.LoadAndRegister(appDir + L"libPictel.so")) {
        ledra::Tell(nullptr, QStringLiteral("提示"), QStringLiteral("COM组件注册失败，应用程序无法完成初始化操作！"));
        return 0;
    }

    CMainWnd main(options, appDir);
    const ConversationTree::Status status = main.Init();
    if (status != ConversationTree::kOk) {
        ledra::Tell(nullptr, QString::fromWCharArray(kErrorCaption),
                    QString::fromWCharArray(status == ConversationTree::kRootMissing ? kRootMissingText
                                                                                    : kRootMalformedText));
        return 0;
    }
    window = &main;
    ledra::ShowMainWindow(main);
    app.exec();
    window = nullptr;
    return 0;
}
