#include "imapFile/CImapSession.h"

#include "imapFile/ImapLog.h"
#include "imapFile/ImapNotice.h"

#include <algorithm>

namespace vortel {
namespace {

struct CommandRow {
    const char* word;
};

// The words sent for each row of CommandIndex.
constexpr CommandRow kCommands[] = {{"noop"}, {"login"}, {"select"}, {"fetch"}, {"logout"}, {"search"}};

constexpr const char* kTagPrefix = "COMMAND";

// A flood of untagged responses without a completion is dropped rather than
// kept without bound.
constexpr size_t kMaxCollected = 1u << 20;

constexpr size_t kMaxLoginArgument = 259;

} // namespace

CImapSession::CImapSession(platform::Clock& clock, Timing timing)
    : m_clock(clock), m_timing(timing), m_parser(timing.maxResponse)
{
}

CImapSession::~CImapSession()
{
    Disconnect();
}

int CImapSession::State() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state;
}

void CImapSession::SetState(int state)
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state = state;
    }
    m_stateCv.notify_all();
}

bool CImapSession::WaitForState(int state, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_stateMutex);
    return m_stateCv.wait_for(lock, timeout, [&] { return m_state == state; });
}

bool CImapSession::Connect(const std::string& address, uint16_t port, std::chrono::milliseconds wait)
{
    // From a callback the old receive thread would have to wait for itself.
    if (InCallback())
        return false;
    // Connecting again ends the earlier connection and its threads first,
    // rather than leaving them running beside the new one.
    Disconnect();
    ResetConnectionState();
    // The timer runs before the receive thread can start, so that a
    // connection that ends at once still finds a timer to stop.
    m_connectedAt.store(m_clock.nowMs());
    StartTimer();
    bool started = m_tcp.Connect(
        address, port, wait, [this](const char* chunk, size_t length) { OnReceive(chunk, length); },
        [this] { OnConnectionClosed(); });
    // A connection that could not start (no dotted address, refused,
    // unreachable) has no greeting to wait for: false at once, with the same
    // log lines, rather than after the full wait.
    if (!started)
        StopTimer();
    if (started && WaitForState(CONNECTED_STATE, wait)) {
        VORTEL_LOG(VORTEL_SESSION_FILE, 3, 0, "Connect.true");
        return true;
    }
    VORTEL_LOG(VORTEL_SESSION_FILE, 1, 1, "Connect.false[timeout]");
    return false;
}

bool CImapSession::Disconnect()
{
    if (m_tcp.OnReceiveThread())
        return false;
    {
        std::lock_guard lock(m_stateMutex);
        m_closing = true;
    }
    m_stateCv.notify_all();
    bool hadConnection = m_tcp.Close();
    StopTimer();
    ResetConnectionState();
    {
        std::lock_guard lock(m_stateMutex);
        m_closing = false;
        m_state = NON_STATE;
    }
    m_stateCv.notify_all();
    return hadConnection;
}

void CImapSession::ResetConnectionState()
{
    {
        std::lock_guard lock(m_sendMutex);
        m_pending.clear();
    }
    m_parser.Reset();
    m_collected.clear();
    m_exists = 0;
    m_recent = 0;
    m_uidNext = 0;
    m_baseline = 0;
    m_baselineSet = false;
    m_baselineShown.store(0);
    m_uidList.clear();
    m_envelopeIndex = 0;
    m_unseen = 0;
}

// The user name and password go out as IMAP quoted strings: sent bare, a
// name with a blank would be split into two arguments, and a password with
// a quote or a line end could add a command of its own.
bool CImapSession::QuoteImapString(std::string_view text, std::string& out)
{
    out.clear();
    out.push_back('"');
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return true;
}

bool CImapSession::LogIn(std::string_view user, std::string_view password, std::chrono::milliseconds wait)
{
    if (State() == NON_STATE) {
        VORTEL_LOG(VORTEL_SESSION_FILE, 1, 1, "SessionState is NON_STATE");
        return false;
    }
    std::string quotedUser;
    std::string quotedPassword;
    if (user.size() > kMaxLoginArgument || password.size() > kMaxLoginArgument ||
        !QuoteImapString(user, quotedUser) || !QuoteImapString(password, quotedPassword)) {
        VORTEL_LOG(VORTEL_SESSION_FILE, 1, 1, "Login.false");
        return false;
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_loginOutcome = 0;
    }
    bool accepted = false;
    if (SendCommand(CMD_LOGIN, quotedUser + " " + quotedPassword, {CMD_LOGIN})) {
        std::unique_lock lock(m_stateMutex);
        m_stateCv.wait_for(lock, wait, [&] { return m_loginOutcome != 0 || m_state == NON_STATE; });
        accepted = m_loginOutcome > 0;
    }
    if (accepted) {
        VORTEL_LOG(VORTEL_SESSION_FILE, 1, 0, "Login.true");
        return true;
    }
    VORTEL_LOG(VORTEL_SESSION_FILE, 1, 1, "Login.false");
    return false;
}

bool CImapSession::LogOut()
{
    int state = State();
    if (state == NON_STATE || state == CONNECTED_STATE)
        return false;
    return SendCommand(CMD_LOGOUT, {}, {CMD_LOGOUT});
}

void CImapSession::SetMailCallBack(void* userData, void* function)
{
    std::lock_guard lock(m_callbackMutex);
    m_mailUser = m_revUser = userData;
    m_mailFunction = m_revFunction = function;
}

void CImapSession::SetRevCallBack(void* userData, void* function)
{
    std::lock_guard lock(m_callbackMutex);
    m_revUser = userData;
    m_revFunction = function;
}

// A command is an index and its arguments, never an empty text, so the
// "Command.IsEmpty" case of a command given as text has no place here.
bool CImapSession::SendCommand(CommandIndex index, std::string_view arguments, Pending pending)
{
    if (index < 0 || index >= CMD_UNKNOWN)
        return false;
    std::lock_guard lock(m_sendMutex);
    const uint32_t tag = ++m_tag;
    std::string line = kTagPrefix + std::to_string(tag) + " " + kCommands[index].word;
    if (!arguments.empty()) {
        line += ' ';
        line += arguments;
    }
    line += "\r\n";
    pending.index = index;
    pending.sentAt = m_clock.nowMs();
    m_pending[tag] = pending;
    if (!m_tcp.Send(line)) {
        m_pending.erase(tag);
        return false;
    }
    return true;
}

void CImapSession::OnReceive(const char* chunk, size_t length)
{
    if (!chunk || length == 0)
        return;
    m_parser.Feed(std::string_view(chunk, length));
    std::string raw;
    for (;;) {
        auto status = m_parser.Next(raw);
        if (status == ImapReplyParser::Status::NeedMore)
            break;
        if (status == ImapReplyParser::Status::Error) {
            // A response past the size cap cannot be followed any more.
            VORTEL_LOG(VORTEL_TCP_FILE, 1, 1, "sock.error");
            m_tcp.Abort();
            break;
        }
        ImapResponse response;
        if (ParseImapResponse(raw, response))
            HandleResponse(response);
    }
}

void CImapSession::HandleResponse(ImapResponse& response)
{
    if (State() == NON_STATE) {
        // The greeting: an untagged OK (or PREAUTH) lets the host log in.
        if (response.kind == ImapResponse::Kind::Untagged &&
            (response.status == "OK" || response.status == "PREAUTH")) {
            m_collected.clear();
            SetState(CONNECTED_STATE);
        } else if (response.status == "BYE") {
            m_tcp.Abort();
        }
        return;
    }
    if (response.kind == ImapResponse::Kind::Continuation)
        return;
    if (response.kind == ImapResponse::Kind::Untagged) {
        // The message count is followed across all responses: servers report
        // EXISTS whenever it changes, not only in reply to a NOOP.
        if (response.number && response.keyword == "EXISTS")
            m_exists = *response.number;
        else if (response.number && response.keyword == "EXPUNGE" && m_exists > 0)
            --m_exists;
        for (size_t i = 0; i + 1 < response.code.size(); ++i) {
            if (response.code[i] == "UIDNEXT") {
                if (auto next = ParseImapNumber(response.code[i + 1]))
                    m_uidNext = *next;
            }
        }
        if (response.number && response.keyword == "RECENT")
            m_recent = *response.number;
        // Data for the commands in flight. A server may send the data of a
        // later command before the status line of an earlier one, so each
        // completed command takes the kind of data it asked for.
        if (response.keyword == "FETCH" || response.keyword == "SEARCH") {
            if (m_collected.size() >= kMaxCollected)
                m_collected.clear();
            m_collected.push_back(std::move(response));
        }
        return;
    }
    // A tagged status line completes the command that carried its tag. The
    // tag decides, not the wording after the status: servers phrase their
    // OK lines as they like ("LOGIN completed", "Logged in", "done"), and a
    // checker that waited for one phrase would never leave the connected
    // state with the others.
    Pending pending;
    bool known = false;
    std::string_view tag = response.tag;
    if (tag.substr(0, std::char_traits<char>::length(kTagPrefix)) == kTagPrefix) {
        if (auto number = ParseImapNumber(tag.substr(std::char_traits<char>::length(kTagPrefix)))) {
            std::lock_guard lock(m_sendMutex);
            auto it = m_pending.find(*number);
            if (it != m_pending.end()) {
                pending = it->second;
                known = true;
                m_pending.erase(it);
            }
        }
    }
    if (known)
        OnResult(pending, MakeResult(pending, response));
    bool idle;
    {
        std::lock_guard lock(m_sendMutex);
        idle = m_pending.empty();
    }
    // With no command in flight, what is left over (flag changes the server
    // reported on its own) belongs to nobody.
    if (idle)
        m_collected.clear();
}

std::vector<ImapResponse> CImapSession::TakeCollected(bool (*wanted)(const ImapResponse&))
{
    std::vector<ImapResponse> taken;
    std::vector<ImapResponse> kept;
    for (auto& response : m_collected)
        (wanted(response) ? taken : kept).push_back(std::move(response));
    m_collected = std::move(kept);
    return taken;
}

ImapResult CImapSession::MakeResult(const Pending& pending, const ImapResponse& tagged) const
{
    ImapResult result;
    result.index = pending.index;
    result.ok = tagged.status == "OK";
    result.fetchKind = pending.fetchKind;
    result.exists = static_cast<int>(std::min<uint32_t>(m_exists, INT32_MAX));
    result.recent = static_cast<int>(std::min<uint32_t>(m_recent, INT32_MAX));
    return result;
}

void CImapSession::OnResult(const Pending& pending, const ImapResult& result)
{
    switch (result.index) {
    case CMD_LOGIN:
        {
            std::lock_guard lock(m_stateMutex);
            m_loginOutcome = result.ok ? 1 : -1;
            if (result.ok)
                m_state = LOGIN_STATE;
        }
        m_stateCv.notify_all();
        if (result.ok)
            SendCommand(CMD_SELECT, "inbox", {CMD_SELECT});   // "select inbox"
        break;
    case CMD_SELECT:
        if (!result.ok)
            break;
        SetState(SELECTED_STATE);
        m_pollCount.store(0);
        StartPolling();
        if (result.exists > 0) {
            SendCommand(CMD_FETCH, std::to_string(result.exists) + " uid", {CMD_FETCH, FETCH_UID});
        } else {
            // An empty inbox: every message that arrives from now on is new.
            m_baseline = m_uidNext > 0 ? m_uidNext - 1 : 0;
            m_baselineSet = true;
            m_baselineShown.store(m_baseline);
        }
        SendCommand(CMD_SEARCH, "unseen", {CMD_SEARCH, FETCH_NONE, Purpose::CountAfterSelect});
        break;
    case CMD_NOOP:
        if (!result.ok)
            break;
        if (!m_baselineSet && result.exists > 0)
            SendCommand(CMD_FETCH, std::to_string(result.exists) + " uid", {CMD_FETCH, FETCH_UID});
        if (pending.purpose == Purpose::FullCheck) {
            if (result.exists > 0)
                // "fetch 1:%d uid", the full check.
                SendCommand(CMD_FETCH, "1:" + std::to_string(result.exists) + " uid", {CMD_FETCH, FETCH_UID});
            SendCommand(CMD_SEARCH, "unseen", {CMD_SEARCH, FETCH_NONE, Purpose::CountAfterPoll});
        }
        break;
    case CMD_FETCH:
        OnFetch(pending, result);
        m_baselineShown.store(m_baseline);
        break;
    case CMD_LOGOUT:
        if (!result.ok)
            break;
        StopPolling();
        SetState(CONNECTED_STATE);
        break;
    case CMD_SEARCH: {
        // The unread number is the count of message numbers the search found.
        // The SELECT reply's [UNSEEN n] code names the first unseen message's
        // sequence number, not how many there are, so it cannot be the count
        // the host shows.
        int unseen = 0;
        for (const auto& found : TakeCollected([](const ImapResponse& r) { return r.keyword == "SEARCH"; }))
            unseen += static_cast<int>(std::min<size_t>(found.data.size(), INT32_MAX - unseen));
        if (!result.ok)
            break;
        m_unseen = unseen;
        if (pending.purpose == Purpose::CountAfterSelect) {
            DeliverCount(unseen);
            if (m_lastReported == -1)
                m_lastReported = unseen;
        } else if (pending.purpose == Purpose::CountAfterPoll && unseen != m_lastReported) {
            // The host's count follows the server's both ways: mail that
            // arrived raises it as mail read elsewhere lowers it.
            DeliverCount(unseen);
            m_lastReported = unseen;
        }
        break;
    }
    default:
        break;
    }
}

void CImapSession::OnFetch(const Pending& pending, const ImapResult& result)
{
    if (result.fetchKind == FETCH_ENVELOPE) {
        auto envelopes = TakeCollected([](const ImapResponse& r) { return FindFetchItem(r, "ENVELOPE") != nullptr; });
        // One message that cannot be read does not stop the others.
        if (result.ok)
            HandleEnvelope(envelopes, pending.uid);
        Pace();
        FetchNextEnvelope();
        return;
    }
    if (result.fetchKind == FETCH_FLAGS) {
        auto flags = TakeCollected([](const ImapResponse& r) { return FindFetchItem(r, "FLAGS") != nullptr; });
        if (!result.ok)
            return;
        CollectUnseen(flags, m_uidList);
        if (!m_uidList.empty()) {
            m_envelopeIndex = 0;
            Pace();
            FetchNextEnvelope();
        }
        return;
    }
    auto uids = TakeCollected([](const ImapResponse& r) {
        return FindFetchItem(r, "UID") && !FindFetchItem(r, "FLAGS") && !FindFetchItem(r, "ENVELOPE");
    });
    if (!result.ok)
        return;
    std::vector<UidEntry> list;
    CollectUids(uids, list);
    if (!m_baselineSet) {
        // The highest UID there is now; nothing up to it is new.
        for (const auto& entry : list) {
            m_baseline = std::max(m_baseline, entry.uid);
            m_baselineSet = true;
        }
        return;
    }
    m_uidList = std::move(list);
    if (DetectNewMail(m_uidList, m_baseline)) {
        Pace();
        SendCommand(CMD_FETCH, SequenceSet(m_uidList) + " (flags uid)", {CMD_FETCH, FETCH_FLAGS});
    }
}

void CImapSession::OnConnectionClosed()
{
    // The server has gone (or was cut off for not answering): nothing more
    // can be sent, so polling ends and the session is back in NON_STATE
    // until the host connects again.
    StopTimer();
    bool loggingOut = false;
    {
        std::lock_guard lock(m_sendMutex);
        for (const auto& entry : m_pending)
            loggingOut = loggingOut || entry.second.index == CMD_LOGOUT;
    }
    int was;
    {
        std::lock_guard lock(m_stateMutex);
        was = m_state;
        m_state = NON_STATE;
    }
    m_stateCv.notify_all();
    // A host that sees no more notices must learn that none will come; after
    // its own LOGOUT the end is expected.
    if (!loggingOut && (was == LOGIN_STATE || was == SELECTED_STATE))
        DeliverLost();
}

bool CImapSession::Overdue(int64_t now)
{
    const int64_t limit = m_timing.commandTimeout.count();
    if (State() == NON_STATE)
        return now - m_connectedAt.load() >= limit; // no greeting yet
    std::lock_guard lock(m_sendMutex);
    for (const auto& entry : m_pending) {
        if (now - entry.second.sentAt >= limit)
            return true;
    }
    return false;
}

void CImapSession::CollectUids(const std::vector<ImapResponse>& responses, std::vector<UidEntry>& list)
{
    list.clear();
    for (const auto& response : responses) {
        if (!response.number || response.keyword != "FETCH")
            continue;
        const ImapValue* uid = FindFetchItem(response, "UID");
        if (!uid || uid->kind != ImapValue::Kind::Atom)
            continue;
        if (auto value = ParseImapNumber(uid->text))
            list.push_back({*response.number, *value});
    }
}

void CImapSession::CollectUnseen(const std::vector<ImapResponse>& responses, std::vector<UidEntry>& list)
{
    // Only the messages the flags were asked for; other FETCH responses in
    // between (flag changes the server reports on its own) do not count.
    std::vector<UidEntry> asked = list;
    list.clear();
    for (const auto& response : responses) {
        if (!response.number || response.keyword != "FETCH")
            continue;
        const ImapValue* uid = FindFetchItem(response, "UID");
        const ImapValue* flags = FindFetchItem(response, "FLAGS");
        if (!uid || !flags || !flags->isList())
            continue;
        auto value = ParseImapNumber(uid->text);
        if (!value)
            continue;
        bool seen = std::any_of(flags->items.begin(), flags->items.end(), [](const ImapValue& flag) {
            return flag.text.size() == 5 && (flag.text == "\\Seen" || flag.text == "\\SEEN" || flag.text == "\\seen");
        });
        bool wasAsked = std::any_of(asked.begin(), asked.end(), [&](const UidEntry& e) { return e.uid == *value; });
        if (!seen && wasAsked)
            list.push_back({*response.number, *value});
    }
}

bool CImapSession::DetectNewMail(std::vector<UidEntry>& list, uint32_t& baseline)
{
    bool found = false;
    uint32_t largest = 0;
    for (const auto& entry : list) {
        if (entry.uid >= baseline && entry.uid >= largest) {
            largest = entry.uid;
            found = true;
        }
    }
    if (!found)
        return false;
    if (static_cast<uint64_t>(largest) > static_cast<uint64_t>(baseline) + 1000) {
        baseline = largest;
        list.clear();
        return false;
    }
    std::erase_if(list, [&](const UidEntry& entry) { return entry.uid <= baseline; });
    if (largest <= baseline)
        return false;
    baseline = largest;
    return true;
}

std::string CImapSession::SequenceSet(const std::vector<UidEntry>& list)
{
    std::string set;
    for (const auto& entry : list) {
        if (!set.empty())
            set += ',';
        set += std::to_string(entry.sequence);
    }
    return set;
}

bool CImapSession::FetchNextEnvelope()
{
    if (m_uidList.empty())
        return false;
    if (m_envelopeIndex < m_uidList.size()) {
        const UidEntry entry = m_uidList[m_envelopeIndex++];
        return SendCommand(CMD_FETCH, std::to_string(entry.sequence) + " (uid envelope)",
                           {CMD_FETCH, FETCH_ENVELOPE, Purpose::None, entry.uid});
    }
    m_envelopeIndex = 0;
    return false;
}

void CImapSession::HandleEnvelope(const std::vector<ImapResponse>& responses, uint32_t uid)
{
    for (const auto& response : responses) {
        if (!response.number || response.keyword != "FETCH")
            continue;
        // Sequence numbers move when messages are expunged; the UID tells
        // whether the envelope is still the one asked for.
        const ImapValue* item = FindFetchItem(response, "UID");
        if (item) {
            auto value = ParseImapNumber(item->text);
            if (!value || *value != uid)
                continue;
        }
        ImapMailInfo info;
        if (ParseEnvelope(response, info)) {
            DeliverMail(BuildMailNotice(info, m_unseen));
            return;
        }
    }
}

void CImapSession::DeliverCount(int count)
{
    DeliverToCountSlot(BuildCountNotice(count));
}

void CImapSession::DeliverLost()
{
    DeliverToCountSlot(BuildLostNotice());
}

void CImapSession::DeliverToCountSlot(const std::string& notice)
{
    void* user;
    void* function;
    {
        std::lock_guard lock(m_callbackMutex);
        user = m_revUser;
        function = m_revFunction;
    }
    if (!user || !function)
        return;
    reinterpret_cast<ImapRevCallback>(function)(user, notice.c_str(), static_cast<int>(notice.size()));
}

void CImapSession::DeliverMail(const std::string& notice)
{
    void* user;
    void* function;
    {
        std::lock_guard lock(m_callbackMutex);
        user = m_mailUser;
        function = m_mailFunction;
    }
    if (!user || !function)
        return;
    reinterpret_cast<ImapMailCallback>(function)(user, notice.c_str());
}

void CImapSession::Pace()
{
    std::unique_lock lock(m_stateMutex);
    m_stateCv.wait_for(lock, m_timing.pace, [&] { return m_closing; });
}

void CImapSession::StartPolling()
{
    // The clock is read here, on the receive thread: the first poll interval
    // counts from the SELECT, however late the timer thread next looks.
    std::lock_guard lock(m_timerMutex);
    m_polling = true;
    m_pollLast = m_clock.nowMs();
}

void CImapSession::StopPolling()
{
    std::lock_guard lock(m_timerMutex);
    m_polling = false;
}

void CImapSession::StartTimer()
{
    StopTimer();
    std::lock_guard lock(m_timerMutex);
    m_timerStop = false;
    m_polling = false;
    m_timerThread = std::thread([this] { TimerLoop(); });
}

void CImapSession::StopTimer()
{
    std::thread thread;
    {
        std::lock_guard lock(m_timerMutex);
        m_timerStop = true;
        m_polling = false;
        thread = std::move(m_timerThread);
    }
    m_timerCv.notify_all();
    if (thread.joinable())
        thread.join();
}

void CImapSession::TimerLoop()
{
    bool aborted = false;
    std::unique_lock lock(m_timerMutex);
    for (;;) {
        if (m_timerCv.wait_for(lock, m_timing.tick, [&] { return m_timerStop; }))
            return;
        const int64_t now = m_clock.nowMs();
        const bool poll = m_polling && now - m_pollLast >= m_timing.pollInterval.count();
        if (poll)
            m_pollLast = now;
        lock.unlock();
        if (Overdue(now)) {
            // The receive thread sees the end and reports it as a lost connection.
            if (!aborted)
                VORTEL_LOG(VORTEL_SESSION_FILE, 1, 1, "Command.timeout");
            aborted = true;
            m_tcp.Abort();
        } else if (poll) {
            if (m_pollCount.load() >= m_pollsPerFullCheck.load())
                m_pollCount.store(0);
            const bool full = m_pollCount.fetch_add(1) + 1 >= m_pollsPerFullCheck.load();
            SendCommand(CMD_NOOP, {}, {CMD_NOOP, FETCH_NONE, full ? Purpose::FullCheck : Purpose::None});
        }
        lock.lock();
    }
}

} // namespace vortel
