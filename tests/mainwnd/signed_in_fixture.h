// The test beds of the whole program. ProgramFolderTest: the program folder
// with the built skin, made current, where a main window is created as the
// start-up does and signs in as alice from its login view. SignedInTest: the
// program's windows signed in as alice against the scripted IM server
// serving the sample organisation (which also keeps group-chat rooms), with
// the program's hooks installed; other users sign in as frame clients, which
// speak the protocol the way a desktop client does.
#pragma once

#include "mainwnd_fixture.h"

#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"
#include "program/client_program.h"

#include "../client_app/app_support.h"

#include "chat/chat_dialog.h"
#include "chat/chat_links.h"
#include "dialog/manager_dialog.h"
#include "friendlist/frind_list_ctrl.h"
#include "groupchat/mul_chat_dialog.h"
#include "imtest/frame_client.h"
#include "imtest/sample_org.h"
#include "message/im_config.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace mwtest {

// A fresh program folder (apptest::AppFixture) that holds the built skin and
// is current, with the skin resources installed as the application's and
// the login user record made: where every test of the whole main window
// starts.
class ProgramFolderTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        mwtest::App();
        apptest::AppFixture::SetUp();
        const QDir built(BuiltSkinDir());
        const QString skin = QString::fromStdString((m_folder / "skin").string());
        QDir().mkpath(skin);
        for (const QString& file : built.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(built.filePath(file), skin + "/" + file));
        std::filesystem::current_path(m_folder);
        ASSERT_EQ(resources.Open(), 0);
        resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
        SetAppSkinRes(&resources);
        ASSERT_TRUE(CreateLoginUserRecord());
    }
    // Fixtures that keep windows or a session of their own release them
    // first, then call this.
    void TearDown() override
    {
        apptest::AppFixture::TearDown();
        Pump();
        SetAppSkinRes(nullptr);
    }

    // Destroys the pooled windows, then the main window.
    void CloseWindows()
    {
        if (CManagerDialog* manager = GetAppDialogManager())
            manager->DestroyAll();
        m_window.reset();
    }

    // The singleton and the main window created as the start-up does, its
    // events, presence changes and organisation parse recorded;
    // `beforeCreate` runs on the window just before it is created.
    COvikIMDlg& CreateMainWindow(mainwnd::StartupRequest request = {},
                                 const std::function<void(COvikIMDlg&)>& beforeCreate = {})
    {
        CUserApp::Instance();
        auto window = std::make_unique<COvikIMDlg>(request);
        COvikIMDlg* raw = window.get();
        if (beforeCreate)
            beforeCreate(*raw);
        m_window = std::move(window);
        EXPECT_EQ(raw->CreateWnd(), 0);
        raw->AddObserver(RecordingObserver());
        return *raw;
    }

    // alice's uid, the mail address she signs in with as a user would.
    static inline const std::wstring kAlice = imtest::SampleId(L"alice");

    // Shows the window and signs in as alice from its login view, then
    // expects the sign-in (2011/0) and, unless `organisation` is false, the
    // organisation's parse; `clicked` runs right after the login button's
    // click.
    void SignInAsAlice(COvikIMDlg& window, const std::function<void()>& clicked = {}, bool organisation = true)
    {
        window.Window().show();
        Pump();
        window.AccountEdit()->setText(QString::fromStdWString(kAlice));
        window.PasswordEdit()->setText(QStringLiteral("alice-pw"));
        ClickElement(*window.FrontEnd(), L"BtnLogin");
        if (clicked)
            clicked();
        EXPECT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
        if (organisation) {
            EXPECT_TRUE(waitOrganisation());
        }
        Pump();
    }

    CSkinRes resources;
};

class SignedInTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        // A modal box nobody expected would stop the test: it is closed and
        // reported.
        QObject::connect(&m_modalWatch, &QTimer::timeout, &m_modalWatch, [] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            auto* box = qobject_cast<QMessageBox*>(modal);
            ADD_FAILURE() << "unexpected modal window: " << (box ? box->text() : modal->windowTitle()).toStdString();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_modalWatch.start(50);
    }
    void TearDown() override
    {
        m_assembly.reset();
        if (CManagerDialog* manager = GetAppDialogManager())
            manager->DestroyAll();
        SetGroupChatEnvironment(nullptr);
        SetChatLinksEnvironment(nullptr);
        m_window.reset();
        ProgramFolderTest::TearDown();
    }

    // The main window made as the start-up makes it, its pooled windows
    // registered and the program's hooks installed, signed in as alice.
    COvikIMDlg& SignIn()
    {
        EXPECT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
        org.Install(server);
        WriteImset(server.port());
        COvikIMDlg& window = AssembleClient();
        SignInAsAlice(window);
        // The rights the server's configuration would grant.
        Settings().SetOption({L"allow_muc_invite", L"yes", L""});
        Settings().SetOption({L"limit_muc_invite", L"yes", L"20"});
        return window;
    }
    // The client as the program puts it together (its own assembly), with
    // the main window created as the start-up creates it; not signed in.
    // `options` are the command line's (a login link, say).
    COvikIMDlg& AssembleClient(program::ProgramOptions options = {})
    {
        // The fixture's opened skin resources stand for the start-up's.
        CUserApp::Instance();
        options.printEvents = false;
        m_assembly = std::make_unique<program::ClientAssembly>(std::move(options));
        COvikIMDlg* raw = m_assembly->MakeMainWindow();
        m_window.reset(raw);
        EXPECT_EQ(raw->CreateWnd(), 0);
        raw->AddObserver(RecordingObserver());
        m_assembly->Assemble(*raw);
        return *raw;
    }
    std::unique_ptr<program::ClientAssembly> m_assembly;

    static CUserSet& Settings() { return *CUserApp::Existing()->GetUserSet(); }
    static void SetMailType(const std::wstring& type)
    {
        std::unique_lock lock(SettingsMutex());
        Settings().sendMailType = type;
    }
    // Another user signed in with a presence, as a frame client; `name` is
    // the account's uid or its local part ("bob").
    std::unique_ptr<imtest::FrameClient> Other(const std::string& name)
    {
        const std::string uid = imtest::SampleId(name);
        auto client = std::make_unique<imtest::FrameClient>(server.port());
        EXPECT_EQ(client->auth(uid, uid.substr(0, uid.find('@')) + "-pw").attr("type"), "ok") << uid;
        client->send("<presence id=\"900\"><status>available</status></presence>");
        return client;
    }
    static CChatDialog* Chat(const std::wstring& peer)
    {
        CManagerDialog* manager = GetAppDialogManager();
        return manager ? dynamic_cast<CChatDialog*>(manager->Find(DLG_CHAT, peer)) : nullptr;
    }
    static CMulChatDialog* Room(const std::wstring& room)
    {
        CManagerDialog* manager = GetAppDialogManager();
        return manager ? dynamic_cast<CMulChatDialog*>(manager->Find(DLG_MULCHAT, room)) : nullptr;
    }
    // The open chat window with the peer, made as a contact's double click does.
    static CChatDialog* OpenChat(const std::wstring& peer)
    {
        OpenChatDialog(peer);
        Pump();
        return Chat(peer);
    }
    // `name`'s own client signed in (see Other), and alice's chat window
    // with them opened as a contact's double click opens it (null when
    // none opened).
    struct PeerChat {
        std::unique_ptr<imtest::FrameClient> client;
        CChatDialog* chat = nullptr;
    };
    PeerChat ChatWith(const std::string& name)
    {
        PeerChat opened;
        opened.client = Other(name);
        opened.chat = OpenChat(imtest::SampleId(platform::UTF82W(name)));
        return opened;
    }

    // Chooses the command from the next popup menu once it shows (a click
    // may reach its window through a posted message, so the menu opens
    // later): the menu's show event is the signal, however long it takes.
    // A menu without the command is closed.
    void ChooseWhenMenuShows(int command)
    {
        class Chooser : public QObject {
        public:
            Chooser(int command, QObject* parent) : QObject(parent), m_command(command) {}
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                auto* menu = qobject_cast<QMenu*>(watched);
                if (!menu || event->type() != QEvent::Show || m_menu)
                    return false;
                m_menu = menu;
                // Chosen once the menu is up and runs its own loop.
                QTimer::singleShot(0, this, [this] {
                    if (m_menu)
                        Choose(*m_menu);
                    deleteLater();
                });
                return false;
            }

        private:
            void Choose(QMenu& menu) const
            {
                for (QAction* action : menu.actions())
                    if (action->data().toInt() == m_command) {
                        menu.setActiveAction(action);
                        QTest::keyClick(&menu, Qt::Key_Return);
                        return;
                    }
                menu.close();
            }
            int m_command;
            QPointer<QMenu> m_menu;
        };
        qApp->installEventFilter(new Chooser(command, &m_menuTimers));
    }

    QObject m_menuTimers;
    QTimer m_modalWatch;
    // The organisation outlives the server whose threads call it.
    imtest::SampleOrganisation org;
    imtest::ScriptedServer server;
};

} // namespace mwtest
