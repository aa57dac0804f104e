#include "msn_client.h"

#include "contact_page.h"
#include "msn_text.h"
#include "passport.h"

#include "platform/settings.h"
#include "platform/text.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace quasel {

namespace {

// Contacts whose group is unknown go to this group (UTF-8).
const char kDefaultGroupName[] = "其他联系人";
// The server's group list is kept up to this size; further LSG and ADG
// lines are dropped (no event), so a server cannot grow it without bound.
constexpr size_t kMaxGroups = 1000;
constexpr size_t kMaxQueuedTexts = 100;
constexpr size_t kMaxMessageBytes = 2047;

// Counts the thread's nesting inside event delivery, so that work which
// would wait for another thread's delivery is left to the outermost level.
thread_local int t_dispatchDepth = 0;

// Formats a command line whole, however long: a line cut at a fixed buffer
// size would lose its CR LF and run into the next command.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int toInt(std::string_view text)
{
    return std::atoi(std::string(text).c_str());
}

std::string libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            return path.substr(0, slash + 1);
    }
    return "./";
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cutUtf8(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

// The media type of a MIME header block, lower case, without parameters.
std::string contentType(std::string_view header)
{
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), "Content-Type")) {
            std::string_view value = line.substr(colon + 1);
            value = value.substr(0, value.find(';'));
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return lower(value);
        }
        pos = end + 2;
    }
    return {};
}

} // namespace

MsnSettings MsnSettings::Load()
{
    MsnSettings s;
    s.notificationHost = platform::GetSetting("MSN", "NotificationHost", "messenger.hotmail.com");
    s.notificationPort = platform::GetSettingPort("MSN", "NotificationPort", 1863);
    s.clientId = platform::GetSetting("MSN", "ClientId", "PROD0038W!61ZTF9");
    s.clientCode = platform::GetSetting("MSN", "ClientCode", "VT6PX?UQTM4WM%YR");
    s.passportUrls[0] = platform::GetSetting("MSN", "PassportUrl0", "https://loginnet.passport.com/login2.srf?lc=1033");
    s.passportUrls[1] =
        platform::GetSetting("MSN", "PassportUrl1", "https://msnialogin.passport.com/login2.srf?lc=1033");
    s.passportUrls[2] = platform::GetSetting("MSN", "PassportUrl2", "https://login.passport.com/login2.srf?lc=1033");
    s.passportCaFile = platform::GetSetting("MSN", "PassportCaFile", "");
    s.messengerSite = platform::GetSetting("MSN", "MessengerSite", "http://messenger.msn.com");
    s.htmlFolder = platform::GetSetting("MSN", "HtmlFolder", libraryFolder() + "html");
    s.linkHost = platform::GetSetting("MSN", "ContactLinkHost", "http://localhost");
    s.userAgent = "Quasel/1.0";
    return s;
}

struct CMsnLoginClient::NsConnection {
    CMsnTcp tcp;
    MsnReader reader;
};

struct CMsnLoginClient::SbConnection {
    CMsnTcp tcp;
    MsnReader reader;
};

// One contact with its list fields and its switchboard session.
struct CMsnLoginClient::CMsnUser {
    int number = 0;
    std::string account;
    std::string friendlyName; // as the server sent it: URL-encoded UTF-8
    std::string status = "HDN";
    std::string groupName;
    int lists = 0;

    std::shared_ptr<SbConnection> sb;
    bool free = true;         // no session being opened or open
    bool joined = false;      // the peer is in the session: texts can go out
    bool requesting = false;  // a switchboard request is outstanding
    int64_t requestedAt = 0;  // clock time of that request
    int64_t openingSince = -1; // clock time the session began to open, until the peer is in
    std::string sbHost;
    uint16_t sbPort = 0;
    std::string cookie;
    std::string sessionId;    // "XFR" for a session this side asked for
    std::deque<std::string> pending; // UTF-8 texts waiting for the session
    int sbTrId = 0;
};

std::shared_ptr<CMsnLoginClient> CMsnLoginClient::Create(const MsnSettings& settings)
{
    return Create(settings, platform::Clock::system(), MsnTiming());
}

std::shared_ptr<CMsnLoginClient> CMsnLoginClient::Create(const MsnSettings& settings, platform::Clock& clock,
                                                         MsnTiming timing)
{
    return std::shared_ptr<CMsnLoginClient>(new CMsnLoginClient(settings, clock, timing));
}

CMsnLoginClient::CMsnLoginClient(const MsnSettings& settings, platform::Clock& clock, MsnTiming timing)
    : m_settings(settings), m_clock(clock), m_timing(timing), m_host(settings.notificationHost),
      m_port(settings.notificationPort)
{
}

CMsnLoginClient::~CMsnLoginClient() = default;

void CMsnLoginClient::SetEventFunction(void* owner, MsnEventFunction function)
{
    std::lock_guard dispatch(m_dispatchMutex);
    m_owner = owner;
    m_eventFunction = function;
}

void CMsnLoginClient::SetLogin(const std::string& account, const std::string& password, const std::string& host,
                               uint16_t port)
{
    std::lock_guard lock(m_mutex);
    m_account = account;
    m_password = password;
    m_host = host;
    m_port = port;
    // A new login starts at the configured server, so it reports status 1
    // (and 11 when that fails), not the redirect statuses of an earlier one.
    m_redirect = false;
}

bool CMsnLoginClient::sendNs(const std::string& line)
{
    return m_ns && m_ns->tcp.Send(line);
}

void CMsnLoginClient::raise(int event, const std::string* text, int value)
{
    m_events.push_back(PendingEvent{event, text ? *text : std::string(), text != nullptr, value});
}

void CMsnLoginClient::flush()
{
    for (;;) {
        if (t_dispatchDepth == 0) {
            std::vector<std::shared_ptr<void>> retired;
            {
                std::lock_guard lock(m_mutex);
                retired.swap(m_retired);
            }
            retired.clear(); // may wait for receive threads: never under a lock
        }
        std::lock_guard dispatch(m_dispatchMutex);
        PendingEvent event;
        {
            std::lock_guard lock(m_mutex);
            if (m_events.empty())
                break;
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        if (m_owner && m_eventFunction) {
            ++t_dispatchDepth;
            m_eventFunction(m_owner, event.event, event.hasText ? event.text.c_str() : nullptr, event.value);
            --t_dispatchDepth;
        }
    }
    if (t_dispatchDepth == 0) {
        std::vector<std::shared_ptr<void>> retired;
        {
            std::lock_guard lock(m_mutex);
            retired.swap(m_retired);
        }
    }
}

// ---------------------------------------------------------------- login

void CMsnLoginClient::StartLogin()
{
    std::string host;
    uint16_t port = 0;
    bool refused = false;
    {
        std::lock_guard lock(m_mutex);
        size_t at = m_account.find('@');
        // The account goes into command lines as one word and the password
        // into a header line: an account with a blank or a control character,
        // or a password with a line break, could add commands of its own, so
        // it is refused as a bad account.
        if (at == std::string::npos || !IsPlainToken(m_account) || HasLineBreak(m_password)) {
            raiseStatus(11);
            refused = true;
        } else {
            std::string domain = lower(std::string_view(m_account).substr(at + 1));
            if (domain == "hotmail.com")
                m_passportSelector = 0;
            else if (domain == "msn.com" || domain == "passport.com" || domain == "webtv.net")
                m_passportSelector = 1;
            else
                m_passportSelector = 2;
            raiseStatus(m_redirect ? 2 : 1);
            host = m_host;
            port = m_port;
        }
    }
    if (refused) {
        flush();
        return;
    }
    // An empty host (none configured, or a redirect naming none) fails to
    // connect and is reported as any failed connection.
    connectServer(host, port);
}

void CMsnLoginClient::connectServer(const std::string& host, uint16_t port)
{
    auto connection = std::make_shared<NsConnection>();
    {
        std::lock_guard lock(m_mutex);
        if (m_ns)
            m_retired.push_back(std::move(m_ns));
        m_ns = connection;
        m_awaitingSince = -1; // the connect has a time-out of its own
    }
    flush();
    std::weak_ptr<CMsnLoginClient> weakSelf = weak_from_this();
    std::weak_ptr<NsConnection> weakConnection = connection;
    bool connected = connection->tcp.Connect(host, port, [weakSelf, weakConnection](const char* data, int length) {
        auto self = weakSelf.lock();
        auto conn = weakConnection.lock();
        if (self && conn)
            self->onNsData(conn, data, length);
    });
    {
        std::lock_guard lock(m_mutex);
        if (m_ns != connection)
            return; // signed out or started again meanwhile
        if (connected) {
            awaitStep();
            sendNs(format("VER %d MSNP9 MSNP8 CVR0\r\n", nextTrId()));
        } else {
            m_retired.push_back(std::move(m_ns));
            raiseStatus(0);
            if (m_redirect) {
                raiseStatus(12);
                m_redirect = false;
            } else {
                raiseStatus(11);
            }
        }
    }
    flush();
}

void CMsnLoginClient::onNsData(const std::shared_ptr<NsConnection>& connection, const char* data, int length)
{
    if (length < 0 || !data) {
        // Closed by the server, or by a failed send: nothing more will come.
        {
            std::lock_guard lock(m_mutex);
            if (m_ns == connection)
                connectionLost();
        }
        flush();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_ns != connection)
            return;
        connection->reader.feed(std::string_view(data, static_cast<size_t>(length)));
    }
    for (;;) {
        Followup followup;
        {
            std::lock_guard lock(m_mutex);
            if (m_ns != connection)
                break;
            MsnItem item;
            MsnReader::Status status = connection->reader.next(item);
            if (status == MsnReader::Status::NeedMore)
                break;
            if (status == MsnReader::Status::Error) {
                // An over-long line or payload: the stream cannot be followed.
                connectionLost();
                break;
            }
            // Once signed in, anything the server sends shows it is there.
            if (m_signedIn)
                m_awaitingSince = -1;
            parse(item.line, followup);
        }
        runFollowup(followup);
        flush();
    }
    flush();
}

void CMsnLoginClient::runFollowup(Followup& followup)
{
    switch (followup.kind) {
    case Followup::None:
        break;
    case Followup::Passport:
        runPassport(followup.challenge);
        break;
    case Followup::Redirect:
        flush(); // stops the old connection before the new one is made
        StartLogin();
        break;
    case Followup::ConnectSwitchboard:
        connectSwitchboard(followup);
        break;
    }
}

void CMsnLoginClient::parse(const std::string& line, Followup& followup)
{
    std::string_view command = std::string_view(line).substr(0, 3);
    if (command == "VER") {
        awaitStep();
        sendNs(format("CVR %d 0x0409 winnt 5.1 i386 MSNMSGR 6.0.0602 MSMSGS %s\r\n", nextTrId(), m_account.c_str()));
    } else if (command == "CVR") {
        awaitStep();
        sendNs(format("USR %d TWN I %s\r\n", nextTrId(), m_account.c_str()));
    } else if (command == "XFR") {
        std::string_view kind = Token(line, 2);
        if (kind == "NS") {
            std::string host;
            uint16_t port = 0;
            SplitAddress(Token(line, 3), host, port);
            // The server named in the line, on the port it names (1863 when
            // it names none).
            m_host = host;
            m_port = port ? port : 1863;
            m_signedIn = false;
            m_redirect = true;
            if (m_ns)
                m_retired.push_back(std::move(m_ns));
            followup.kind = Followup::Redirect;
        } else if (kind == "SB") {
            handleXfrSb(line, followup);
        }
    } else if (command == "USR") {
        if (Token(line, 2) == "OK") {
            onSignedIn(line);
        } else {
            // The Passport request is bounded by its own time-outs.
            m_awaitingSince = -1;
            followup.kind = Followup::Passport;
            followup.challenge = std::string(Token(line, 4));
        }
    } else if (command == "SYN") {
        m_expectedContacts = toInt(Token(line, 3));
        sendNs(format("CHG %d NLN 268435492\r\n", nextTrId()));
        m_receivedContacts = 0;
    } else if (command == "CHG") {
        sendNs(format("BLP %d BL\r\n", nextTrId()));
    } else if (command == "BLP" || command == "QRY") {
        nextTrId();
        sendNs("PNG\r\n");
    } else if (command == "CHL") {
        answerChallenge(std::string(Token(line, 2)));
    } else if (command == "REA" || command == "REM") {
        DispMainPage();
    } else if (command == "LSG") {
        if (m_groups.size() < kMaxGroups) {
            m_groups.push_back(MsnGroup{std::string(Token(line, 2)), std::string(Token(line, 1))});
            raiseText(1, CCodeConvert().Utf8ToAnsi(m_groups.back().name));
        }
    } else if (command == "ADG") {
        if (m_groups.size() < kMaxGroups)
            m_groups.push_back(MsnGroup{std::string(Token(line, 3)), std::string(Token(line, 4))});
    } else if (command == "RMG") {
        std::string_view id = Token(line, 3);
        std::erase_if(m_groups, [&](const MsnGroup& g) { return g.id == id; });
    } else if (command == "REG") {
        std::string_view id = Token(line, 3);
        for (MsnGroup& g : m_groups)
            if (g.id == id)
                g.name = std::string(Token(line, 4));
    } else if (command == "LST") {
        handleLst(line);
    } else if (command == "ILN" || command == "NLN" || command == "FLN") {
        handlePresence(line);
    } else if (command == "ADD") {
        handleAdd(line);
    } else if (command == "RNG") {
        handleRng(line, followup);
    } else if (!command.empty() && command[0] >= '0' && command[0] <= '9') {
        // An error reply: a switchboard request it answers has failed.
        auto it = m_switchboardRequests.find(toInt(Token(line, 1)));
        if (it != m_switchboardRequests.end()) {
            it->second->requesting = false;
            m_switchboardRequests.erase(it);
        }
    }
    // MSG (its payload is consumed by the reader), QNG, OUT and others: nothing.
}

void CMsnLoginClient::onSignedIn(const std::string& line)
{
    m_signedIn = true;
    m_awaitingSince = -1;
    m_friendlyName = std::string(Token(line, 4));
    sendNs(format("SYN %d 0\r\n", nextTrId()));
    std::string name = CCodeConvert().Utf8ToAnsi(m_friendlyName);
    raise(0, &name, 4);
}

void CMsnLoginClient::runPassport(const std::string& challenge)
{
    PassportRequest request;
    std::shared_ptr<NsConnection> connection;
    {
        std::lock_guard lock(m_mutex);
        raiseStatus(3);
        request.url = m_settings.passportUrls[std::clamp(m_passportSelector, 0, 2)];
        request.caFile = m_settings.passportCaFile;
        request.orgUrl = m_settings.messengerSite;
        request.account = m_account;
        request.password = m_password;
        request.challenge = challenge;
        request.counter = m_trId;
        connection = m_ns;
    }
    flush();
    PassportResult result = DoHTTPSAuthentication(request);
    {
        std::lock_guard lock(m_mutex);
        if (!connection || m_ns != connection)
            return;
        if (result.code == 0) {
            m_ticket = result.ticket;
            awaitStep();
            sendNs(format("USR %d TWN S %s\r\n", nextTrId(), m_ticket.c_str()));
        } else {
            if (result.code != kPassportTransportError && result.code != kPassportNoTicket)
                raiseStatus(13);
            raiseStatus(0);
        }
    }
    flush();
}

void CMsnLoginClient::answerChallenge(const std::string& challenge)
{
    std::string digest = Md5Hex(challenge + m_settings.clientCode);
    sendNs(format("QRY %d %s 32\r\n", nextTrId(), m_settings.clientId.c_str()) + digest);
}

int CMsnLoginClient::SendPing()
{
    std::lock_guard lock(m_mutex);
    if (!m_signedIn)
        return -2;
    if (!m_ns)
        return -1;
    if (m_awaitingSince < 0)
        m_awaitingSince = m_clock.nowMs();
    sendNs("PNG\r\n");
    return 0;
}

void CMsnLoginClient::CheckTimeouts()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_ns)
            return;
        const int64_t now = m_clock.nowMs();
        const int64_t limit = m_timing.reply.count();
        if (m_awaitingSince >= 0 && now - m_awaitingSince >= limit) {
            connectionLost();
        } else {
            // A switchboard that never comes or never lets the peer in frees
            // its contact, so that the next text asks for a new one; the
            // texts waiting for it stay queued.
            std::erase_if(m_switchboardRequests, [&](const auto& entry) {
                CMsnUser& contact = *entry.second;
                if (now - contact.requestedAt < limit)
                    return false;
                contact.requesting = false;
                return true;
            });
            for (const auto& contact : m_contacts) {
                if (contact->free || contact->openingSince < 0 || now - contact->openingSince < limit)
                    continue;
                if (contact->sb)
                    m_retired.push_back(std::move(contact->sb));
                contact->free = true;
                contact->joined = false;
                contact->openingSince = -1;
            }
        }
    }
    flush();
}

// A notification connection that ends (closed, cut off for not answering,
// or not followable) ends the session and is told as status 0: the host
// would otherwise go on believing it is signed in.
void CMsnLoginClient::connectionLost()
{
    if (!m_ns)
        return;
    m_retired.push_back(std::move(m_ns));
    endSession();
    raiseStatus(0);
}

void CMsnLoginClient::ChangeState(int state)
{
    // States 1 to 6 send "CHG %d BSY 4107\r\n", "CHG %d IDL 4107\r\n",
    // "CHG %d BRB 4107\r\n", "CHG %d AWY 4107\r\n", "CHG %d PHN 4107\r\n" and
    // "CHG %d LUN 4107\r\n"; any other "CHG %d NLN 4107\r\n".
    static const char* const kCodes[] = {"NLN", "BSY", "IDL", "BRB", "AWY", "PHN", "LUN"};
    {
        std::lock_guard lock(m_mutex);
        if (state == m_presence)
            return;
        m_presence = state;
        const char* code = state >= 1 && state <= 6 ? kCodes[state] : kCodes[0];
        if (m_ns)
            sendNs(format("CHG %d %s 4107\r\n", nextTrId(), code));
    }
    flush();
}

void CMsnLoginClient::Rename(const std::string& name)
{
    {
        std::lock_guard lock(m_mutex);
        // Kept and sent as the server keeps it, URL-encoded UTF-8, so it
        // compares with the name the server sent at sign-in, and a blank or
        // a line break in the name cannot split the REA line.
        std::string utf8 = name;
        CCodeConvert().AnsiToUtf8(utf8);
        std::string encoded = UrlEncode(utf8);
        if (encoded == m_friendlyName)
            return;
        m_friendlyName = encoded;
        if (m_ns && m_signedIn)
            DoCommand("REA", 9999);
    }
    flush();
}

// Only "REA" is a command here: no export passes any other, so the
// per-contact pages of "OpenUser" ("user_frm.htm" and "user_bottom.htm"
// filled into "<n>_user_frm.htm", "<n>_user_bottom.htm" and a new
// "<n>_user_left.htm") and the list changes "Add" ("ADD %d FL %s %s 0\r\n")
// and "Del" ("REM %d FL %s 0\r\n") are not built; every other text does
// nothing and gives 0.
int CMsnLoginClient::DoCommand(const std::string& command, int /*number*/)
{
    std::lock_guard lock(m_mutex);
    if (command.rfind("REA", 0) != 0)
        return 0;
    if (!m_ns)
        return -1;
    if (!m_signedIn)
        return -2;
    sendNs(format("REA %d %s %s\r\n", nextTrId(), m_account.c_str(), m_friendlyName.c_str()));
    return 0;
}

void CMsnLoginClient::SignOut()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_ns || !m_signedIn)
            return;
        nextTrId();
        sendNs("OUT \r\n");
        m_retired.push_back(std::move(m_ns));
        resetSession();
    }
    SetEventFunction(nullptr, nullptr);
    flush();
}

void CMsnLoginClient::resetSession()
{
    endSession();
    m_host.clear();
    m_account.clear();
    m_password.clear();
}

void CMsnLoginClient::endSession()
{
    // The contacts' switchboard connections stop with them.
    for (auto& contact : m_contacts)
        m_retired.push_back(std::move(contact));
    m_contacts.clear();
    m_groups.clear();
    m_switchboardRequests.clear();
    m_addRequests.clear();
    m_friendlyName.clear();
    m_ticket.clear();
    m_trId = 1;
    m_signedIn = false;
    m_redirect = false;
    m_presence = 0;
    m_expectedContacts = 0;
    m_receivedContacts = 0;
    m_awaitingSince = -1;
}

// ---------------------------------------------------------------- contact list

std::string CMsnLoginClient::findGroupName(const std::string& id) const
{
    if (!id.empty())
        for (const MsnGroup& g : m_groups)
            if (g.id == id)
                return g.name;
    return kDefaultGroupName;
}

bool CMsnLoginClient::parseContact(const std::string& line)
{
    std::string_view account = Token(line, 1);
    if (m_contacts.size() >= static_cast<size_t>(kMaxContacts))
        return false;
    auto contact = std::make_shared<CMsnUser>();
    contact->number = static_cast<int>(m_contacts.size());
    contact->account = std::string(account);
    contact->friendlyName = std::string(Token(line, 2));
    contact->lists = toInt(Token(line, 3));
    contact->groupName = findGroupName(std::string(Token(line, 4)));
    m_contacts.push_back(std::move(contact));
    return true;
}

void CMsnLoginClient::handleLst(const std::string& line)
{
    bool stored = parseContact(line);
    ++m_receivedContacts;
    if (stored) {
        const CMsnUser& c = *m_contacts.back();
        if (c.lists == 3 || c.lists == 5 || c.lists == 11 || c.lists == 13) {
            CCodeConvert convert;
            raiseText(2, convert.Utf8ToAnsi(c.account) + "\r\n" + convert.Utf8ToAnsi(c.friendlyName) + "\r\n" +
                             convert.Utf8ToAnsi(c.status) + "\r\n" + convert.Utf8ToAnsi(c.groupName));
        }
    }
    raiseStatus(m_receivedContacts < m_expectedContacts ? 5 : 6);
}

std::shared_ptr<CMsnLoginClient::CMsnUser> CMsnLoginClient::findContact(const std::string& account) const
{
    for (const auto& c : m_contacts)
        if (EqualsNoCase(c->account, account))
            return c;
    return nullptr;
}

void CMsnLoginClient::handlePresence(const std::string& line)
{
    std::string_view command = std::string_view(line).substr(0, 3);
    CCodeConvert convert;
    if (command == "ILN") {
        raiseStatus(6);
        if (auto c = findContact(std::string(Token(line, 3)))) {
            c->status = std::string(Token(line, 2));
            c->friendlyName = std::string(Token(line, 4));
            raiseText(3, convert.Utf8ToAnsi(c->account) + "\r\n" + convert.Utf8ToAnsi(c->friendlyName) + "\r\n" +
                             convert.Utf8ToAnsi(c->status));
        }
    } else if (command == "NLN") {
        std::string account(Token(line, 2));
        if (auto c = findContact(account)) {
            c->status = std::string(Token(line, 1));
            c->friendlyName = std::string(Token(line, 3));
            raiseText(5, convert.Utf8ToAnsi(c->account) + "\r\n" + convert.Utf8ToAnsi(c->friendlyName) + "\r\n" +
                             convert.Utf8ToAnsi(c->status));
        } else if (m_contacts.empty()) {
            parseContact("LST " + account + " " + std::string(Token(line, 3)) + " 11 0");
        }
    } else {
        if (auto c = findContact(std::string(Token(line, 1)))) {
            c->status = "FLN";
            raiseText(4, convert.Utf8ToAnsi(c->account));
        }
    }
}

void CMsnLoginClient::handleAdd(const std::string& line)
{
    std::string_view list = Token(line, 2).substr(0, 2);
    std::string account(Token(line, 4));
    // The account goes back into command lines as one word: one holding a
    // blank or a control character is not answered.
    if (!IsPlainToken(account))
        return;
    if (list == "RL") {
        // Someone added this account. Whether they may see it is the
        // host's decision; until it answers the request stays pending.
        if (m_addRequests.size() >= static_cast<size_t>(kMaxContacts) && !m_addRequests.count(lower(account)))
            return;
        m_addRequests[lower(account)] = account;
        raiseText(7, account + "\r\n" + CCodeConvert().Utf8ToAnsi(Token(line, 5)));
    } else if (list == "AL") {
        sendNs(format("ADD %d FL %s %s 0\r\n", nextTrId(), account.c_str(), account.c_str()));
    }
}

void CMsnLoginClient::AnswerAddRequest(const std::string& account, bool allow)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_addRequests.find(lower(account));
        if (it == m_addRequests.end() || !m_ns || !m_signedIn)
            return;
        std::string stored = it->second;
        m_addRequests.erase(it);
        sendNs(format("ADD %d %s %s %s\r\n", nextTrId(), allow ? "AL" : "BL", stored.c_str(), stored.c_str()));
    }
    flush();
}

int CMsnLoginClient::DispMainPage()
{
    std::vector<ContactPageEntry> entries;
    for (const auto& c : m_contacts)
        entries.push_back(ContactPageEntry{c->number, c->account, c->friendlyName, c->status});
    WriteContactPage(m_settings.htmlFolder, m_account, m_friendlyName, entries, m_settings.linkHost);
    return 0;
}

// ---------------------------------------------------------------- switchboard

bool CMsnLoginClient::SendToContact(const std::string& account, const std::string& text)
{
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        if (auto c = findContact(account)) {
            std::string utf8 = text;
            CCodeConvert().AnsiToUtf8(utf8);
            userInputMsg(*c, utf8);
            found = true;
        }
    }
    flush();
    return found;
}

int CMsnLoginClient::userInputMsg(CMsnUser& contact, const std::string& text)
{
    if (contact.free || !contact.joined) {
        // Texts wait in order for the session; none is replaced by a later one.
        if (contact.pending.size() < kMaxQueuedTexts)
            contact.pending.push_back(text);
        if (contact.free && !contact.requesting)
            requestSwitchboard(contact);
        return contact.free ? -1 : 0;
    }
    if (!sendSbMessage(contact, text)) {
        contact.free = true;
        contact.joined = false;
        if (contact.pending.size() < kMaxQueuedTexts)
            contact.pending.push_back(text);
        if (!contact.requesting)
            requestSwitchboard(contact);
        return -1;
    }
    return 0;
}

bool CMsnLoginClient::sendSbMessage(CMsnUser& contact, const std::string& text)
{
    if (!contact.sb)
        return false;
    std::string header = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nUser-Agent: " +
                         m_settings.userAgent +
                         "\r\nX-MMS-IM-Format: FN=MS%2520Sans%2520Serif; EF=; CO=0; PF=0\r\n\r\n";
    std::string command = format("MSG %d A %zu\r\n", ++contact.sbTrId, header.size() + text.size());
    return contact.sb->tcp.Send(command + header + text);
}

void CMsnLoginClient::flushQueued(CMsnUser& contact)
{
    contact.joined = true;
    contact.openingSince = -1;
    while (!contact.pending.empty()) {
        if (!sendSbMessage(contact, contact.pending.front())) {
            contact.free = true;
            contact.joined = false;
            if (!contact.requesting)
                requestSwitchboard(contact);
            return;
        }
        // A text that went out is dropped, so it is never sent twice.
        contact.pending.pop_front();
    }
}

int CMsnLoginClient::requestSwitchboard(CMsnUser& contact)
{
    if (!m_ns)
        return -1;
    if (!m_signedIn)
        return -2;
    int id = nextTrId();
    m_switchboardRequests[id] = m_contacts[static_cast<size_t>(contact.number)];
    contact.requesting = true;
    contact.requestedAt = m_clock.nowMs();
    sendNs(format("XFR %d SB\r\n", id));
    return 0;
}

void CMsnLoginClient::handleXfrSb(const std::string& line, Followup& followup)
{
    // The reply is matched to its request by transaction id, so two
    // requests in flight each reach their own contact.
    auto it = m_switchboardRequests.find(toInt(Token(line, 1)));
    if (it == m_switchboardRequests.end())
        return;
    std::shared_ptr<CMsnUser> contact = std::move(it->second);
    m_switchboardRequests.erase(it);
    contact->requesting = false;
    prepareSbInit(contact, Token(line, 3), Token(line, 5), "XFR", followup);
}

void CMsnLoginClient::handleRng(const std::string& line, Followup& followup)
{
    std::shared_ptr<CMsnUser> contact = findContact(std::string(Token(line, 5)));
    if (!contact)
        return; // invitations from strangers are ignored
    prepareSbInit(contact, Token(line, 2), Token(line, 4), Token(line, 1), followup);
}

bool CMsnLoginClient::prepareSbInit(const std::shared_ptr<CMsnUser>& contact, std::string_view address,
                                    std::string_view cookie, std::string_view sessionId, Followup& followup)
{
    if (!contact->free)
        return false;
    std::string host;
    uint16_t port = 0;
    SplitAddress(address, host, port);
    // The cookie and the session id go back into a command line as single
    // words; an address without a port, or such a value holding a blank or a
    // control character, opens no session.
    if (host.empty() || port == 0 || !IsPlainToken(cookie) || !IsPlainToken(sessionId))
        return false;
    contact->free = false;
    contact->joined = false;
    contact->openingSince = m_clock.nowMs();
    contact->sbHost = host;
    contact->sbPort = port;
    contact->cookie = std::string(cookie);
    contact->sessionId = std::string(sessionId);
    if (contact->sb)
        m_retired.push_back(std::move(contact->sb));
    contact->sb = std::make_shared<SbConnection>();
    followup.kind = Followup::ConnectSwitchboard;
    followup.contact = contact;
    followup.connection = contact->sb;
    followup.host = host;
    followup.port = port;
    return true;
}

void CMsnLoginClient::connectSwitchboard(Followup& followup)
{
    flush(); // a replaced session's connection stops first
    std::weak_ptr<CMsnLoginClient> weakSelf = weak_from_this();
    std::weak_ptr<CMsnUser> weakContact = followup.contact;
    std::weak_ptr<SbConnection> weakConnection = followup.connection;
    bool connected = followup.connection->tcp.Connect(
        followup.host, followup.port, [weakSelf, weakContact, weakConnection](const char* data, int length) {
            auto self = weakSelf.lock();
            auto contact = weakContact.lock();
            auto conn = weakConnection.lock();
            if (self && contact && conn)
                self->onSbData(contact, conn, data, length);
        });
    {
        std::lock_guard lock(m_mutex);
        CMsnUser& contact = *followup.contact;
        if (contact.sb != followup.connection)
            return;
        if (!connected) {
            // Free again, so the next text asks for a new switchboard.
            m_retired.push_back(std::move(contact.sb));
            contact.free = true;
            return;
        }
        int id = ++contact.sbTrId;
        if (!EqualsNoCase(contact.sessionId, "XFR"))
            contact.sb->tcp.Send(format("ANS %d %s %s %s\r\n", id, m_account.c_str(), contact.cookie.c_str(),
                                        contact.sessionId.c_str()));
        else
            contact.sb->tcp.Send(format("USR %d %s %s\r\n", id, m_account.c_str(), contact.cookie.c_str()));
    }
    flush();
}

void CMsnLoginClient::onSbData(const std::shared_ptr<CMsnUser>& contact, const std::shared_ptr<SbConnection>& connection,
                               const char* data, int length)
{
    if (length < 0 || !data) {
        std::lock_guard lock(m_mutex);
        if (contact->sb == connection) {
            m_retired.push_back(std::move(contact->sb));
            contact->free = true;
            contact->joined = false;
        }
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (contact->sb != connection)
            return;
        connection->reader.feed(std::string_view(data, static_cast<size_t>(length)));
    }
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (contact->sb != connection)
                break;
            MsnItem item;
            MsnReader::Status status = connection->reader.next(item);
            if (status == MsnReader::Status::NeedMore)
                break;
            if (status == MsnReader::Status::Error) {
                connection->tcp.Close();
                break;
            }
            doRecvedStr(*contact, item);
        }
        flush();
    }
}

void CMsnLoginClient::doRecvedStr(CMsnUser& contact, const MsnItem& item)
{
    std::string_view command = std::string_view(item.line).substr(0, 3);
    if (command == "IRO") {
        // Invited session: the inviter is there, waiting texts may go.
        flushQueued(contact);
    } else if (command == "USR") {
        contact.sb->tcp.Send(format("CAL %d %s\r\n", ++contact.sbTrId, contact.account.c_str()));
    } else if (command == "JOI") {
        flushQueued(contact);
    } else if (command == "MSG") {
        // A message without payload bytes carries nothing to report.
        if (!item.payload.empty())
            doMsg(contact, item.payload);
    } else if (command == "BYE") {
        contact.sb->tcp.Close();
        contact.free = true;
        contact.joined = false;
    }
    // ANS, ACK, NAK and others: nothing.
}

void CMsnLoginClient::doMsg(CMsnUser& contact, const std::string& payload)
{
    size_t blank = payload.find("\r\n\r\n");
    std::string_view header = std::string_view(payload).substr(0, blank);
    std::string text;
    // A typing notice is known by its content type, not by the word
    // "Typing" anywhere in the payload: a chat that mentions the word would
    // otherwise reach the host as a typing notice and its text be lost.
    if (contentType(header) == "text/x-msmsgscontrol")
        text = "Typing...";
    else if (blank != std::string::npos)
        text = cutUtf8(std::string_view(payload).substr(blank + 4), kMaxMessageBytes);
    raiseText(6, CCodeConvert().Utf8ToAnsi(contact.account + "\r\n" + text));
}

} // namespace quasel
