// Scripted peers for the MSN bridge tests: loopback TCP servers whose
// connections the test reads line by line and writes to, and a small HTTP(S)
// endpoint that answers every request with one canned reply.
#pragma once

#include "platform/socket.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace msntest {

constexpr std::chrono::milliseconds kWait(10000);

// One accepted connection, driven by the test's thread.
class PeerConnection {
public:
    explicit PeerConnection(platform::UniqueFd fd) : m_fd(std::move(fd)) {}
    // The next line without its CR LF; nullopt on time-out or end of stream.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kWait);
    std::optional<std::string> readBytes(size_t count, std::chrono::milliseconds timeout = kWait);
    // Reads lines until one starts with `prefix` (skipping keep-alive PNGs
    // and others); nullopt on time-out.
    std::optional<std::string> readLineStartingWith(const std::string& prefix);
    void send(const std::string& bytes);
    void close() { m_fd.reset(); }

private:
    bool fill(std::chrono::milliseconds timeout);
    platform::UniqueFd m_fd;
    std::string m_buffer;
};

class PeerServer {
public:
    PeerServer();
    uint16_t port() const { return m_port; }
    std::unique_ptr<PeerConnection> accept(std::chrono::milliseconds timeout = kWait);
    // Stops listening, so that connections are refused, and listens again.
    void stopListening() { m_fd.reset(); }
    void listenAgain();

private:
    platform::UniqueFd m_fd;
    uint16_t m_port = 0;
};

// Answers each request with the reply set last (its own thread serves;
// the methods are thread-safe). With a TLS context it
// speaks HTTPS.
class HttpEndpoint {
public:
    explicit HttpEndpoint(SSL_CTX* tls = nullptr);
    ~HttpEndpoint();
    uint16_t port() const { return m_port; }
    void setReply(const std::string& reply);
    std::vector<std::string> requests() const;

private:
    void run();
    void serve(int fd);

    SSL_CTX* m_tls;
    platform::UniqueFd m_fd;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_reply;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A throw-away self-signed certificate for 127.0.0.1 with its key.
struct TestCertificate {
    TestCertificate();
    ~TestCertificate();
    SSL_CTX* serverContext() const { return m_ctx; }
    bool writePem(const std::string& path) const;

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
    SSL_CTX* m_ctx = nullptr;
};

} // namespace msntest
