// Stanzas from the IM server through the client's session intake into the
// client's own handlers, as after a sign-in: the login chain's replies (auth,
// configuration, roster, business card, presence, structure), the user's
// presence handler, the message and group handlers of the messaging layer
// (chat, system and file-offer messages, refusals of sent messages, group
// messages and presence, with the pending index and the history store
// behind them), translate packets for the tip client, and the replies of
// vote and announcement requests.
//
// The input is a list of stanzas separated by NUL bytes; the first byte picks
// how the framed stream is cut into reads. "{1}" to "{9}" in a stanza stand
// for the ids of this run's vote and announcement requests, in the order
// listed in Requests() below; the login chain's replies use fixed ids
// (1 auth, 4 configuration, 2 roster, 5 business card, 3 structure, presence 6).
#include "../run_folder.h"
#include "app/app_user.h"
#include "app/login.h"
#include "app/user_app.h"
#include "common/frame.h"
#include "common/sigslot.h"
#include "common/xml_document.h"
#include "message/records.h"
#include "message/user.h"
#include "modules/proclaim_module.h"
#include "modules/vote_module.h"
#include "module/request.h"
#include "module/session.h"
#include "msgflow/message.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "platform/log.h"
#include "platform/result_registry.h"
#include "platform/single_instance.h"
#include "platform/text.h"

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Takes what the user's named signals hand on, as the main window does.
class Receiver : public sigslot::has_slots {
public:
    Receiver()
    {
        bool found = false;
        sigslot::NamedSignalMap& map = sigslot::GetNamedSignalMap();
        sigslot::FindNamedSignal(map, SIGNAL_ADD_USER_RET, found)->connect(this, &Receiver::OnDocument);
        sigslot::FindNamedSignal(map, SIGNAL_SHOW_POPWND, found)->connect(this, &Receiver::OnPresence);
    }
    void OnDocument(std::uintptr_t, std::intptr_t p) { delete reinterpret_cast<CXmlDocument*>(p); }
    void OnPresence(std::uintptr_t, std::intptr_t p) { delete reinterpret_cast<PresenceRecord*>(p); }
};

class ProclaimDialog : public IProclaimDialog {
public:
    bool HasProclaim(const std::wstring& id) override { return id == L"known"; }
    bool IsProclaimRead(const std::wstring& id) override { return id.size() % 2 == 0; }
    void OnProclaimItem(std::unique_ptr<SevenStringRecord>, int) override {}
    void RefreshList() override {}
};

// The client as it stands after a sign-in, without a window or a server:
// the singleton with its managers and history store, the user and its login
// chain, the messaging layer's parser, and the two modules.
struct Client {
    std::string home;
    std::unique_ptr<QCoreApplication> qt;
    std::unique_ptr<platform::SingleInstanceLock> serviceLock;
    CUserApp* app = nullptr;
    CLogin* login = nullptr;
    IAppUser* user = nullptr;
    std::unique_ptr<CMessage> message;
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<CVoteModule> votes;
    std::unique_ptr<CProclaimModule> proclaims;
    ProclaimDialog proclaimDialog;

    Client()
    {
        home = fuzzsupport::RunFolder("client-stanzas-fuzz").string();
        const std::string run = home + "/run";
        ::mkdir(run.c_str(), 0700);
        ::setenv("OVIK_HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The service's command port is one nobody listens on.
        const std::string settings = home + "/settings.ini";
        std::ofstream(settings) << "[service]\ncommand_port=9\n";
        ::setenv("OVIK_SETTINGS", settings.c_str(), 1);
        platform::SetAppPath(platform::UTF82W(home + "/"));
        static int argc = 1;
        static char name[] = "client_stanzas_fuzz";
        static char* argv[] = {name, nullptr};
        qt = std::make_unique<QCoreApplication>(argc, argv);
        // The service counts as running, so none is started.
        serviceLock = std::make_unique<platform::SingleInstanceLock>("ovikservice");
        serviceLock->tryLock();

        app = CUserApp::Instance();
        if (app->Init() != 0)
            std::abort();
        platform::SetLevel(0);
        if (!platform::CreateIMDirs(L"fuzz"))
            std::abort();
        app->GetHistory()->open(platform::GetPersonalDir() + L"history.db");
        // No main window: what would be posted to it is dropped at once.
        message = std::make_unique<CMessage>(0);
        app->SetMessageParser(message.get());
        app->Login(L"fuzz", L"secret", 1, L"", false);
        user = app->GetUser();
        if (!user)
            std::abort();
        user->Login(); // makes the login chain; its auth request cannot go out
        login = user->GetLogin();
        if (!login)
            std::abort();
        receiver = std::make_unique<Receiver>();
        votes = std::make_unique<CVoteModule>(nullptr);
        votes->SetKnownIds({L"v1", L"v2"}, {L"v9"});
        proclaims = std::make_unique<CProclaimModule>();
        proclaims->Init(0, &proclaimDialog);
    }

    // The handlers a signed-in client has registered, registered again for
    // each input (a reply handler is taken by its reply).
    void Register()
    {
        platform::UnRegAllResult();
        RegIQResult(1, [this](CXmlDocument& d) { return login->OnLoginResult(d); });
        RegIQResult(4, [this](CXmlDocument& d) { return login->OnGetConfigResult(d); });
        RegIQResult(ID_ROSTER, [this](CXmlDocument& d) { return login->OnGetUserRosterResult(d); });
        RegIQResult(5, [this](CXmlDocument& d) { return login->OnGetVCardResult(d); });
        RegIQResult(ID_STRUCTURE, [this](CXmlDocument& d) { return login->OnGetStructureResult(d); });
        RegPresenceResult(6, [this](CXmlDocument& d) { return login->OnLoginPresenceResult(d); });
        RegPresenceResult(ID_USER_PRESENCE, [this](CXmlDocument& d) { return user->OnHandleUserPresence(d); });
        app->RegisterMessageHandler([this](CXmlDocument& d) { return message->OnMessagePacket(&d); });
        app->RegisterGroupMessageHandler([this](CXmlDocument& d) { return message->OnGroupPacket(&d); });
    }

    // This run's vote and announcement requests; the ids they took.
    std::vector<int> Requests()
    {
        std::vector<int> ids;
        auto took = [&] { ids.push_back(CurrentPacketId()); };
        votes->RequestVoteList();
        took();
        votes->RequestVoteDetail(L"v1", 0);
        took();
        votes->CastVote(L"v1", {0, 2});
        took();
        VoteRecord record;
        record.title = L"Lunch";
        record.expireTime = L"2000000000";
        record.optionTexts = {L"a", L"b"};
        record.single = 1;
        votes->CreateVote(L"u1;u2", &record);
        took();
        votes->DeleteVote(L"v2");
        took();
        proclaims->RequestProclaimList(std::to_wstring(NextPacketId()));
        took();
        proclaims->RequestProclaimDetail(L"p1");
        took();
        proclaims->DeleteProclaim(L"p2");
        took();
        return ids;
    }
};

Client& TheClient()
{
    static Client* client = new Client();
    return *client;
}

std::string WithIds(std::string stanza, const std::vector<int>& ids)
{
    for (size_t i = 0; i < ids.size() && i < 9; ++i) {
        const std::string token = "{" + std::to_string(i + 1) + "}";
        const std::string id = std::to_string(ids[i]);
        for (size_t at = stanza.find(token); at != std::string::npos; at = stanza.find(token, at + id.size()))
            stanza.replace(at, token.size(), id);
    }
    return stanza;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Client& client = TheClient();
    const size_t chunk = 1 + size_t(data[0]) * 8;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    client.Register();
    const std::vector<int> ids = client.Requests();
    std::string stream;
    for (;;) {
        const size_t end = rest.find('\0');
        const std::string stanza = WithIds(std::string(rest.substr(0, end)), ids);
        if (!stanza.empty())
            stream += BuildFrame(stanza);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }

    // The parse thread's work, on this thread: each run takes one frame.
    auto buffer = std::make_shared<ReceiveBuffer>();
    CParseRecvStr reader(buffer);
    for (size_t offset = 0; offset < stream.size(); offset += chunk) {
        {
            std::lock_guard lock(buffer->lock);
            buffer->parser.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + offset,
                                std::min(chunk, stream.size() - offset));
        }
        // Each run takes at most one frame; stop when a run takes nothing.
        for (int guard = 0; guard < 4096; ++guard) {
            size_t before;
            {
                std::lock_guard lock(buffer->lock);
                before = buffer->parser.Buffered();
            }
            reader.Run();
            std::lock_guard lock(buffer->lock);
            if (buffer->parser.Buffered() == before || buffer->parser.Buffered() == 0)
                break;
        }
    }
    // What the handlers handed to the UI thread.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    platform::UnRegAllResult();
    return 0;
}
