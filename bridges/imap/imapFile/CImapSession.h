// One watched IMAP inbox: connects and logs in for the host, selects the
// inbox, polls with NOOP, spots new unseen messages by their UIDs and hands
// the host an unread-count notice and one notice per new message.
// The public operations are for the host's thread; OnReceive and every
// callback run on the connection's receive thread; the timer thread sends
// NOOP and ends a connection whose server leaves a command unanswered.
// A connection that ends while logged in, other than through LOGOUT or the
// host's own Disconnect, is reported to the count slot as a lost-connection
// notice.
#pragma once

#include "imapFile/CImapTcp.h"
#include "imapFile/ImapReply.h"

#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vortel {

enum SessionState { NON_STATE = 0, CONNECTED_STATE = 1, LOGIN_STATE = 3, SELECTED_STATE = 4 };

// The host's callbacks; both get the user data first. The notice is
// NUL-terminated and valid only during the call.
using ImapRevCallback = void (*)(void* userData, const char* notice, int length);
using ImapMailCallback = void (*)(void* userData, const char* notice);

// Rows of the command table.
enum CommandIndex { CMD_NOOP = 0, CMD_LOGIN, CMD_SELECT, CMD_FETCH, CMD_LOGOUT, CMD_SEARCH, CMD_UNKNOWN };
enum FetchKind { FETCH_NONE = -1, FETCH_UID = 0, FETCH_FLAGS = 1, FETCH_ENVELOPE = 2 };

// What one completed command amounted to.
struct ImapResult {
    int index = CMD_UNKNOWN;
    bool ok = false;
    int exists = 0;
    int recent = 0;
    int unseen = 0;
    int fetchKind = FETCH_NONE;
};

// One message of the inbox: its sequence number and its UID.
struct UidEntry {
    uint32_t sequence = 0;
    uint32_t uid = 0;
    bool operator==(const UidEntry&) const = default;
};

// The session's timings, and the size cap of one server response.
struct ImapTiming {
    std::chrono::milliseconds pollInterval{30100}; // between two NOOPs
    std::chrono::milliseconds tick{100};           // how often the timer thread looks at the clock
    std::chrono::milliseconds pace{40};            // between a FETCH reply and the next FETCH
    // How long the greeting and each command's tagged reply may take; a
    // server that takes longer is treated as gone and the connection ends.
    std::chrono::milliseconds commandTimeout{60000};
    size_t maxResponse = ImapReplyParser::kDefaultMaxResponse;
};

// Why a command was sent, beyond its row of the table.
// A NOOP is sent as a FullCheck poll or a plain one, decided when it goes
// out: its reply may be read after the next poll has already counted.
enum class ImapPurpose { None, CountAfterSelect, CountAfterPoll, FullCheck };
struct ImapPending {
    CommandIndex index = CMD_UNKNOWN;
    FetchKind fetchKind = FETCH_NONE;
    ImapPurpose purpose = ImapPurpose::None;
    uint32_t uid = 0; // the message an envelope fetch is for
    int64_t sentAt = 0; // clock time the command went out
};

class CImapSession {
public:
    using Timing = ImapTiming;

    CImapSession() : CImapSession(platform::Clock::system(), Timing()) {}
    CImapSession(platform::Clock& clock, Timing timing);
    ~CImapSession();
    CImapSession(const CImapSession&) = delete;
    CImapSession& operator=(const CImapSession&) = delete;

    // Connects to a dotted IPv4 address and waits up to `wait` for the
    // server's greeting. A greeting later than that still counts until the
    // command time-out ends the connection. Not from a callback.
    bool Connect(const std::string& address, uint16_t port,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(2010));
    // Ends the connection, the receive and the poll thread; the session is
    // back in NON_STATE. False when there was no connection, or when called
    // from a callback (the receive thread cannot wait for itself).
    bool Disconnect();
    // Sends LOGIN with both arguments as quoted strings and waits up to
    // `wait` for the reply. Refused (false, nothing sent) in NON_STATE and
    // for arguments holding CR, LF or NUL or longer than 259 bytes.
    bool LogIn(std::string_view user, std::string_view password,
               std::chrono::milliseconds wait = std::chrono::milliseconds(2010));
    // Sends LOGOUT without waiting; false unless logged in.
    bool LogOut();

    // Both slots, or only the count slot. A slot is used only when both of
    // its values are non-null.
    void SetMailCallBack(void* userData, void* function);
    void SetRevCallBack(void* userData, void* function);
    // Every n-th NOOP also runs a full check (n <= 1: every NOOP).
    void SetPollsPerFullCheck(int polls) { m_pollsPerFullCheck.store(polls); }
    int PollsPerFullCheck() const { return m_pollsPerFullCheck.load(); }

    int State() const;
    // The highest UID seen so far (0 before the first check); for diagnostics.
    uint32_t Baseline() const { return m_baselineShown.load(); }
    // True on the receive thread, where the callbacks run.
    bool InCallback() const { return m_tcp.OnReceiveThread(); }
    // Waits until the state is `state` (tests and the blocking exports).
    bool WaitForState(int state, std::chrono::milliseconds timeout) const;

    // Receive thread: the bytes the server sent.
    void OnReceive(const char* chunk, size_t length);

    // Decisions kept apart so that they can be checked alone.
    // New mail is any UID above the baseline; the list keeps only those
    // entries and the baseline moves to the largest. A jump of more than
    // 1000 UIDs (a rebuilt mailbox) is not reported: the baseline is taken
    // again there, so that later mail is reported.
    static bool DetectNewMail(std::vector<UidEntry>& list, uint32_t& baseline);
    // "3,4,5" for the sequence numbers of the list.
    static std::string SequenceSet(const std::vector<UidEntry>& list);
    // An IMAP quoted string; false for CR, LF or NUL, which no quoting can carry.
    static bool QuoteImapString(std::string_view text, std::string& out);

private:
    using Purpose = ImapPurpose;
    using Pending = ImapPending;

    // Commands are chosen by their row, not parsed out of a command text, so
    // there is no empty or unknown command text to refuse; SEARCH is the one
    // row beyond the five the checker began with (the unread count).
    bool SendCommand(CommandIndex index, std::string_view arguments, Pending pending = {});
    void SetState(int state);
    void HandleResponse(ImapResponse& response);
    ImapResult MakeResult(const Pending& pending, const ImapResponse& tagged) const;
    void OnResult(const Pending& pending, const ImapResult& result);
    void OnFetch(const Pending& pending, const ImapResult& result);
    void OnConnectionClosed();
    void ResetConnectionState();
    // True when the greeting or the oldest command in flight is overdue.
    bool Overdue(int64_t now);
    void DeliverLost();
    // Takes the collected responses that `wanted` picks out of the collection.
    std::vector<ImapResponse> TakeCollected(bool (*wanted)(const ImapResponse&));
    static void CollectUids(const std::vector<ImapResponse>& responses, std::vector<UidEntry>& list);
    // Keeps of `list` the messages the responses show without the Seen flag.
    static void CollectUnseen(const std::vector<ImapResponse>& responses, std::vector<UidEntry>& list);
    bool FetchNextEnvelope();
    void HandleEnvelope(const std::vector<ImapResponse>& responses, uint32_t uid);
    void DeliverCount(int count);
    void DeliverToCountSlot(const std::string& notice);
    void DeliverMail(const std::string& notice);
    void Pace();
    void StartPolling();
    void StopPolling();
    void StartTimer();
    void StopTimer();
    void TimerLoop();

    platform::Clock& m_clock;
    const Timing m_timing;
    CImapTcp m_tcp;

    mutable std::mutex m_stateMutex;
    mutable std::condition_variable m_stateCv;
    int m_state = NON_STATE;
    int m_loginOutcome = 0; // 1 accepted, -1 refused, 0 waiting
    bool m_closing = false; // Disconnect is under way: pauses end early

    std::mutex m_sendMutex; // the tag counter, the pending commands and each line sent
    uint32_t m_tag = 0;
    std::map<uint32_t, Pending> m_pending;

    std::mutex m_callbackMutex;
    void* m_revUser = nullptr;
    void* m_revFunction = nullptr;
    void* m_mailUser = nullptr;
    void* m_mailFunction = nullptr;

    // The timer thread runs from Connect until the connection ends.
    std::mutex m_timerMutex;
    std::condition_variable m_timerCv;
    bool m_timerStop = true;
    std::thread m_timerThread;
    bool m_polling = false;    // from SELECT until LOGOUT or the end of the connection
    int64_t m_pollLast = 0;    // when the last NOOP went out (or polling began)
    std::atomic<int64_t> m_connectedAt{0}; // for the greeting's time-out
    std::atomic<int> m_pollCount{0};
    std::atomic<int> m_pollsPerFullCheck{1};

    // Receive thread only (reset by Connect and Disconnect while it is not running).
    ImapReplyParser m_parser;
    std::vector<ImapResponse> m_collected; // FETCH and SEARCH data not yet taken by their command
    uint32_t m_exists = 0;
    uint32_t m_recent = 0;
    uint32_t m_uidNext = 0;
    uint32_t m_baseline = 0;
    bool m_baselineSet = false;
    std::vector<UidEntry> m_uidList;
    size_t m_envelopeIndex = 0;
    int m_unseen = 0;
    int m_lastReported = -1; // kept for the session's life
    std::atomic<uint32_t> m_baselineShown{0};
};

} // namespace vortel
