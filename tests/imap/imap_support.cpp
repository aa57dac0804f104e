/*
 * Gives the IMAP tests two servers and a recorder for what the library reports. ScriptedPeer is a
 * bare loopback socket whose replies the test writes itself, while Dovecot runs a real server in a
 * temporary folder and changes its mailboxes directly on disk. Dovecot::Get() starts that server
 * at most once per program, and a GoogleTest environment stops it at the end. Notices collects
 * callbacks under a mutex, and tests wait on its condition variable. The port of the chosen server
 * reaches the library through PointLibraryAtPort(), which writes a settings file and names it in
 * the environment.
 */
#include "imap_support.h"

#include "testsupport/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace imaptest {
namespace {

// Taken from the steady clock, so a change of the system time cannot stretch or cut a deadline.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes an absolute deadline, so callers can loop without adding up their waits. A closed or
// failed connection also counts as readable; the recv() that follows tells the difference.
bool WaitReadable(int fd, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - NowMs();
        // After the deadline poll() still runs once with 0 ms, so bytes that have already arrived
        // are found. A negative timeout would wait forever.
        if (left < 0)
            left = 0;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        // A signal may interrupt poll(); the loop then goes on with the time that is left.
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// True once a connection to the port is greeted ("* OK"), waiting for the
// greeting until `deadline`: Dovecot listens before its login process is
// up, and the first greeting waits for that process to start.
bool Greets(uint16_t port, int64_t deadline)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection fails at once, without using up the deadline, and leaves the next
    // attempt to the caller.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    std::string got;
    // The greeting may arrive in pieces, so bytes are gathered until the first line is complete.
    while (ok && got.find("\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int64_t left = deadline - NowMs();
        char buf[256];
        ssize_t n = 0;
        ok = left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;
        if (ok)
            got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok && got.starts_with("* OK");
}

// Returns the first path that can be executed, or an empty string, which Start() reports as not
// installed.
std::string FindDovecot()
{
    for (const char* path : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be read gives an empty string, and the callers rely on it: Stop() then finds
// no process ID and BumpNextUid() returns false.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Used as user and group ID, and the same number as in the passwd lines. The tests write mail as
// root, so each file must be handed to this user before Dovecot's mail process can work with it.
constexpr uid_t kMailUid = 65534;
// The only accounts the server knows, each with the password "secret". A test that needs another
// user must add it here, since Start() makes the folders and passwd lines from this list.
const char* const kUsers[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"};

// Set only after a successful start, so a non-null pointer means a server that has greeted.
Dovecot* g_dovecot = nullptr;
// Kept so that each later test reports the same reason when the start failed.
std::string g_dovecotError;
bool g_dovecotTried = false;

// Stops Dovecot when the test program ends (when a test started it).
class DovecotEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (g_dovecot)
            g_dovecot->Stop();
    }
};

// Registered during static initialisation, before main() runs the tests. GoogleTest owns the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new DovecotEnvironment);

} // namespace

ScriptedPeer::ScriptedPeer()
{
    // Close-on-exec keeps this socket out of the Dovecot process, which would otherwise hold the
    // port open.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 4);
    // The port was left at 0 for the system to pick a free one, so it has to be read back here.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

ScriptedPeer::~ScriptedPeer()
{
    Close();
    if (m_listen >= 0)
        ::close(m_listen);
}

bool ScriptedPeer::Accept(std::chrono::milliseconds timeout)
{
    if (!WaitReadable(m_listen, NowMs() + timeout.count()))
        return false;
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    // Turns off Nagle's algorithm, so that small pieces sent one after another go out without
    // delay.
    int one = 1;
    ::setsockopt(m_conn, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
    return m_conn >= 0;
}

void ScriptedPeer::Send(std::string_view bytes)
{
    size_t sent = 0;
    while (m_conn >= 0 && sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error, where SIGPIPE would end the test program.
        ssize_t n = ::send(m_conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Returns one line without its CRLF and keeps the rest for the next call: from "A1 NOOP\r\nA2 LO"
// it returns "A1 NOOP" and leaves "A2 LO" in m_buffer. Timeout, a closed connection and a blank
// line all give an empty string.
std::string ScriptedPeer::ReadLine(std::chrono::milliseconds timeout)
{
    const int64_t deadline = NowMs() + timeout.count();
    for (;;) {
        size_t end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        if (m_conn < 0 || !WaitReadable(m_conn, deadline))
            return {};
        char buf[4096];
        ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
        if (n <= 0)
            return {};
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

// True if nothing arrives during the whole timeout. Bytes left over from ReadLine() make it false
// at once, and so does the client closing the connection, since that makes the socket readable.
bool ScriptedPeer::Quiet(std::chrono::milliseconds timeout)
{
    return m_buffer.empty() && (m_conn < 0 || !WaitReadable(m_conn, NowMs() + timeout.count()));
}

// Throws away what the client still sends while it waits for the close, so ReadLine() cannot
// return those bytes later.
bool ScriptedPeer::WaitClosed(std::chrono::milliseconds timeout)
{
    const int64_t deadline = NowMs() + timeout.count();
    while (m_conn >= 0 && WaitReadable(m_conn, deadline)) {
        char buf[4096];
        ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
        if (n == 0)
            return true;
        // A reset is a close as well; it occurs when the client closes with data still unread.
        if (n < 0)
            return errno == ECONNRESET;
    }
    return false;
}

void ScriptedPeer::Close()
{
    if (m_conn >= 0)
        ::close(m_conn);
    // Makes a second call harmless, which the destructor needs after a test has closed the
    // connection itself.
    m_conn = -1;
}

void Notices::OnCount(void* self, const char* notice, int length)
{
    auto* n = static_cast<Notices*>(self);
    {
        // Text and length are added under one lock, so equal indexes in the two lists belong to
        // the same notice.
        std::lock_guard lock(n->m_mutex);
        n->m_counts.emplace_back(notice);
        n->m_lengths.push_back(length);
    }
    n->m_cv.notify_all();
}

void Notices::OnMail(void* self, const char* notice)
{
    auto* n = static_cast<Notices*>(self);
    {
        std::lock_guard lock(n->m_mutex);
        n->m_mails.emplace_back(notice);
    }
    n->m_cv.notify_all();
}

// Counts all notices since the object was made, not just new ones: after one count, a test waits
// for the next with n = 2.
bool Notices::WaitCounts(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_counts.size() >= n; });
}

bool Notices::WaitMails(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_mails.size() >= n; });
}

// Returns a copy, so a test can walk through it while callbacks on other threads add more.
std::vector<std::string> Notices::Counts()
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

std::vector<int> Notices::CountLengths()
{
    std::lock_guard lock(m_mutex);
    return m_lengths;
}

std::vector<std::string> Notices::Mails()
{
    std::lock_guard lock(m_mutex);
    return m_mails;
}

// Looks for the element directly below the "message" root: <message><num>2</num></message> gives
// "2" for "num". A missing or empty element gives "", while broken XML gives a text of its own, so
// a failed comparison shows which it was.
std::string NoticeField(const std::string& notice, const char* element)
{
    tinyxml2::XMLDocument doc;
    if (doc.Parse(notice.c_str(), notice.size()) != tinyxml2::XML_SUCCESS)
        return "<unparsable>";
    const tinyxml2::XMLElement* root = doc.FirstChildElement("message");
    const tinyxml2::XMLElement* child = root ? root->FirstChildElement(element) : nullptr;
    return child && child->GetText() ? child->GetText() : "";
}

Dovecot* Dovecot::Get(std::string& error)
{
    if (!g_dovecotTried) {
        // Set before the attempt, so a failed start is not repeated for each test.
        g_dovecotTried = true;
        auto* d = new Dovecot;
        if (d->Start(g_dovecotError))
            g_dovecot = d;
        else
            delete d;
    }
    error = g_dovecotError;
    return g_dovecot;
}

bool Dovecot::Start(std::string& error)
{
    const std::string binary = FindDovecot();
    if (binary.empty()) {
        error = "dovecot is not installed: install dovecot-imapd (scripts/setup does)";
        return false;
    }
    if (::geteuid() != 0) {
        error = "the Dovecot tests run as root (Dovecot's mail user is 65534)";
        return false;
    }
    char pattern[] = "/tmp/vortel-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = "no temporary folder";
        return false;
    }
    // mkdtemp() has put the real name into pattern. It creates the folder for its owner only, so
    // the mode is opened up for Dovecot's other users.
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755);
    namespace fs = std::filesystem;
    fs::create_directories(m_dir + "/run");
    fs::create_directories(m_dir + "/state");
    std::string passwd;
    for (const char* user : kUsers) {
        for (const char* sub : {"cur", "new", "tmp"})
            fs::create_directories(MaildirOf(user) + "/" + sub);
        // The last field used here is the home folder, to which "~" in mail_location refers. The
        // same file serves as password and user database.
        passwd += std::string(user) + ":{PLAIN}secret:65534:65534::" + m_dir + "/mail/" + user + "\n";
    }
    // The iterator visits what is inside the folder but not the folder itself, which therefore
    // gets its own chown.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir + "/mail"))
        ::chown(entry.path().c_str(), kMailUid, kMailUid);
    ::chown((m_dir + "/mail").c_str(), kMailUid, kMailUid);
    WriteFile(m_dir + "/passwd", passwd);
    m_port = testsupport::FreePort();
    const std::string& d = m_dir;
    // All paths lie below m_dir, which keeps this server apart from one installed on the machine.
    // Port 0 switches the imaps listener off.
    WriteFile(d + "/dovecot.conf",
              "base_dir = " + d + "/run\n"
              "state_dir = " + d + "/state\n"
              "listen = 127.0.0.1\n"
              "protocols = imap\n"
              "ssl = no\n"
              "disable_plaintext_auth = no\n"
              "auth_mechanisms = plain login\n"
              "log_path = " + d + "/dovecot.log\n"
              "mail_location = maildir:~/Maildir\n"
              "default_login_user = dovenull\n"
              "default_internal_user = dovecot\n"
              "default_internal_group = dovecot\n"
              "first_valid_uid = 1\n"
              "auth_failure_delay = 0\n"

              "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + d + "/passwd\n}\n"
              "userdb {\n  driver = passwd-file\n  args = " + d + "/passwd\n}\n"
              "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
                  std::to_string(m_port) +
                  "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n  chroot =\n"
              // One login process, started with the server, takes every
              // connection, and sessions find a mail process waiting: the
              // client waits about 2 s for a greeting and a login's reply,
              // which starting a process for each on a busy machine can
              // exceed.
              "  service_count = 0\n  process_min_avail = 1\n}\n"
              "service imap {\n  process_min_avail = 4\n}\n"
              // No growing delays after a refused login (the auth penalty):
              // the tests log in many times from one address.
              "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n");
    pid_t child = ::fork();
    if (child == 0) {
        // Dovecot's master stays in the background: it must not hold the test's
        // output pipes open, or the test runner waits for it.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(binary.c_str(), binary.c_str(), "-c", (d + "/dovecot.conf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0); // dovecot forks its master into the background and returns
    // Also catches a failed exec, for which the child exits with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "dovecot did not start: " + ReadFile(d + "/dovecot.log");
        return false;
    }
    // Ready once it greets a connection; a generous limit only as a safety net.
    const int64_t deadline = NowMs() + 15000;
    while (!Greets(m_port, deadline)) {
        if (NowMs() > deadline) {
            error = "dovecot does not greet: " + ReadFile(d + "/dovecot.log");
            return false;
        }
        // A refused connection returns at once, so without this pause the loop would spin until
        // the server listens.
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Delivers as Maildir prescribes: write into tmp, then rename, so that Dovecot never sees half a
// mail. The counter keeps names apart within one second.
void Dovecot::Deliver(const std::string& user, const std::string& message, bool seen)
{
    const std::string name = std::to_string(::time(nullptr)) + ".vortel" + std::to_string(++m_counter) + "." +
                             std::to_string(::getpid()) + ".test";
    const std::string tmp = MaildirOf(user) + "/tmp/" + name;
    WriteFile(tmp, message);
    ::chown(tmp.c_str(), kMailUid, kMailUid);
    // The suffix ":2,S" in cur marks a mail as seen; a file in new has no flags and counts as
    // unseen.
    const std::string target = seen ? MaildirOf(user) + "/cur/" + name + ":2,S" : MaildirOf(user) + "/new/" + name;
    std::filesystem::rename(tmp, target);
}

void Dovecot::Empty(const std::string& user)
{
    namespace fs = std::filesystem;
    // Removes Dovecot's own index and UID list along with the mails, so the mailbox starts from
    // scratch.
    fs::remove_all(m_dir + "/mail/" + user);
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(MaildirOf(user) + "/" + sub);
    for (const auto& entry : fs::recursive_directory_iterator(m_dir + "/mail/" + user))
        ::chown(entry.path().c_str(), kMailUid, kMailUid);
    ::chown((m_dir + "/mail/" + user).c_str(), kMailUid, kMailUid);
}

// Raises the UID the next mail gets by editing the first line of Dovecot's UID list. With 5000, "3
// V1 N2 G7" becomes "3 V1 N5000 G7".
bool Dovecot::BumpNextUid(const std::string& user, uint32_t nextUid)
{
    const std::string path = MaildirOf(user) + "/dovecot-uidlist";
    std::string text = ReadFile(path);
    size_t lineEnd = text.find('\n');
    if (text.empty() || lineEnd == std::string::npos)
        return false;
    std::string header = text.substr(0, lineEnd);
    size_t n = header.find(" N");
    if (n == std::string::npos)
        return false;
    size_t end = header.find(' ', n + 2);
    // The number runs up to the next space, or to the end of the line if nothing follows it.
    header.replace(n + 2, (end == std::string::npos ? header.size() : end) - (n + 2), std::to_string(nextUid));
    const std::string tmp = path + ".vortel";
    WriteFile(tmp, header + text.substr(lineEnd));
    ::chown(tmp.c_str(), kMailUid, kMailUid);
    std::filesystem::rename(tmp, path);
    return true;
}

void Dovecot::Stop()
{
    std::string pidText = ReadFile(m_dir + "/run/master.pid");
    pid_t pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
    // A missing PID file gives 0 here, and kill() with 0 would signal the test's own process
    // group.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        const int64_t deadline = NowMs() + 10000;
        // Signal 0 only asks whether the process exists. The master has detached itself and is no
        // child of the test, so waitpid() cannot be used.
        while (::kill(pid, 0) == 0 && NowMs() < deadline)
            std::this_thread::sleep_for(20ms);
    }
    // Taking the error code keeps remove_all() from throwing while the test program shuts down.
    std::error_code ec;
    if (!std::getenv("VORTEL_KEEP_DOVECOT"))
        std::filesystem::remove_all(m_dir, ec);
}

void PointLibraryAtPort(uint16_t port)
{
    // Static, so the exit handler can reach it without a capture. It is constructed before the
    // handler is registered and therefore still exists when the handler runs.
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/vortel-settings-XXXXXX";
        int fd = ::mkstemp(pattern);
        ::close(fd);
        path = pattern;
        std::atexit([] { ::unlink(path.c_str()); });
    }
    WriteFile(path, "[Vortel]\nPort=" + std::to_string(port) + "\n");
    ::setenv("OVIK_SETTINGS", path.c_str(), 1);
}

} // namespace imaptest
