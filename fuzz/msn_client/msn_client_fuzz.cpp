// The MSN bridge's client after its line reader: the notification server's
// and the switchboards' lines through the command handlers (sign-in,
// redirects, Passport, challenges, contact list, groups, presence, adds,
// switchboard sessions and their messages), and the Passport ticket reader.
//
// The input is a script of segments separated by "~~\r\n". A segment is sent
// by the server of a connection: "N:" the newest connection the client made,
// "0:" to "9:" a connection by its number; "!send <account> <text>",
// "!state <n>", "!rename <name>", "!allow <account>", "!deny <account>",
// "!ping", "!page" and "!out" are the host's calls; "!close <n>" ends a
// connection from the server's side; "!ticket " feeds the rest to the
// Passport ticket reader.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "fake_server.h"

#include "msn_client.h"
#include "passport.h"

#include "platform/log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

struct Events {
    int count = 0;
};

void OnEvent(void* owner, int, const char* text, int value)
{
    if (text)
        Require(std::strlen(text) <= static_cast<size_t>(1 << 20) && value >= 0);
    ++static_cast<Events*>(owner)->count;
}

std::vector<std::string_view> Segments(std::string_view input)
{
    static constexpr std::string_view kSeparator = "~~\r\n";
    std::vector<std::string_view> out;
    for (;;) {
        const size_t at = input.find(kSeparator);
        out.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        input.remove_prefix(at + kSeparator.size());
    }
}

const std::string& Folder()
{
    static const std::string folder = fuzzsupport::RunFolder("msn-fuzz").string();
    return folder;
}

quasel::MsnSettings Settings()
{
    quasel::MsnSettings s;
    s.notificationHost = "ns.test";
    s.notificationPort = 1863;
    s.clientId = "PROD0038W!61ZTF9";
    s.clientCode = "VT6PX?UQTM4WM%YR";
    // Nothing listens there: a Passport sign-in fails at once.
    for (std::string& url : s.passportUrls)
        url = "http://127.0.0.1:9/login";
    s.messengerSite = "http://messenger.test";
    s.htmlFolder = Folder();
    s.linkHost = "http://localhost";
    s.userAgent = "Quasel/1.0";
    return s;
}

std::string Rest(std::string_view segment, size_t prefix)
{
    return std::string(segment.substr(std::min(prefix, segment.size())));
}

// "<first word> <rest>" of a host call's argument.
std::pair<std::string, std::string> Split(const std::string& text)
{
    const size_t space = text.find(' ');
    if (space == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, space), text.substr(space + 1)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        platform::SetLevel(0);
        return true;
    }();
    (void)quiet;
    const std::vector<std::string_view> segments = Segments(std::string_view(reinterpret_cast<const char*>(data), size));
    if (segments.size() > 256)
        return 0;
    Events events;
    {
        auto client = quasel::CMsnLoginClient::Create(Settings());
        client->SetEventFunction(&events, &OnEvent);
        client->SetLogin("me@example.com", "secret", "ns.test", 1863);
        client->StartLogin();
        for (std::string_view segment : segments) {
            if (segment.size() >= 2 && segment[1] == ':' && (segment[0] == 'N' || (segment[0] >= '0' && segment[0] <= '9'))) {
                const size_t count = fakemsn::ConnectionCount();
                if (count == 0)
                    continue;
                const size_t index = segment[0] == 'N' ? count - 1 : size_t(segment[0] - '0');
                fakemsn::Deliver(index, Rest(segment, 2));
            } else if (segment.rfind("!send ", 0) == 0) {
                auto [account, text] = Split(Rest(segment, 6));
                client->SendToContact(account, text);
            } else if (segment.rfind("!state ", 0) == 0) {
                client->ChangeState(std::atoi(Rest(segment, 7).c_str()));
            } else if (segment.rfind("!rename ", 0) == 0) {
                client->Rename(Rest(segment, 8));
            } else if (segment.rfind("!allow ", 0) == 0) {
                client->AnswerAddRequest(Rest(segment, 7), true);
            } else if (segment.rfind("!deny ", 0) == 0) {
                client->AnswerAddRequest(Rest(segment, 6), false);
            } else if (segment == "!ping") {
                client->SendPing();
            } else if (segment == "!page") {
                client->DispMainPage();
            } else if (segment.rfind("!cmd ", 0) == 0) {
                auto [command, number] = Split(Rest(segment, 5));
                client->DoCommand(command, std::atoi(number.c_str()));
            } else if (segment == "!out") {
                client->SignOut();
            } else if (segment.rfind("!close ", 0) == 0) {
                fakemsn::CloseFromServer(size_t(std::atoi(Rest(segment, 7).c_str())));
            } else if (segment.rfind("!ticket ", 0) == 0) {
                std::string ticket;
                if (quasel::ExtractPassportTicket(segment.substr(8), ticket))
                    Require(!ticket.empty() && ticket.size() <= 999);
            }
        }
        client->SignOut();
        client->SetEventFunction(nullptr, nullptr);
    }
    fakemsn::Reset();
    for (const std::string& line : fakemsn::TakeSent())
        Require(!line.empty());
    return 0;
}
