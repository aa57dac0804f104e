// The sample server's control socket: a Unix-domain socket (mode 0600, in a
// folder only its owner may enter) on which a test or a person pushes
// stanzas to signed-in users. Each line is a command; each command gets one
// line back:
//   push <uid> <xml-stanza-on-one-line>   →  "ok" | "error <why>"
// Lines are limited to kMaxLine bytes (a longer one is answered with an
// error and its connection closed); at most kMaxClients connections at once.
//
// Thread-safe: the socket is served on its own thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace imtest {

class SampleOrganisation;

class ControlSocket {
public:
    // Room for a push of a stanza as large as a frame may carry (16 MiB).
    static constexpr size_t kMaxLine = 20 * 1024 * 1024;
    static constexpr size_t kMaxClients = 8;

    explicit ControlSocket(SampleOrganisation& organisation) : m_organisation(organisation) {}
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Listens on `path`. Its folder is made (0700) when missing; an
    // existing folder must be owned by this user and closed to others.
    // False with a reason otherwise.
    bool Open(const std::string& path, std::string* error = nullptr);

    // One command line (without its line end) and its answer.
    std::string Execute(const std::string& line);

private:
    void Serve();

    SampleOrganisation& m_organisation;
    std::string m_path;
    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
};

} // namespace imtest
