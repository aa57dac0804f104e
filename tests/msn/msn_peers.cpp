/*
 * Plays the server side for the tests on loopback sockets. A PeerConnection collects received
 * bytes in one buffer, from which lines and counted payloads are cut in turn, so both kinds of
 * read can be mixed freely. An HttpEndpoint serves one client at a time on its own thread and
 * shares only the reply and the recorded requests with the test, under a mutex. It borrows its TLS
 * context, so the TestCertificate that made it must outlive the endpoint.
 */
#include "msn_peers.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace msntest {

// Does one wait and one read of at most 4096 bytes. A closed descriptor, a time-out, the end of
// the stream and an error all give false, so callers cannot tell them apart.
bool PeerConnection::fill(std::chrono::milliseconds timeout)
{
    if (!m_fd.valid())
        return false;
    int events = platform::PollFd(m_fd.get(), POLLIN, timeout);
    if (events <= 0)
        return false;
    char buffer[4096];
    ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    m_buffer.append(buffer, static_cast<size_t>(n));
    return true;
}

// A line already buffered is returned without touching the socket. The time-out holds for each
// wait, not for the whole line, and an unfinished line stays in the buffer after a failure.
std::optional<std::string> PeerConnection::readLine(std::chrono::milliseconds timeout)
{
    for (;;) {
        size_t end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        if (!fill(timeout))
            return std::nullopt;
    }
}

// Takes all `count` bytes or none: on failure what has arrived stays buffered, and bytes beyond
// the count are left for the next read.
std::optional<std::string> PeerConnection::readBytes(size_t count, std::chrono::milliseconds timeout)
{
    while (m_buffer.size() < count)
        if (!fill(timeout))
            return std::nullopt;
    std::string bytes = m_buffer.substr(0, count);
    m_buffer.erase(0, count);
    return bytes;
}

std::optional<std::string> PeerConnection::readLineStartingWith(const std::string& prefix)
{
    for (;;) {
        auto line = readLine();
        if (!line)
            return std::nullopt;
        // Searching backwards from position 0 can match only at the start of the line. Lines
        // passed over are gone for later reads.
        if (line->rfind(prefix, 0) == 0)
            return line;
    }
}

void PeerConnection::send(const std::string& bytes)
{
    platform::SendAll(m_fd.get(), bytes);
}

PeerServer::PeerServer()
{
    // Port 0 lets the system pick a free one, which is then read back from the socket.
    m_fd = platform::ListenTcp("127.0.0.1", 0);
    m_port = platform::LocalPort(m_fd.get());
}

void PeerServer::listenAgain()
{
    // The same port is bound again, so an address handed out earlier keeps working.
    m_fd = platform::ListenTcp("127.0.0.1", m_port);
}

std::unique_ptr<PeerConnection> PeerServer::accept(std::chrono::milliseconds timeout)
{
    if (platform::PollFd(m_fd.get(), POLLIN, timeout) <= 0)
        return nullptr;
    int fd = ::accept(m_fd.get(), nullptr, nullptr);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PeerConnection>(platform::UniqueFd(fd));
}

HttpEndpoint::HttpEndpoint(SSL_CTX* tls) : m_tls(tls)
{
    m_fd = platform::ListenTcp("127.0.0.1", 0);
    m_port = platform::LocalPort(m_fd.get());
    m_reply = "HTTP/1.1 500 Not Set\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The thread starts last, once the socket and the first reply it uses are in place.
    m_thread = std::thread(&HttpEndpoint::run, this);
}

HttpEndpoint::~HttpEndpoint()
{
    // The flag is set before the shutdown wakes the poll, so the loop finds it on its next check.
    // The join must come before the members go, as the thread still uses them.
    m_stop = true;
    ::shutdown(m_fd.get(), SHUT_RDWR);
    m_thread.join();
}

void HttpEndpoint::setReply(const std::string& reply)
{
    std::lock_guard lock(m_mutex);
    m_reply = reply;
}

std::vector<std::string> HttpEndpoint::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpEndpoint::run()
{
    while (!m_stop) {
        if (platform::PollFd(m_fd.get(), POLLIN, std::chrono::milliseconds(200)) <= 0)
            continue;
        int fd = ::accept(m_fd.get(), nullptr, nullptr);
        if (fd < 0)
            continue;
        // Closes the connection on every way out of serve; SSL_free leaves a descriptor set with
        // SSL_set_fd open.
        platform::UniqueFd owned(fd);
        serve(fd);
    }
}

void HttpEndpoint::serve(int fd)
{
    SSL* ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(m_tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) <= 0) { // a client that refuses the certificate ends here
            SSL_free(ssl);
            // OpenSSL keeps its errors per thread, so leftovers would be seen by the next
            // connection served here.
            ERR_clear_error();
            return;
        }
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        // Bytes OpenSSL has already decrypted do not show in a poll of the socket, so SSL_pending
        // is asked too.
        if (platform::PollFd(fd, POLLIN, kWait) <= 0 && !(ssl && SSL_pending(ssl)))
            break;
        int n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // Recorded before the reply goes out, so a client that has its answer
    // always finds its request counted.
    std::string reply;
    {
        // The lock covers only the copy and the record, so a slow client never holds up setReply
        // or requests.
        std::lock_guard lock(m_mutex);
        reply = m_reply;
        m_requests.push_back(request);
    }
    if (ssl) {
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
        SSL_free(ssl);
    } else {
        platform::SendAll(fd, reply);
    }
}

TestCertificate::TestCertificate()
{
    m_key = EVP_RSA_gen(2048);
    m_cert = X509_new();
    // Versions count from zero: 2 means X.509 v3, which the extensions below need.
    X509_set_version(m_cert, 2);
    // The certificates share one issuer name, so each gets its own serial number.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(m_cert), serial++);
    // Valid from an hour ago until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(m_cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(m_cert), 86400);
    X509_set_pubkey(m_cert, m_key);
    X509_NAME* name = X509_get_subject_name(m_cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(m_cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m_cert, m_cert, nullptr, nullptr, 0);
    // The address stands in the alternative name, where clients look for an IP, and CA:TRUE lets
    // the certificate act as its own trusted root.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(m_cert, ext, -1);
        // X509_add_ext stores a copy, so this one is freed here.
        X509_EXTENSION_free(ext);
    }
    // Signing comes after every field is set, since a later change would break the signature.
    X509_sign(m_cert, m_key, EVP_sha256());
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(m_ctx, m_cert);
    SSL_CTX_use_PrivateKey(m_ctx, m_key);
}

TestCertificate::~TestCertificate()
{
    // The context holds its own references to the certificate and key, so all three are released.
    SSL_CTX_free(m_ctx);
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

// Writes the certificate without its key, for a client to use as its CA file.
bool TestCertificate::writePem(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = PEM_write_X509(f, m_cert) == 1;
    std::fclose(f);
    return ok;
}

} // namespace msntest
