// The local command server and its commands: the registered-client table,
// the four command classes, and the text helpers they use.
#pragma once

#include "servicepacket/command_packet.h"

#include "platform/socket.h"
#include "platform/sync.h"
#include "utility/imset.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ovikservice {

// One client that registered with type 5; its connection is kept for pushes.
struct RegisteredClient {
    std::string id;        // account
    std::string ip;        // IM server host
    std::string IMversion;
    int pid = 0;
    int sock = -1;         // owned by the table
};

// The registered clients in registration order. Changed by the command
// thread, read by the crash-report callback. Thread-safe.
class RegisteredClients {
public:
    ~RegisteredClients();
    // Adds, or replaces pid and socket of the entry with the same id and ip
    // (its old connection is closed). Returns the entry's values afterwards
    // and whether it was new.
    RegisteredClient registerClient(const std::string& id, const std::string& ip, const std::string& version,
                                    int pid, platform::UniqueFd sock, bool& added);
    // Removes the first entry with that pid and closes its connection.
    std::optional<RegisteredClient> unregisterPid(int pid);
    std::optional<RegisteredClient> FindRegisteredClient(const std::string& id, const std::string& ip) const;
    std::optional<RegisteredClient> findByPid(int pid) const;
    // Sends bytes on the connection of the first entry with that id and ip.
    // nullopt: no such entry; false: its connection is gone or the send failed.
    std::optional<bool> pushTo(const std::string& id, const std::string& ip, std::string_view bytes);
    size_t size() const;
    void closeAll();

private:
    mutable std::mutex m_mutex;
    std::vector<RegisteredClient> m_clients;
};

// Starts the client program; the default spawns it detached with an argument
// vector. The started process's id, or 0 or less when it could not start.
// Tests put their own in its place.
using ProgramLauncher = std::function<pid_t(const std::string& program, const std::vector<std::string>& args)>;
ProgramLauncher DefaultLauncher();

// Whether a client runs, so that login links never start a second one: the
// client's single-instance lock is held, or the client last started for a
// link has not ended (it takes the lock only some time after its start).
// Command thread.
class LinkClientWatch {
public:
    LinkClientWatch() = default;
    ~LinkClientWatch();
    LinkClientWatch(const LinkClientWatch&) = delete;
    LinkClientWatch& operator=(const LinkClientWatch&) = delete;

    bool clientRuns();
    void started(pid_t pid);

private:
    int m_process = -1; // a process descriptor of the last started client
    pid_t m_pid = 0;    // its id, where process descriptors are missing
};

// Where the commands find what they need. Filled once before the command
// server starts, then read by the command thread only.
struct CommandContext {
    RegisteredClients* clients = nullptr;
    ProgramLauncher launcher;
    std::string serviceFolder; // ends with "/"; the client program may sit here
    LinkClientWatch linkClient;
};

// One command of the command port. Command thread.
class ICommand {
public:
    virtual ~ICommand() = default;
    // 0 on success. A command that keeps the connection takes it from `conn`;
    // whatever it leaves there the caller closes.
    virtual int Execute(const ServiceCommandPacket& packet, platform::UniqueFd& conn) = 0;
};

// Types 4 to 7; null for any other type.
std::unique_ptr<ICommand> CreateCommand(int type, CommandContext& context);

// --- text helpers -------------------------------------------------------

// The value after the first occurrence of `key` (a plain substring search)
// up to the next "&", at most 258 characters.
bool GetUrlParam(std::string_view text, std::string_view key, std::string& value);

// The login link handed to the client program, as one argument: only the
// keys the client knows, each once (its first pair), in their order, with
// bytes outside the URL-safe set percent-encoded.
std::string BuildLoginLink(std::string_view text);
// The value of `key` in that link, as the client reads it; empty when the
// link has none.
std::string LoginLinkValue(std::string_view text, std::string_view key);

// The settings a login link is judged by: imset.ini in the folder of the
// client program the service starts (ReadUrlProtocolKey), or beside the
// service when there is none.
CIMSet ReadLinkSettings(const std::string& serviceFolder);
// Whether the client may use the link's server (its host and port, as the
// client receives them): a link without a host keeps the configured server.
bool LinkServerAccepted(std::string_view text, const CIMSet& settings);

struct RegisterText {
    std::string id, ip, version;
    int pid = 0;
};
// "id ip version pid" separated by white space: three words of at most 259
// bytes each, then the pid as its decimal value.
std::optional<RegisterText> ParseRegisterText(std::string_view text);

struct CopyPaths {
    std::string destination, source;
};
// Splits a type-7 text at the separator; one trailing "/" is removed from each.
std::optional<CopyPaths> SplitChangeCfgPath(std::string_view text);

// True when both folders lie below the user's own data folders (the
// program's data folder or the home folder), belong to the user, and the
// destination is not the source or inside it. `why` says what failed. On
// success both paths are replaced by their resolved forms.
bool CheckCopyPaths(CopyPaths& paths, std::string* why = nullptr);
// Copies the source folder's content (or the source file) into the
// destination folder; false when any single copy or folder creation failed.
bool CopyFolder(const std::string& destination, const std::string& source);

// The command of the desktop entry that handles ovikim: links (the Exec
// value of "ovikim.desktop" in the XDG application folders, where Windows
// reads the registry key "OvikIM\Shell\open\command\"), or else the
// client program beside the service. False when neither exists.
bool ReadUrlProtocolKey(const std::string& serviceFolder, std::string& value);
// The first word of such a command when its file name is the client
// program's ("ovikim", which Windows names "ovikim.exe"); empty otherwise.
std::string GetClientProgramPath(std::string_view value);

// What the command port holds on to.
struct CommandPortLimits {
    // Connections at once, those still sending their packet and those of
    // registered clients together; more are closed at once.
    int maxConnections = 64;
    int packetTimeoutMs = 3000;       // from accept to the whole packet
    int watchIntervalMs = 250;        // how often the time-outs are checked
    platform::Clock* clock = nullptr;   // measures the time-outs; null: the system clock
};
// The defaults, with the connection cap from [service] max_connections.
CommandPortLimits DefaultCommandPortLimits();

// The command server thread: listens on loopback, accepts peers of the same
// user, one packet per connection, until a stop packet arrives. Packets are
// read from every waiting connection at once and handled one after another
// as they complete; a connection that has not sent its whole packet within
// the time-out is closed unhandled.
// Start and join from one thread; the thread itself is the command thread.
class CommandServer {
public:
    explicit CommandServer(CommandContext& context, CommandPortLimits limits = DefaultCommandPortLimits());
    ~CommandServer();
    // Opens the port (0: a free one) and starts the thread (ReadNetData),
    // which ends on a stop packet. False, told on standard error and in the
    // log, when the port cannot be opened; no thread runs then.
    bool Start(uint16_t port);
    void Join();
    // The port listened on; 0 when none.
    uint16_t port() const { return m_port; }

private:
    struct Pending;
    void ReadNetData(platform::UniqueFd listener);
    void acceptWaiting(int listener, std::vector<Pending>& pending, platform::UniqueFd& spare);
    void handlePacket(const std::string& bytes, platform::UniqueFd conn, bool& stop);

    CommandContext& m_context;
    CommandPortLimits m_limits;
    platform::Clock& m_clock;
    uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace ovikservice
