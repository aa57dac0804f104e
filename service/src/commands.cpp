// The registered-client table, the command classes and their text helpers.
#include "service/commands.h"

#include "service/service_log.h"

#include "platform/decimal.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/text.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace ovikservice {

// --- RegisteredClients ----------------------------------------------------

RegisteredClients::~RegisteredClients() { closeAll(); }

// An entry is keyed by id and ip together, so one id on two addresses has two entries. The table
// takes over the socket in both branches. The result is a copy: its socket number still belongs to
// the table and must not be closed by the caller.
RegisteredClient RegisteredClients::registerClient(const std::string& id, const std::string& ip,
                                                   const std::string& version, int pid, platform::UniqueFd sock,
                                                   bool& added)
{
    std::lock_guard lock(m_mutex);
    for (auto& client : m_clients) {
        if (client.id == id && client.ip == ip) {
            // The client registered again on a new connection; the old one
            // would otherwise stay open for nothing.
            if (client.sock >= 0)
                ::close(client.sock);
            client.pid = pid;
            // release() leaves the UniqueFd empty; otherwise it would close the socket on return
            // while the table still lists it.
            client.sock = sock.release();
            added = false;
            return client;
        }
    }
    m_clients.push_back({id, ip, version, pid, sock.release()});
    added = true;
    return m_clients.back();
}

// Removes the first entry with this pid and closes its socket. The returned copy still carries the
// old socket number, which is closed by then and fit for logging only.
std::optional<RegisteredClient> RegisteredClients::unregisterPid(int pid)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->pid == pid) {
            RegisteredClient removed = *it;
            if (it->sock >= 0)
                ::close(it->sock);
            m_clients.erase(it);
            return removed;
        }
    }
    return std::nullopt;
}

// Hands out a copy, so the caller can read it without the lock. Another thread may close the
// socket meanwhile, so sending goes through pushTo, which holds the lock.
std::optional<RegisteredClient> RegisteredClients::FindRegisteredClient(const std::string& id, const std::string& ip) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& client : m_clients)
        if (client.id == id && client.ip == ip)
            return client;
    return std::nullopt;
}

std::optional<RegisteredClient> RegisteredClients::findByPid(int pid) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& client : m_clients)
        if (client.pid == pid)
            return client;
    return std::nullopt;
}

// The three results lead the caller different ways: nothing means no such client is registered,
// false that one is but has hung up or did not take the bytes, true that all bytes were handed to
// the socket. The lock is held throughout, so the socket cannot be closed, nor its number reused,
// during the send. A failed entry stays in the table until it registers again or is unregistered.
std::optional<bool> RegisteredClients::pushTo(const std::string& id, const std::string& ip, std::string_view bytes)
{
    std::lock_guard lock(m_mutex);
    for (const auto& client : m_clients) {
        if (client.id != id || client.ip != ip)
            continue;
        // The client never writes on this connection after registering, so
        // a hang-up seen here means it has gone; a first send to a closed
        // peer would still look successful.
        pollfd p{client.sock, POLLIN | POLLRDHUP, 0};
        // The zero timeout makes this a glance, not a wait. With an empty text the loop below
        // sends nothing, so this check alone decides the result.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)))
            return false;
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE, which
            // would end the service. MSG_DONTWAIT makes a full socket buffer count as failure, as
            // waiting here would hold the mutex and block the other users of the table.
            ssize_t n = ::send(client.sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    return std::nullopt;
}

size_t RegisteredClients::size() const
{
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

void RegisteredClients::closeAll()
{
    std::lock_guard lock(m_mutex);
    for (auto& client : m_clients)
        if (client.sock >= 0)
            ::close(client.sock);
    m_clients.clear();
}

ProgramLauncher DefaultLauncher()
{
    return [](const std::string& program, const std::vector<std::string>& args) {
        platform::SpawnOptions options;
        options.detach = true;
        options.quiet = true;
        return platform::SpawnProcess(program, args, options);
    };
}

// --- LinkClientWatch --------------------------------------------------------

LinkClientWatch::~LinkClientWatch()
{
    if (m_process >= 0)
        ::close(m_process);
}

// Asks three sources in turn: the lock a running client holds, the process descriptor of the
// client started last, then its plain pid. The last two cover the time between a start and the
// moment the new client takes its lock. Once the watched process has ended, it is forgotten here.
bool LinkClientWatch::clientRuns()
{
    if (platform::SingleInstanceLock::isHeld(kClientInstanceLock))
        return true;
    if (m_process >= 0) {
        // A process descriptor turns readable when its process ends.
        pollfd p{m_process, POLLIN, 0};
        // Zero means the descriptor is not readable yet, so the process still runs. With any other
        // result the descriptor is closed and the watch given up.
        if (::poll(&p, 1, 0) == 0)
            return true;
        ::close(m_process);
        m_process = -1;
        m_pid = 0;
    }
    if (m_pid > 0 && platform::IsProcessAlive(m_pid))
        return true;
    m_pid = 0;
    return false;
}

// Replaces whatever was watched before, so only the latest start counts. A pid of 0 or less, from
// a start that failed, leaves nothing watched.
void LinkClientWatch::started(pid_t pid)
{
    if (m_process >= 0)
        ::close(m_process);
    m_process = -1;
    m_pid = 0;
    if (pid <= 0)
        return;
    // A process descriptor stays bound to this one process, whereas a bare pid can be given to a
    // new process later. ESRCH means the process is already gone, so there is nothing to watch.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        m_process = static_cast<int>(fd);
    else if (errno != ESRCH)
        m_pid = pid; // no process descriptors here: watched by its id
}

// --- text helpers -----------------------------------------------------------

bool GetUrlParam(std::string_view text, std::string_view key, std::string& value)
{
    // The added "&" gives the last pair an end too, so the search for the end succeeds. In
    // "host=a&uid=7" the key "uid=" is found at 7, the value starts at 11, the added "&" stands at
    // 12, and the value is "7".
    std::string copy(text);
    if (copy.empty() || copy.back() != '&')
        copy += '&';
    size_t at = copy.find(key);
    if (at == std::string::npos)
        return false;
    size_t start = at + key.size();
    size_t end = copy.find('&', start);
    // 258 bytes is also the most one push may carry (kPushTextMax), so a chat partner's id taken
    // from here fits one push.
    value = copy.substr(start, std::min<size_t>(end - start, 258));
    return true;
}

namespace {

// The pairs of a login link's text whose key the client knows, each key's
// first pair only, in their order; values as they came.
std::vector<std::pair<std::string_view, std::string_view>> LoginLinkPairs(std::string_view text)
{
    static const char* const kKnownKeys[] = {"host", "port", "uid", "authid", "timestamp", "autologin", "chattoid"};
    if (!text.empty() && text.front() == '?')
        text.remove_prefix(1);
    // The pairs are views into the caller's text and stay valid only as long as it does.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = pair.substr(0, eq);
        bool known = false;
        for (const char* k : kKnownKeys)
            known = known || key == k;
        // A key twice would let the service judge one value and the client
        // use another.
        bool seen = false;
        for (const auto& p : pairs)
            seen = seen || p.first == key;
        // "?host=a&x=1&host=b&uid" leaves only host=a: x is not a known key, the second host is a
        // repeat, and uid has no "=".
        if (known && !seen)
            pairs.emplace_back(key, pair.substr(eq + 1));
    }
    return pairs;
}

std::string EncodeLinkValue(std::string_view value)
{
    // "%" passes unchanged, so a value that came percent-encoded is not encoded twice. "&", "#",
    // "?", quotes and blanks are not in the list: "a b#c" becomes "a%20b%23c". The parameter is
    // unsigned because isalnum is undefined for negative values.
    auto safe = [](unsigned char c) {
        return std::isalnum(c) || std::string_view("-._~%:@+/=!*,;").find(static_cast<char>(c)) != std::string_view::npos;
    };
    std::string out;
    for (unsigned char c : value) {
        if (safe(c)) {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

// The link the client is started with is rebuilt from the pairs the client
// knows, each value percent-encoded where it could end the pair or the link:
// the text comes from a web page, and nothing else of it reaches the
// client's command line.
std::string BuildLoginLink(std::string_view text)
{
    std::string link = "ovikim://interface/login?";
    bool first = true;
    for (const auto& [key, value] : LoginLinkPairs(text)) {
        if (!first)
            link += '&';
        first = false;
        link.append(key);
        link += '=';
        link += EncodeLinkValue(value);
    }
    return link;
}

// Gives the value in the same encoded form that BuildLoginLink puts on the command line, so a
// check made on it judges what the client will receive. A missing key and an empty value both give
// an empty string.
std::string LoginLinkValue(std::string_view text, std::string_view key)
{
    for (const auto& [k, value] : LoginLinkPairs(text))
        if (k == key)
            return EncodeLinkValue(value);
    return {};
}

CIMSet ReadLinkSettings(const std::string& serviceFolder)
{
    // The service's own folder is the fallback. When a client program is found, its folder is used
    // instead, so that links are judged by the settings beside that program.
    std::string folder = serviceFolder;
    std::string value;
    if (ReadUrlProtocolKey(serviceFolder, value)) {
        const std::string program = GetClientProgramPath(value);
        // The slash is kept, because the file name is appended directly: "/opt/im/ovikim" gives
        // "/opt/im/".
        if (!program.empty())
            folder = program.substr(0, program.rfind('/') + 1);
    }
    CIMSet settings;
    settings.LoadFile(platform::UTF82W(folder + "imset.ini"));
    return settings;
}

bool LinkServerAccepted(std::string_view text, const CIMSet& settings)
{
    const std::string host = LoginLinkValue(text, "host");
    if (host.empty())
        return true; // the client keeps its configured server
    return IsAcceptedLinkServer(platform::UTF82W(host), platform::UTF82W(LoginLinkValue(text, "port")),
                                settings.imserver, settings.imserverport, settings.link_servers);
}

std::optional<RegisterText> ParseRegisterText(std::string_view text)
{
    // Read as the C library's scanf reads "%259s %259s %259s %d": each word
    // after white space and at most 259 bytes long (a longer run of text
    // goes on as the next word), then the pid as its decimal value (a sign,
    // digits up to the first other character; "123x" is 123). A pid beyond
    // an int stays at the int's limit rather than wrapping.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0;
    std::string words[3];
    for (std::string& word : words) {
        while (i < text.size() && space(text[i]))
            ++i;
        const size_t start = i;
        // The limit splits a long run instead of rejecting it: 300 bytes without a blank fill one
        // word with 259 and leave 41 for the next.
        while (i < text.size() && i - start < 259 && !space(text[i]))
            ++i;
        if (i == start)
            return std::nullopt;
        word.assign(text.substr(start, i - start));
    }
    const std::optional<long long> pid = platform::LeadingDecimal(text.substr(i));
    if (!pid)
        return std::nullopt;
    // The clamp comes before the narrowing cast, so 3000000000 becomes 2147483647 and cannot turn
    // into another process's id.
    const auto value = static_cast<int>(
        std::clamp<long long>(*pid, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return RegisterText{std::move(words[0]), std::move(words[1]), std::move(words[2]), value};
}

// Splits at the first separator. "/a/new/" and "/a/old/" around it come out as "/a/new" and
// "/a/old". The length is tested with the final slash still on, and one slash at most is removed,
// so "/" becomes empty, which CheckCopyPaths refuses.
std::optional<CopyPaths> SplitChangeCfgPath(std::string_view text)
{
    std::string separator(1, ' ');
    separator.append(kChangeCfgPathMarker).append(1, ' ');
    size_t at = text.find(separator);
    if (at == std::string_view::npos)
        return std::nullopt;
    CopyPaths paths{std::string(text.substr(0, at)), std::string(text.substr(at + separator.size()))};
    for (std::string* part : {&paths.destination, &paths.source}) {
        if (part->size() > 259)
            return std::nullopt;
        // Folders here end in "/" where Windows writes "\".
        if (!part->empty() && part->back() == '/')
            part->pop_back();
    }
    return paths;
}

namespace {

// Empty when the path does not exist or cannot be resolved. Callers rely on that: an empty folder
// is refused, and an empty root matches nothing in below().
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool below(const std::string& path, const std::string& root)
{
    if (root.empty())
        return false;
    if (root == "/")
        return false; // a root of "/" would allow everything
    // The slash test keeps neighbours apart: "/data/ab" starts with "/data/a" but is not below it.
    // A path equal to the root counts as below, so a root folder itself may be named.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

bool fail(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

// A copy command arrives over a loopback port: only existing folders below
// the user's own data or home folder, owned by the user, are copied, and a
// folder never into itself. Paths are compared once links are resolved.
bool CheckCopyPaths(CopyPaths& paths, std::string* why)
{
    // The empty tests come first because front() on an empty string is undefined.
    if (paths.destination.empty() || paths.source.empty() || paths.destination.front() != '/' ||
        paths.source.front() != '/')
        return fail(why, "folders must be absolute");
    std::string destination = resolved(paths.destination);
    std::string source = resolved(paths.source);
    if (destination.empty() || source.empty())
        return fail(why, "folder does not exist");
    std::vector<std::string> roots = {resolved(platform::W2UTF8(platform::GetDataDir()))};
    // HOME is optional. Without it the data folder is the only root.
    if (const char* home = std::getenv("HOME"); home && *home)
        roots.push_back(resolved(home));
    // Both folders must pass the same tests, as the copy reads from one and writes into the other.
    // The owner is read from the resolved path, so it is that of the real folder and not of a link
    // to it.
    for (const std::string* path : {&destination, &source}) {
        bool inside = false;
        for (const auto& root : roots)
            inside = inside || below(*path, root);
        if (!inside)
            return fail(why, "folder outside the user's data folders");
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0 || st.st_uid != ::getuid())
            return fail(why, "folder not owned by the user");
    }
    // Only the destination has to be a folder; CopyFolder also takes a single file as source.
    struct stat st {};
    if (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(why, "destination is not a folder");
    // Otherwise the copy would create entries inside the very tree it is still reading. As below()
    // accepts equal paths, copying a folder onto itself is refused here too.
    if (below(destination, source))
        return fail(why, "destination inside the source");
    // The caller gets the resolved paths back, so the copy uses the names that were checked and
    // not the links that led to them.
    paths.destination = destination;
    paths.source = source;
    return true;
}

// False when any entry could not be copied (the settings page tells the
// user), though the copy goes on with the other entries.
bool CopyFolder(const std::string& destination, const std::string& source)
{
    std::error_code ec;
    // Looks at the entry itself and not at a link's target, so a link given as source is copied as
    // a link.
    fs::file_status status = fs::symlink_status(source, ec);
    if (ec || !fs::exists(status))
        return false;
    const fs::path dest(destination);
    // Handles one entry by its type and calls CopyFolder again for a folder, which is how the
    // whole tree is walked. The result merges into the destination: files of the same name are
    // overwritten, and those found only there stay.
    auto copyEntry = [](const fs::path& from, const fs::path& to, fs::file_type type) {
        std::error_code error;
        switch (type) {
        case fs::file_type::directory:
            // A folder that already exists is no error here; the call merely returns false. That
            // is why the error is tested and not the return value.
            fs::create_directory(to, error);
            return !error && CopyFolder(to.string(), from.string());
        case fs::file_type::regular:
            return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) && !error;
        case fs::file_type::symlink:
            // Links are copied as links, never followed out of the folder.
            fs::remove(to, error);
            // Creating a link fails where something of that name exists, hence the removal before
            // it. This call sets the error anew, so the result tells whether the link was made,
            // not whether there was anything to remove.
            fs::copy_symlink(from, to, error);
            return !error;
        default:
            return true; // sockets and pipes carry no data to copy
        }
    };
    // A source that is not a folder goes into the destination under its own name: "/a/x.ini"
    // copied to "/b" gives "/b/x.ini".
    if (status.type() != fs::file_type::directory)
        return copyEntry(source, dest / fs::path(source).filename(), status.type());
    bool ok = true;
    fs::directory_iterator it(source, ec);
    if (ec)
        return false;
    // A failed increment makes the iterator the end one, so the loop stops there and the error is
    // left for the final test.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        fs::file_status entry = it->symlink_status(ec);
        if (ec) {
            // The failure must be noted now, because the next increment overwrites the error.
            ok = false;
            continue;
        }
        // The copy stands left of "&&" so that it still runs after an earlier entry has failed.
        ok = copyEntry(it->path(), dest / it->path().filename(), entry.type()) && ok;
    }
    return ok && !ec;
}

namespace {

// The Exec value of an ovikim: link handler desktop entry, with the entry
// format's own escapes undone.
std::optional<std::string> readDesktopEntry(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line, exec;
    bool inEntry = false, handlesLinks = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Other groups of a desktop entry, such as its actions, can have an Exec line of their
            // own, which must not replace the main one.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
        else if (line.rfind("MimeType=", 0) == 0) {
            // With ";" on both ends, one search finds the type as first, middle or last item, and
            // only as a whole item: "x-scheme-handler/ovikim2" does not match. The 9 skips
            // "MimeType=".
            std::string types(1, ';');
            types.append(line, 9).append(1, ';');
            handlesLinks = types.find(";x-scheme-handler/ovikim;") != std::string::npos;
        }
    }
    if (!handlesLinks || exec.empty())
        return std::nullopt;
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char c = exec[++i];
            // A character without a special meaning stands for itself, so a doubled backslash
            // gives one. The quoting of the command line is a second layer, which
            // GetClientProgramPath undoes afterwards.
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            value += exec[i];
        }
    }
    return value;
}

} // namespace

// Looks for the client's start command in the user's data folder first, then in the system ones,
// so the user's own entry wins. An entry that is missing, unfit or too long only moves the search
// on. When nothing is found, the result is false and the value is left unchanged.
bool ReadUrlProtocolKey(const std::string& serviceFolder, std::string& value)
{
    std::vector<std::string> dataDirs;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        dataDirs.push_back(dataHome);
    else if (home && *home)
        dataDirs.push_back(std::string(home) + "/.local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list((dirs && *dirs) ? dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty())
            dataDirs.push_back(dir);
    for (const auto& dir : dataDirs) {
        // The command is read into 260 bytes, its zero included. A longer
        // one is not read at all rather than cut: a cut path could name
        // another program.
        if (auto exec = readDesktopEntry(dir + "/applications/ovikim.desktop"); exec && exec->size() < 260) {
            value = *exec;
            return true;
        }
    }
    // Installed side by side: the client program in the service's folder.
    for (const char* name : {"OvikIM", "ovikim"}) {
        // The name is appended directly, so the service folder must end in "/".
        std::string program = serviceFolder + name;
        if (::access(program.c_str(), X_OK) == 0) {
            // The quotes let GetClientProgramPath read a path with blanks as one word.
            value = "\"" + program + "\"";
            return true;
        }
    }
    return false;
}

// Takes the program from the first word of a command and drops its arguments: "/opt/ovikim %u"
// gives "/opt/ovikim", and a quoted word may contain blanks. Empty when the path is not absolute
// or the program has another name.
std::string GetClientProgramPath(std::string_view value)
{
    size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    std::string word;
    if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            // The character after a backslash is taken literally, so an escaped quote does not end
            // the word.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            word += value[i];
        }
        if (i >= value.size())
            return {}; // no closing quote
    } else {
        while (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i])))
            word += value[i++];
    }
    if (word.empty() || word.front() != '/')
        return {};
    std::string name = word.substr(word.rfind('/') + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the comparison ignores case. The path goes back as it was spelled, since file names are
    // case-sensitive.
    return name == "ovikim" ? word : std::string();
}

// --- commands -------------------------------------------------------------

namespace {

// Takes a login link to a client: a client registered for the link's account and server gets the
// chat partner's id pushed, otherwise the client program is started with the rebuilt link. Execute
// returns 0 when either worked and -1 when not.
class OpenIMCMD : public ICommand {
public:
    explicit OpenIMCMD(CommandContext& context) : m_context(context) {}
    int Execute(const ServiceCommandPacket& packet, platform::UniqueFd& conn) override
    {
        // Nothing is answered to a login link, so the sender need not wait for the push or the
        // start.
        conn.reset();
        return OpenOvikIm(packet);
    }

private:
    int OpenOvikIm(const ServiceCommandPacket& packet)
    {
        LogA("传入参数:type = %d,len = %d\n", packet.type, packet.length);
        LogA("come in OpenOvikIm()...\n");
        std::string host, uid;
        // The table is searched by account and server, so both must be in the link. The link's
        // host is compared with the ip the client registered with.
        if (GetUrlParam(packet.text, "host=", host) && GetUrlParam(packet.text, "uid=", uid)) {
            std::string chattoid;
            // Without this key the id stays empty; the push then sends nothing and only tells
            // whether the client is still connected.
            GetUrlParam(packet.text, "chattoid=", chattoid);
            LogA("come in GetUserInfoFromBuff() 分支...\n");
            LogA("user is %s\n", uid.c_str());
            LogA("ser ip is %s\n", host.c_str());
            // A registered client ends the command even when the push failed. Only when none is
            // registered does the code go on to start one.
            if (auto pushed = m_context.clients->pushTo(uid, host, chattoid))
                return *pushed ? 0 : -1;
        }
        LogA("come in 非 GetUserInfoFromBuff() 分支...\n");
        std::string value;
        std::string program;
        if (ReadUrlProtocolKey(m_context.serviceFolder, value))
            program = GetClientProgramPath(value);
        if (program.empty()) {
            LogA("获取im路径错误......\n");
            return -1;
        }
        // A client started for a server it would not use only lingers at
        // its login view; and one client per user is enough, the running
        // one takes links by the push above.
        if (!LinkServerAccepted(packet.text, ReadLinkSettings(m_context.serviceFolder))) {
            LogA("login link refused: its server is neither the configured one nor in link_servers\n");
            return -1;
        }
        if (m_context.linkClient.clientRuns()) {
            LogA("login link not taken: a client runs and has not registered for this account and server\n");
            return -1;
        }
        // The link travels as one argument; no shell ever sees it.
        const pid_t pid = m_context.launcher(program, {BuildLoginLink(packet.text)});
        // Recorded at once, so a second link arriving before the new client holds its lock does
        // not start another one. A failed start clears the watch.
        m_context.linkClient.started(pid);
        return pid > 0 ? 0 : -1;
    }

    CommandContext& m_context;
};

// Enters a client in the table and hands it the connection, which then stays open for pushes. When
// the text cannot be read, the connection is left with the caller, which closes it.
class IMRegCMD : public ICommand {
public:
    explicit IMRegCMD(CommandContext& context) : m_context(context) {}
    int Execute(const ServiceCommandPacket& packet, platform::UniqueFd& conn) override
    {
        const char* text = packet.text.c_str();
        LogA("开始解析：%s\n", text);
        auto parsed = ParseRegisterText(packet.text);
        if (!parsed) {
            LogA("解析IM注册信息失败：%s\n", text);
            return 1;
        }
        LogA("开始解析完成：%s\n", text);
        LogA("find begin：%s\n", text);
        bool added = false;
        RegisteredClient entry = m_context.clients->registerClient(parsed->id, parsed->ip, parsed->version,
                                                                   parsed->pid, std::move(conn), added);
        LogA("find end：%s\n", text);
        // Both formats share one argument list, so their placeholders must stay the same in
        // number, type and order.
        LogA(added ? "注册用户：IMversion = %s,id= %s,ip = %s,pid = %d,sock = %d \n"
                   : "更新用户sock：IMversion = %s,id= %s,ip = %s,pid = %d,sock = %d \n",
             entry.IMversion.c_str(), entry.id.c_str(), entry.ip.c_str(), entry.pid, entry.sock);
        LogA("Excute end：%s\n", text);
        return 0;
    }

private:
    CommandContext& m_context;
};

// Removes a client by its pid alone, yet the text must have the full form of a registration, with
// three words before the number. A pid that is not registered still gives 0.
class IMUnRegCMD : public ICommand {
public:
    explicit IMUnRegCMD(CommandContext& context) : m_context(context) {}
    int Execute(const ServiceCommandPacket& packet, platform::UniqueFd&) override
    {
        LogA("come in UnRegisterImInfo()\n");
        auto parsed = ParseRegisterText(packet.text);
        if (!parsed)
            return 1;
        if (auto removed = m_context.clients->unregisterPid(parsed->pid))
            LogA("取消注册用户：id= %s,ip = %s,sock = %d! \n", removed->id.c_str(), removed->ip.c_str(), removed->sock);
        return 0;
    }

private:
    CommandContext& m_context;
};

// Copies the data folder, starts the client again and reports the outcome on the same connection.
// The answer goes out last, so the sender waits for the whole copy.
class OpenimChangeCfgPath : public ICommand {
public:
    explicit OpenimChangeCfgPath(CommandContext& context) : m_context(context) {}
    int Execute(const ServiceCommandPacket& packet, platform::UniqueFd& conn) override
    {
        int code = run(packet);
        // The settings page learns what really happened.
        std::string reply = EncodeCommandPacket(kChangeCfgPathCommand, std::to_string(code));
        if (conn)
            platform::SendAll(conn.get(), reply);
        // The sender gets the exact code; the return value only sorts it: 0 for done, -1 when the
        // client could not be started, 1 when the copy was refused or incomplete.
        return code == kChangeCfgPathDone ? 0 : code == kChangeCfgPathNoClient ? -1 : 1;
    }

private:
    int run(const ServiceCommandPacket& packet)
    {
        auto paths = SplitChangeCfgPath(packet.text);
        std::string why;
        // Nothing is written before both folders have passed. The check also replaces them with
        // their resolved forms, which the copy and the log lines below then use.
        if (!paths || !CheckCopyPaths(*paths, &why)) {
            LogA("OpenimChangeCfgPath->excute() refused: %s\n", paths ? why.c_str() : "no separator");
            return kChangeCfgPathRefused;
        }
        // What was copied before a failure stays in the destination, and the client is not started
        // on incomplete data.
        if (!CopyFolder(paths->destination, paths->source)) {
            LogA("OpenimChangeCfgPath->excute()中源路径%s......\n", paths->source.c_str());
            LogA("OpenimChangeCfgPath->excute()中目的路径%s......\n", paths->destination.c_str());
            LogA("OpenimChangeCfgPath->excute()中拷贝文件失败......\n");
            return kChangeCfgPathCopyFailed;
        }
        std::string value;
        if (!ReadUrlProtocolKey(m_context.serviceFolder, value)) {
            LogA("获取im路径错误......\n");
            return kChangeCfgPathNoClient;
        }
        LogA("注册表可执行im路径:%s\n", value.c_str());
        std::string program = GetClientProgramPath(value);
        LogA("可执行im路径:%s\n", program.c_str());
        if (program.empty() || m_context.launcher(program, {}) <= 0)
            return kChangeCfgPathNoClient;
        return kChangeCfgPathDone;
    }

    CommandContext& m_context;
};

} // namespace

// Null for a type without a command, which the caller logs. The stop packet is handled before this
// call and needs no case here. The commands keep a reference to the context, so it must outlive
// them.
std::unique_ptr<ICommand> CreateCommand(int type, CommandContext& context)
{
    switch (type) {
    case kOpenImCommand:
        return std::make_unique<OpenIMCMD>(context);
    case kRegisterCommand:
        return std::make_unique<IMRegCMD>(context);
    case kUnregisterCommand:
        return std::make_unique<IMUnRegCMD>(context);
    case kChangeCfgPathCommand:
        return std::make_unique<OpenimChangeCfgPath>(context);
    default:
        return nullptr;
    }
}

} // namespace ovikservice
