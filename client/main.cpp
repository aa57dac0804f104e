// OvikIM, the client program.
//   OvikIM [--login ACCOUNT [--status N]] [ovikim://interface/login?...] [notray]
// With --login the password is read as one line from standard input (never
// from the command line, where other users could see it) and the client
// signs in at once; it prints every login event and presence change, and
// signs out and ends on SIGINT or SIGTERM or when its window is closed.
#include "app/client_start.h"
#include "app/login.h"
#include "app/user_app.h"
#include "cards/popup_card.h"
#include "contacts/select_user_dlg.h"
#include "dialog/manager_dialog.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "platform/folders.h"
#include "platform/result_registry.h"
#include "event/app_event.h"
#include "friendlist/frind_list_ctrl.h"
#include "message/im_config.h"
#include "utility/user_set.h"
#include "platform/text.h"
#include "skinres/skin_icons.h"
#include "skinres/skin_res.h"
#include "sysmsg/dlg_sys_message.h"
#include "sysmsg/remind.h"
#include "ui/ini_warning_box.h"
#include "vote/vote_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <shared_mutex>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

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

// The main window of this program: the sign-in status over the friend list.
class CMainWindow : public CMainWindowCore {
public:
    int CreateWnd() override
    {
        if (CMainWindowCore::CreateWnd() != 0)
            return 1;
        m_label = new QLabel(QStringLiteral("OvikIM"), &m_panel);
        m_label->setMinimumSize(280, 60);
        m_label->setAlignment(Qt::AlignCenter);
        m_layout = new QVBoxLayout(&m_panel);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->addWidget(m_label);
        m_panel.resize(280, 520);
        return 0;
    }
    int Release() override
    {
        m_friends.reset();
        m_panel.close();
        return CMainWindowCore::Release();
    }
    QLabel& label() { return *m_label; }
    QWidget& panel() { return m_panel; }

    // Once the roster is in the model: the friend list, built from it and
    // registered for its presence messages. The number of friends shown.
    int ShowFriendList()
    {
        CUserApp* app = CUserApp::Existing();
        IAppUser* user = app ? app->GetUser() : nullptr;
        if (!user)
            return 0;
        CFrindListMgr* model = user->GetFriendListMgr();
        if (!m_friends) {
            CSkinRes* skin = GetAppSkinRes();
            m_friends = std::make_unique<CFrindListCtrl>(model, skin ? FriendListStyle::FromSkin(*skin) : FriendListStyle());
            m_friends->SetMainWindow(GetSafeHwnd());
            m_layout->addWidget(m_friends.get(), 1);
        }
        // The group requests go out from the signed-in account.
        m_friends->SetUserSet(app->GetUserSet());
        if (CUserSet* settings = app->GetUserSet()) {
            std::shared_lock lock(SettingsMutex());
            m_friends->SetOnlineOnly(settings->bShowOnline);
            m_friends->SetAvatarMode(settings->bDetail);
        }
        InstallCard(app);
        m_friends->BuildTree(model->store().Root());
        m_friends->SortGroupRowsByText();
        model->AddViewWindow(m_friends->GetSafeHwnd());
        int shown = 0;
        for (const auto& row : m_friends->Rows())
            shown += row.group ? 0 : 1;
        return shown;
    }

private:
    // The hover contact card of the signed-in account (its card cache is
    // the account's), beside the panel.
    void InstallCard(CUserApp* app)
    {
        CUserSet* settings = app->GetUserSet();
        if (!settings)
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
        peer.registerResult = [](int id, corvan::ResultHandler handler, corvan::ResultOwner* owner) {
            return RegIQResult(id, std::move(handler), owner);
        };
        peer.unregister = [](int id) { corvan::UnReg_IQ_Result(id); };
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
            return s;
        };
        auto card = std::make_unique<CPopupCard>(BusinessCardCachePath(account), source, peer);
        card->anchor = &m_panel;
        card->avatarFolder = corvan::GetAvatarDir();
        card->maleImage.load(ProgramResourcePath(135, "png"));
        card->femaleImage.load(ProgramResourcePath(136, "png"));
        card->offlineImage.load(ProgramResourcePath(140, "png"));
        SetCard(std::move(card));
    }

    QWidget m_panel;
    std::wstring m_cardAccount;
    QLabel* m_label = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::unique_ptr<CFrindListCtrl> m_friends;
};

// The skin engine's resources as the start-up sees them; registered as the
// application's skin resources for the windows while they live.
class SkinResources : public IAppSkin {
public:
    explicit SkinResources(int namingStyle) : m_resources(namingStyle) { SetAppSkinRes(&m_resources); }
    ~SkinResources() override
    {
        if (GetAppSkinRes() == &m_resources)
            SetAppSkinRes(nullptr);
    }
    int Open() override { return m_resources.Open(); }
    void SelectSkin(int index) override { m_resources.SelectSkin(index); }
    int CurrentSkin() const override { return m_resources.GetCurrentSkin(); }
    int PreviousSkin() const override { return m_resources.GetPreviousSkin(); }
    intptr_t CreateSkinIcon(int image) override { return CreateIconFromBitmap(m_resources.GetImageName(image)); }
    intptr_t CreateAvatarIcon(const std::wstring& path) override { return CreateIconFromFile(path); }
    void DestroyIcon(intptr_t icon) override { DestroySkinIcon(icon); }

private:
    CSkinRes m_resources;
};

// Alt+F4 on any window of the client goes to the main window first.
class AltF4Filter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F4 && !key->isAutoRepeat())
                ProcessMessageFilter(WM_SYSKEYDOWN_CODE, VK_F4_CODE, key->modifiers() & Qt::AltModifier);
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Options {
    std::wstring account;
    int status = 1;
    std::optional<ClientLoginLink> link;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--login") == 0 && i + 1 < argc)
            options.account = corvan::UTF82W(argv[++i]);
        else if (std::strcmp(argv[i], "--status") == 0 && i + 1 < argc)
            options.status = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "notray") != 0 && std::strncmp(argv[i], "ovikim://", 9) != 0 &&
                 std::strcmp(argv[i], "-platform") != 0)
            return false;
    }
    if (argc > 1) {
        const std::wstring last = corvan::UTF82W(argv[argc - 1]);
        options.link = ParseClientCommandLine(last);
        ApplyTrayArgument(last);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Event lines reach a script that watches them as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--login ACCOUNT [--status N]] [notray]\n", argv[0]);
        return 2;
    }
    std::wstring password;
    if (!options.account.empty()) {
        std::string line;
        std::getline(std::cin, line);
        password = corvan::UTF82W(line);
    }
    QApplication application(argc, argv);
    // Settings files that cannot be written are reported in message boxes.
    CIniWarningBoxes iniWarnings;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    SetAppSkinFactory([](int namingStyle) { return std::make_shared<SkinResources>(namingStyle); });
    CClientStartup startup;
    const bool ran = startup.InitInstance([] { return new CMainWindow(); }, [&](CMainWindowCore& core) {
        auto& window = static_cast<CMainWindow&>(core);
        // The pooled windows of system messages and reminders.
        if (CManagerDialog* dialogs = GetAppDialogManager()) {
            CDlgSysMessage::Register(*dialogs);
            CRemind::Register(*dialogs);
            CRemindCreation::Register(*dialogs);
            CVoteDialog::Register(*dialogs);
        }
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
        CMainWindowCore::Observer observer;
        observer.loginEvent = [&window](uint32_t subId, int32_t value) {
            std::printf("login event %u (%s) %d\n", subId, EventName(subId), value);
            std::fflush(stdout);
            window.label().setText(QString::fromUtf8(EventName(subId)));
            if (subId == EVENT_SUB_ROSTER_OK) {
                std::printf("friend list shows %d friends\n", window.ShowFriendList());
                std::fflush(stdout);
            }
        };
        observer.organisationParsed = [] {
            CUserApp* app = CUserApp::Existing();
            if (IAppUser* user = app ? app->GetUser() : nullptr)
                std::printf("organisation directory holds %d users\n", user->GetOrgManager()->UserCount());
            std::fflush(stdout);
        };
        observer.stateChanged = [&window](int state) {
            std::printf("presence %d (%s)\n", state, StateName(state));
            std::fflush(stdout);
            if (CUserApp* app = CUserApp::Existing())
                if (CIMSet* imset = app->GetIMSet(); imset && state > 0)
                    window.label().setWindowTitle(QString::fromStdWString(corvan::UTF82W(corvan::W2UTF8(L"OvikIM"))));
        };
        observer.servicePush = [](const std::wstring& uid, bool known) {
            std::printf("service push %s (%s)\n", corvan::W2UTF8(uid).c_str(), known ? "known user" : "unknown user");
            std::fflush(stdout);
        };
        observer.closeRequested = [](bool) { QApplication::quit(); };
        window.SetObserver(std::move(observer));
        AltF4Filter altF4;
        application.installEventFilter(&altF4);
        window.panel().show();
        QTimer stopPoll;
        QObject::connect(&stopPoll, &QTimer::timeout, [] {
            if (g_stop.load())
                QApplication::quit();
        });
        stopPoll.start(100);
        QObject::connect(&application, &QApplication::lastWindowClosed, [] { QApplication::quit(); });
        bool started = true;
        if (!options.account.empty())
            started = window.StartSignIn(options.account, password, options.status);
        else if (options.link && options.link->autologin == L"1")
            started = window.StartSignIn(options.link->uid, options.link->authid, 1, L"", true);
        if (!started) {
            std::printf("sign-in could not start\n");
            std::fflush(stdout);
        }
        password.assign(password.size(), L'\0');
        QApplication::exec();
        window.SignOut();
        std::printf("signed out\n");
        std::fflush(stdout);
    });
    startup.ExitInstance();
    return ran ? 0 : 1;
}
