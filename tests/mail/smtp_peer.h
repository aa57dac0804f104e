// The SMTP peer the mail tests send to: tests/mail/smtp_server.py in one
// mode, storing each accepted message in a folder of its own.
#pragma once

#include "testsupport/fixtures.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mailtest {

inline std::string SmtpScript() { return std::string(OVIK_SOURCE_DIR) + "/tests/mail/smtp_server.py"; }

struct SmtpServer {
    explicit SmtpServer(const std::string& mode, std::vector<std::string> tls = {})
        : peer(SmtpScript(), [&] {
              std::vector<std::string> args = {store.path().string(), mode};
              args.insert(args.end(), tls.begin(), tls.end());
              return args;
          }())
    {
    }
    // The folders of the messages accepted so far.
    std::vector<std::filesystem::path> messages() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(store.path()))
            if (entry.path().extension() != ".tmp")
                found.push_back(entry.path());
        return found;
    }
    testsupport::TempDir store;
    testsupport::PythonPeer peer;
};

} // namespace mailtest
