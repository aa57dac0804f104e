#include "program/client_program.h"

#include "controls/window_position_sync.h"
#include "program/message_box_fit.h"
#include "controls/qt_translations.h"

#include "addcontact/add_contact_dialogs.h"
#include "app/client_start.h"
#include "app/login.h"
#include "app/user_app.h"
#include "avatars/avatar_pictures.h"
#include "cards/popup_card.h"
#include "contacts/select_user_dlg.h"
#include "dialog/manager_dialog.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "platform/folders.h"
#include "platform/picture_decode_queue.h"
#include "platform/result_registry.h"
#include "event/app_event.h"
#include "faces/face_panel_accessible.h"
#include "friendlist/friend_list_accessible.h"
#include "friendlist/frind_list_ctrl.h"
#include "mainwnd/main_arrivals.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/main_session.h"
#include "mainwnd/main_signin.h"
#include "mainwnd/main_update.h"
#include "mainwnd/main_hotkeys.h"
#include "mainwnd/ovikim_dlg.h"
#include "orgview/org_tree_accessible.h"
#include "utility/imset.h"
#include "mainwnd/toasts.h"
#include "mainwnd/colour_popup.h"
#include "mainwnd/close_question.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/main_targets.h"
#include "mainwnd/skin_chooser.h"
#include "mail/mail_hooks.h"
#include "mainwnd/startup_probe.h"
#include "message/im_config.h"
#include "modules/webmail_sso.h"
#include "utility/user_set.h"
#include "platform/text.h"
#include "platform/log.h"
#include "event/client_log.h"
#include "skinres/skin_icons.h"
#include "skinres/skin_res.h"
#include "sysmsg/dlg_sys_message.h"
#include "sysmsg/remind.h"
#include "ui/ini_warning_box.h"
#include "vote/vote_dialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <optional>
#include <shared_mutex>
#include <string>

namespace program {
namespace {

const char* EventName(uint32_t subId)
{
    switch (subId) {
    case EVENT_SUB_AUTH_OK: return "auth accepted";
    case EVENT_SUB_AUTH_FAILED: return "auth refused";
    case EVENT_SUB_CONFIG_OK: return "server configuration received";
    case EVENT_SUB_CONFIG_FAILED: return "server configuration refused";
    case EVENT_SUB_ROSTER_OK: return "roster received and saved";
    case EVENT_SUB_ROSTER_FAILED: return "roster refused";
    case EVENT_SUB_STRUCTURE_OK: return "organisation structure received";
    case EVENT_SUB_STRUCTURE_FAILED: return "organisation structure refused";
    case EVENT_SUB_PRESENCE_ERROR: return "the server ended the sign-in";
    case EVENT_SUB_HISTORY_CLOSED: return "history store closed";
    case EVENT_SUB_VCARD_OK: return "own business card received, sign-in complete";
    case EVENT_SUB_VCARD_FAILED: return "own business card refused";
    case EVENT_SUB_HISTORY_DAMAGED: return "the history store was damaged and has been set aside";
    case EVENT_SUB_CONNECTION_LOST: return "connection lost";
    default: return "event";
    }
}

const char* StateName(int state)
{
    switch (state) {
    case -2: return "disconnected";
    case -1: return "connecting";
    case 0: return "offline";
    case 1: return "available";
    case 2: return "do not disturb";
    case 3: return "away";
    default: return "unknown";
    }
}

// The skin engine's resources as the start-up sees them; registered as the
// application's skin resources for the windows while they live.
class SkinResources : public IAppSkin {
public:
    explicit SkinResources(int namingStyle) : m_resources(namingStyle)
    {
        SetAppSkinRes(&m_resources);
        // The avatar store is made here, on the UI thread, before any
        // session asks it for a sender's icon.
        AvatarPictures::Instance();
    }
    ~SkinResources() override
    {
        if (GetAppSkinRes() == &m_resources)
            SetAppSkinRes(nullptr);
    }
    int Open() override { return m_resources.Open(); }
    std::wstring OpenNotice() const override { return m_resources.PackageRefusal(); }
    void SelectSkin(int index) override { m_resources.SelectSkin(index); }
    int CurrentSkin() const override { return m_resources.GetCurrentSkin(); }
    int PreviousSkin() const override { return m_resources.GetPreviousSkin(); }
    intptr_t CreateSkinIcon(int image) override { return CreateIconFromBitmap(m_resources.GetImageName(image)); }
    intptr_t CreateAvatarIcon(const std::wstring& path) override { return CreateIconFromFile(path); }
    void DestroyIcon(intptr_t icon) override { DestroySkinIcon(icon); }

private:
    CSkinRes m_resources;
};

// A login link's server is used for this sign-in only when it is the
// configured one or allowed by link_servers; imset.ini is never changed.
void ApplyLinkServer(COvikIMDlg& window, const ClientLoginLink& link)
{
    CUserApp* app = CUserApp::Existing();
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    if (!imset)
        return;
    std::unique_lock lock(SettingsMutex());
    const mainwnd::LinkServer server =
        mainwnd::ResolveLinkServer(link, imset->imserver, imset->imserverport, imset->link_servers);
    if (server.useLinkServer) {
        imset->imserver = link.host;
        if (!link.port.empty())
            imset->imserverport = link.port;
    } else if (server.refused) {
        lock.unlock();
        std::fprintf(stderr, "%s\n", platform::W2UTF8(mainwnd::kLinkServerRefused).c_str());
        window.ShowNotice(mainwnd::kLinkServerRefused);
    }
}

} // namespace

bool ParseProgramOptions(int argc, char** argv, ProgramOptions& options)
{
    const mainwnd::ParsedArguments parsed = mainwnd::ParseStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        if (parsed.error == mainwnd::kPasswordArgumentRefused)
            std::fprintf(stderr, "%s\n", parsed.error.c_str());
        else
            std::fprintf(stderr, "%s\nusage: %s [--login ACCOUNT [--status N]] [notray | LOGIN-LINK]\n",
                         parsed.error.c_str(), argv[0]);
        return false;
    }
    options.account = parsed.arguments.account;
    if (parsed.arguments.status > 0)
        options.status = parsed.arguments.status;
    options.link = parsed.arguments.link;
    options.notray = argc > 1 && std::strcmp(argv[argc - 1], "notray") == 0;
    if (argc > 1)
        ApplyTrayArgument(platform::UTF82W(argv[argc - 1]));
    options.rawCommandLine = mainwnd::RawCommandLine(std::vector<std::string>(argv, argv + argc));
    return true;
}

// What Assemble makes and Disassemble drops, in the order of making.
struct ClientAssembly::Parts {
    // Settings files that cannot be written are reported in message boxes.
    CIniWarningBoxes iniWarnings;
    // So are the client core's messages (an empty account field, say).
    struct ClientMessageBoxes {
        ClientMessageBoxes()
        {
            SetMessageBoxHandler([](const std::wstring& text, const std::wstring& title, MessageBoxIcon icon,
                                    MessageBoxButtons buttons) {
                const QMessageBox::Icon shown = icon == MessageBoxIcon::Information ? QMessageBox::Information
                                                : icon == MessageBoxIcon::Warning   ? QMessageBox::Warning
                                                                                    : QMessageBox::NoIcon;
                ShowClientMessageBox(text, title, shown,
                                     buttons == MessageBoxButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                                            : QMessageBox::Ok);
            });
        }
        ~ClientMessageBoxes() { SetMessageBoxHandler({}); }
    } clientMessages;
    // The update checks (timer 17, and the version gate before each
    // sign-in) and the start's auxiliary steps.
    mainwnd::MainUpdate update;
    std::unique_ptr<startupprobe::FirstPaintProbe> probe;
    std::unique_ptr<mainwnd::MainSession> session;
    std::unique_ptr<mainwnd::MainHotKeys> hotKeys;
    std::unique_ptr<AltF4Filter> altF4;
    std::unique_ptr<MessageBoxTitleFit> boxTitles;
    std::unique_ptr<mainwnd::MainArrivals> arrivals;
};

ClientAssembly::ClientAssembly(ProgramOptions options)
    : m_options(std::move(options)), m_parts(std::make_unique<Parts>())
{
    SetAppSkinFactory([](int namingStyle) { return std::make_shared<SkinResources>(namingStyle); });
    // The mail dialogs' colour button opens the colour popup.
    MailHooks().openColourPopup = [](uint32_t initial, QWidget* parent, QPoint at, platform::WindowHandle notify) {
        new colourpopup::CColourPopup(at, initial, parent, notify);
    };
    InstallMailFacePicker();
    // What Qt holds of a window's place follows the X server's, so the
    // places the accessibility layer reports stay true.
    controls::InstallWindowPositionSync();
}

ClientAssembly::~ClientAssembly()
{
    Disassemble();
    // An application made after this assembly is gone opens no skin of its.
    SetAppSkinFactory({});
}

COvikIMDlg* ClientAssembly::MakeMainWindow()
{
    // Painted lists read by screen readers; before any of them is shown, as
    // an object's accessible interface is made once.
    RegisterFriendListAccessibility();
    RegisterOrgTreeAccessibility();
    faces::RegisterFacePanelAccessibility();
    mainwnd::StartupRequest request;
    request.account = m_options.account;
    request.password = m_options.password;
    request.notray = m_options.notray;
    request.loginLink = m_options.link.has_value();
    // The password lives on in the request only.
    m_options.password.assign(m_options.password.size(), L'\0');
    m_options.password.clear();

    auto* window = new COvikIMDlg(request);
    request.password.assign(request.password.size(), L'\0');
    if (m_options.link) {
        window->controller().SetChatTo(m_options.link->chattoid);
        window->controller().SetLinkTimestamp(m_options.link->timestamp);
    }
    maincmd::InstallMainCommands(*window, maincmd::ProgramCommandServices(*window));
    COvikIMDlg::Seams& seams = window->seams();
    const std::wstring rawCommandLine = m_options.rawCommandLine;
    seams.beforeLoginTable = [rawCommandLine](COvikIMDlg&) {
        mainwnd::StartSwapHelper(platform::W2UTF8(platform::GetAppPath()));
        mainwnd::StoreEdition(rawCommandLine, platform::GetAppPath());
    };
    m_parts->update.InstallSignInGate(*window);
    auto start = seams.startLogin;
    seams.startLogin = [start](COvikIMDlg& w, const std::wstring& account, const std::wstring& pass, int status) {
        const bool started = start(w, account, pass, status);
        if (!started)
            std::printf("sign-in could not start\n");
        return started;
    };
    const std::optional<ClientLoginLink> link = m_options.link;
    seams.loginLink = [link, start](COvikIMDlg& w) {
        if (!link)
            return;
        ApplyLinkServer(w, *link);
        w.AccountEdit()->setText(QString::fromStdWString(link->uid));
        w.PasswordEdit()->clear();
        if (link->autologin != L"1")
            return;
        w.PasswordEdit()->setText(QString::fromStdWString(link->authid));
        if (!start(w, link->uid, link->authid, 1))
            std::printf("sign-in could not start\n");
    };
    return window;
}

// The hover contact card of the signed-in account (its card cache is the
// account's), beside the main window. Made again when the account changes.
void ClientAssembly::InstallCard()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings || !m_window)
        return;
    std::wstring account;
    {
        std::shared_lock lock(SettingsMutex());
        account = settings->account;
    }
    if (account == m_cardAccount)
        return;
    m_cardAccount = account;
    CPopupCardLogic::Peer peer;
    peer.nextId = [] { return NextPacketId(); };
    peer.registerResult = [](int id, platform::ResultHandler handler, platform::ResultOwner* owner) {
        return RegIQResult(id, std::move(handler), owner);
    };
    peer.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
    peer.send = [](const std::wstring& text) { return SendPacket(text); };
    peer.buildRequest = [](const std::wstring& uid, int id) { return BuildVCardRequest(uid, id); };
    auto source = []() -> std::optional<CardSettings> {
        CUserApp* current = CUserApp::Existing();
        CUserSet* set = current ? current->GetUserSet() : nullptr;
        if (!set)
            return std::nullopt;
        std::shared_lock lock(SettingsMutex());
        CardSettings s;
        s.ownAccount = set->account;
        s.enableSns = set->enable_sns;
        s.enableSendmail = set->enable_sendmail;
        s.showMailAddr = set->enabled_show_mail_addr;
        s.showTel = set->enabled_show_tel;
        s.showPho = set->enabled_show_pho;
        s.sendmailType = set->sendMailType;
        return s;
    };
    auto card = std::make_unique<CPopupCard>(BusinessCardCachePath(account), source, peer);
    card->anchor = &m_window->Window();
    card->openMail = mainwnd::CardMailOpener();
    card->avatarFolder = platform::GetAvatarDir();
    card->maleImage.load(ProgramResourcePath(135, "png"));
    card->femaleImage.load(ProgramResourcePath(136, "png"));
    card->offlineImage.load(ProgramResourcePath(140, "png"));
    if (CMiniSns* space = card->SpacePage())
        space->spaceUrl = [](const std::wstring& uid) -> std::string {
            // The space server's address for the contact, signed for the own account.
            CUserApp* current = CUserApp::Existing();
            CUserSet* set = current ? current->GetUserSet() : nullptr;
            CIMSet* imset = current ? current->GetIMSet() : nullptr;
            if (!set || !imset)
                return {};
            std::shared_lock lock(SettingsMutex());
            const CWebMailSso sso(WebMailSettings::From(*imset, *set));
            return platform::W2UTF8(sso.GetSnsInterfaceUrl(set->account, uid));
        };
    m_window->SetCard(std::move(card));
}

void ClientAssembly::Assemble(COvikIMDlg& window)
{
    m_window = &window;
    // The main window is a tool window, so the last normal window closing
    // (a settings dialog, a conversation) would end the run; the program
    // ends only through its own quit.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        application->setQuitOnLastWindowClosed(false);
    // The pooled windows of the other libraries.
    if (CManagerDialog* dialogs = GetAppDialogManager()) {
        CDlgSysMessage::Register(*dialogs);
        CRemind::Register(*dialogs);
        CRemindCreation::Register(*dialogs);
        CVoteDialog::Register(*dialogs);
        mainwnd::RegisterWiredWindows(*dialogs);
        CPopWindow::Register(*dialogs);
        CDlgColor::Register(*dialogs);
        CTipCloseDialog::Register(*dialogs);
    }
    // Chat headers follow their contact; the mail composer's recipient picker.
    mainwnd::InstallProgramHooks();
    // The vote window's signed-in user, and the user picker's vote mode
    // for the organisation groups that receive a vote.
    VoteServices votes;
    votes.pickParticipants = [](QWidget* parent, std::vector<std::wstring>& chosen) {
        const std::optional<PickedGroups> picked = PickOrganisationGroups(kPickVoteGroups, PickerContextFromApp(), parent);
        if (!picked)
            return false;
        chosen = picked->ids;
        return true;
    };
    votes.signedInUser = [] {
        CUserApp* app = CUserApp::Existing();
        IAppUser* user = app ? app->GetUser() : nullptr;
        return user ? user->Account() : std::wstring();
    };
    SetVoteServices(std::move(votes));
    // The start-up probe (OVIK_STARTUP_PROBE=file, for the cold-start
    // benchmark; OVIK_STARTUP_PROBE_EXIT ends the client after it) and
    // pictures of the login view and of the filled main view
    // (OVIK_SNAPSHOT_DIR=folder, for a run without a display).
    const char* probeFile = std::getenv("OVIK_STARTUP_PROBE");
    const char* snapshotDir = std::getenv("OVIK_SNAPSHOT_DIR");
    if (probeFile || snapshotDir)
        m_parts->probe = std::make_unique<startupprobe::FirstPaintProbe>(
            window.Window(), probeFile ? probeFile : "", snapshotDir ? snapshotDir : "",
            std::getenv("OVIK_STARTUP_PROBE_EXIT") != nullptr);

    CMainWindowCore::Observer observer;
    const bool print = m_options.printEvents;
    observer.loginEvent = [this, print](uint32_t subId, int32_t value) {
        if (print)
            std::printf("login event %u (%s) %d\n", subId, EventName(subId), value);
        if (subId == EVENT_SUB_ROSTER_OK) {
            InstallCard();
            if (print) {
                int shown = 0;
                if (CFrindListCtrl* friends = m_window->FriendList())
                    for (const auto& row : friends->Rows())
                        shown += row.group ? 0 : 1;
                std::printf("friend list shows %d friends\n", shown);
            }
        }
        if (subId == EVENT_SUB_VCARD_OK)
            ReportEmptyHooks();
    };
    observer.organisationParsed = [this, print] {
        CUserApp* app = CUserApp::Existing();
        if (IAppUser* user = app ? app->GetUser() : nullptr; user && print)
            std::printf("organisation directory holds %d users\n", user->GetOrgManager()->UserCount());
        // The main view once its lists are filled.
        QTimer::singleShot(0, &m_window->Window(), [this] {
            if (m_parts->probe)
                m_parts->probe->Snapshot("main");
        });
    };
    if (print) {
        observer.stateChanged = [](int state) { std::printf("presence %d (%s)\n", state, StateName(state)); };
        observer.servicePush = [](const std::wstring& uid, bool known) {
            std::printf("service push %s (%s)\n", platform::W2UTF8(uid).c_str(), known ? "known user" : "unknown user");
        };
    }
    window.AddObserver(std::move(observer));
    InstallMailChecker(window);
    // Presence menu, login errors and re-login, automatic away, the
    // update timer, the tray text and the lock.
    mainwnd::MainSession::Services sessionServices;
    sessionServices.checkUpdate = [this] { m_parts->update.CheckForUpdate(); };
    sessionServices.updateModes = &m_parts->update.Modes();
    m_parts->session = std::make_unique<mainwnd::MainSession>(window, std::move(sessionServices));
    // Incoming messages, recent contacts and the service's chat requests
    // reach their windows.
    m_parts->arrivals = std::make_unique<mainwnd::MainArrivals>(window);
    // The global hot keys of the user settings, registered at each login.
    m_parts->hotKeys = std::make_unique<mainwnd::MainHotKeys>(window);
    m_parts->altF4 = std::make_unique<AltF4Filter>();
    m_parts->boxTitles = std::make_unique<MessageBoxTitleFit>();
    // Qt's own file dialogs, which the program places where the user sees
    // them; the desktop's would open wherever their program puts them.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(m_parts->altF4.get());
        application->installEventFilter(m_parts->boxTitles.get());
    }
}

void ClientAssembly::Disassemble()
{
    if (!m_window)
        return;
    m_window->SignOut();
    if (m_options.printEvents)
        std::printf("signed out\n");
    m_parts->arrivals.reset();
    m_parts->altF4.reset();
    m_parts->boxTitles.reset();
    m_parts->hotKeys.reset();
    m_parts->session.reset();
    m_parts->probe.reset();
    m_window = nullptr;
    // The pictures of windows closed while they were decoded: none is
    // decoded any more once the program goes on to take itself down.
    platform::DrainPictureDecodes();
}

mainwnd::MainSession* ClientAssembly::Session() const { return m_parts->session.get(); }

void ClientAssembly::Quit()
{
    if (m_window)
        m_window->WindowProc(mainmsg::kQuit, 0, 0);
}

void ClientAssembly::ReportEmptyHooks() const
{
    for (const std::string& name : EmptyHooks())
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "the program left a hook empty: %s", name.c_str());
}

namespace {

// The end of a run the toolkit cannot return from. When the X display goes
// away, Qt's X11 layer says "The X11 connection broke ..." and then ends the
// process with exit(1) from inside the event loop, leaving the teardown to
// the static destructors in whatever order they come. This handler sees
// that message first and ends the run itself, in the order a quit takes,
// then ends the process with 0: the user's session is over, nothing failed.
class DisplayLossEnd {
public:
    explicit DisplayLossEnd(std::function<void()> end)
    {
        s_end = std::move(end);
        s_previous = qInstallMessageHandler(&DisplayLossEnd::OnMessage);
    }
    ~DisplayLossEnd()
    {
        qInstallMessageHandler(s_previous);
        s_end = nullptr;
    }
    DisplayLossEnd(const DisplayLossEnd&) = delete;
    DisplayLossEnd& operator=(const DisplayLossEnd&) = delete;

private:
    static void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_previous)
            s_previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(text));
        if (type != QtWarningMsg || !text.startsWith(QLatin1String("The X11 connection broke")) || !s_end)
            return;
        // The teardown belongs to the UI thread, where Qt reports the loss.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread())
            return;
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "the display went away; the client ends");
        std::exchange(s_end, nullptr)();
        std::fflush(nullptr);
        std::exit(0);
    }

    static inline std::function<void()> s_end;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

int RunClient(ProgramOptions options, const std::function<void(ClientAssembly&)>& loop)
{
    qttext::InstallQtTranslations();
    ClientAssembly assembly(std::move(options));
    CClientStartup startup;
    // Sign-out and the assembly's parts, the main window back to the
    // dialog manager, the end of the start-up, then the singleton: the one
    // order of every end, the display's loss included.
    DisplayLossEnd displayLoss([&] {
        assembly.Disassemble();
        startup.EndRun();
        startup.ExitInstance();
    });
    const bool ran = startup.InitInstance([&]() -> CMainWindowCore* { return assembly.MakeMainWindow(); },
                                          [&](CMainWindowCore& core) {
                                              auto& window = static_cast<COvikIMDlg&>(core);
                                              assembly.Assemble(window);
                                              window.Window().show();
                                              loop(assembly);
                                              assembly.Disassemble();
                                          });
    startup.ExitInstance();
    return ran ? 0 : 1;
}

} // namespace program
