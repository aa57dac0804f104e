// The crash-report server: clients register over the crash channel (a Unix
// socket in the user's 0700 runtime folder) and send a dump when they crash;
// the server writes it into the dump folder (user-only) and hands it to the
// dump callback, which mails it and deletes it once mailed.
#pragma once

#include "crash/crash_channel.h"

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovikservice {

class RegisteredClients;

struct CrashClientInfo {
    int pid = 0; // from the socket's peer credentials, not from the client's word
    std::vector<ovikcrash::CustomInfoEntry> entries;
};

// The report mail of one dump, composed from the client's information and
// its registration (if any).
struct CrashMail {
    std::string senderName; // the registered account, or "NoName"
    std::string subject;
    std::string body;
};
// Nothing when the client gave no custom information.
std::optional<CrashMail> ComposeCrashMail(const CrashClientInfo& client, const RegisteredClients& clients);

// Where and how the crash mail goes, from the "crash_mail" section of the
// program settings.
struct CrashMailSettings {
    std::string host;
    int port = 465;
    int security = 2; // as the mail layer's SMTP_SECURITY_TYPE
    std::string login;
    std::string password;
    std::string senderMail;
    std::string recipient;
    std::string mailer;
};
CrashMailSettings LoadCrashMailSettings();
// Sends the mail with the dump attached; true when the server took it.
bool SendCrashMail(const CrashMail& mail, const std::string& dumpPath, const CrashMailSettings& settings);

// The server's callbacks: connected and exited only log; a dump is mailed
// with the client's information and, once mailed, deleted (a dump that could
// not be mailed stays in the dump folder).
void OnClientConnected(const CrashClientInfo& client);
void OnClientExited(const CrashClientInfo& client);
void OnClientDumpRequest(const CrashClientInfo& client, const std::string& dumpPath, const RegisteredClients& clients);

// The server. Start on the main thread; the callbacks run on the server's
// connection threads.
class CrashServer {
public:
    using DumpCallback = std::function<void(const CrashClientInfo&, const std::string& dumpPath)>;

    CrashServer(std::string channelPath, std::string dumpFolder, DumpCallback onDump);
    ~CrashServer();

    // Makes the dump folder and starts listening; a second call does nothing
    // and returns the first call's result.
    bool Start();
    // Ends the connection threads (a dump being mailed is finished first).
    void Stop();

private:
    void acceptLoop();
    void serveClient(int fd, int pid);
    void reapWorkers(bool all);
    bool fill(int fd, std::string& pending, size_t need, int timeoutMs);

    std::string m_channelPath;
    std::string m_dumpFolder;
    DumpCallback m_onDump;
    bool m_started = false;
    bool m_running = false;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptThread;
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex m_mutex;
    std::list<Worker> m_workers;
    unsigned m_dumpCount = 0;
};

} // namespace ovikservice
