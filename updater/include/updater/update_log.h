// The update log: "update.log" in the client folder, started afresh by every
// update run, one line per step. Each line is opened, written and closed, so
// the file can be read while the updater runs. Thread-safe.
#pragma once

#include <mutex>
#include <string>

namespace updater {

class UpdateLog {
public:
    // Deletes an earlier log and starts writing "<clientFolder>update.log".
    // False (and nothing written later) when the folder is empty.
    bool Open(const std::string& clientFolder);
    bool isOpen() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

    // One line "<date> <time> [<site>] <message> ": `site` is a constant
    // number per place in the code that writes it.
    void Write(int site, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    std::mutex m_mutex;
    std::string m_path;
};

} // namespace updater
