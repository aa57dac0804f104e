// The client's log sent to a file of its own for the length of a scope, at a
// chosen level, so that a test can read the lines the client wrote. The file
// is "<name>.log" in the folder the tests run in ($OVIK_HOME); lines are in
// the file as soon as they are written.
#pragma once

#include "event/client_log.h"
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

class ClientLogCapture {
public:
    // A negative `level` keeps the level as it is.
    explicit ClientLogCapture(const std::string& name, int level = -1)
        : m_base(Folder() + "/" + name), m_before(ClientLog()), m_level(platform::GetLevel())
    {
        std::remove(Path().c_str());
        m_log = platform::CreateLogA(m_base);
        SetClientLog(m_log);
        if (level >= 0)
            platform::SetLevel(level);
    }
    ~ClientLogCapture() { Stop(); }
    ClientLogCapture(const ClientLogCapture&) = delete;
    ClientLogCapture& operator=(const ClientLogCapture&) = delete;

    // False when the log file could not be made.
    bool Open() const { return m_log != 0; }
    // Puts the earlier log and level back and closes the file (also done at
    // the end of the scope); Text still reads it.
    void Stop()
    {
        if (!m_log)
            return;
        platform::SetLevel(m_level);
        SetClientLog(m_before);
        platform::CloseLog(m_log);
        m_log = 0;
    }
    // Everything written so far.
    std::string Text() const
    {
        std::ifstream in(Path());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Path() const { return m_base + ".log"; }

private:
    static std::string Folder()
    {
        const char* home = std::getenv("OVIK_HOME");
        return home ? home : ".";
    }

    std::string m_base;
    platform::LogHandle m_before;
    int m_level;
    platform::LogHandle m_log = 0;
};

} // namespace testsupport
