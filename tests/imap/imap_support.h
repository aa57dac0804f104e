// Test support for the IMAP checker: a scripted IMAP peer on loopback, a
// real Dovecot in a throw-away folder, and a collector for the notices the
// host callbacks receive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "testsupport/waits.h"

namespace imaptest {

using namespace std::chrono_literals;

// One IMAP client connection driven line by line by the test.
class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    uint16_t Port() const { return m_port; }
    bool Accept(std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    void Send(std::string_view bytes);
    // The next line the client sent, without CR LF; empty on time-out or end.
    std::string ReadLine(std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    // True when nothing arrives within `timeout` (for "nothing was sent").
    bool Quiet(std::chrono::milliseconds timeout);
    // True when the client closed the connection within `timeout`.
    bool WaitClosed(std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    void Close();

private:
    int m_listen = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::string m_buffer;
};

// Notices received through the host callbacks.
class Notices {
public:
    static void OnCount(void* self, const char* notice, int length);
    static void OnMail(void* self, const char* notice);

    bool WaitCounts(size_t n, std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    bool WaitMails(size_t n, std::chrono::milliseconds timeout = testsupport::kSafetyWait);
    std::vector<std::string> Counts();
    std::vector<int> CountLengths();
    std::vector<std::string> Mails();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_counts;
    std::vector<int> m_lengths;
    std::vector<std::string> m_mails;
};

// The text of one child element of a notice ("" when absent).
std::string NoticeField(const std::string& notice, const char* element);

// Dovecot started once per test process, on a free loopback port, with
// users u1..u8 (password "secret") whose Maildirs live in a temporary folder.
class Dovecot {
public:
    // Starts it on first use; a failure (also a missing dovecot) is a test
    // failure reported through `error`.
    static Dovecot* Get(std::string& error);
    uint16_t Port() const { return m_port; }
    // Writes one message into the user's Maildir (new/, or cur/ marked seen).
    void Deliver(const std::string& user, const std::string& message, bool seen = false);
    // Empties the user's mailbox and Dovecot's records of it, so that a test
    // run again in the same process starts alike. No session may be open.
    void Empty(const std::string& user);
    // Raises the next UID the mailbox will hand out (a rebuilt mailbox).
    bool BumpNextUid(const std::string& user, uint32_t nextUid);
    std::string MaildirOf(const std::string& user) const { return m_dir + "/mail/" + user + "/Maildir"; }
    void Stop();

private:
    bool Start(std::string& error);
    std::string m_dir;
    uint16_t m_port = 0;
    int m_counter = 0;
};

// A path for settings.ini naming `port` as the checker's IMAP port; set as
// OVIK_SETTINGS before the library first reads its settings.
void PointLibraryAtPort(uint16_t port);

} // namespace imaptest
