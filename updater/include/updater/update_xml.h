// The two XML documents of an update: the server's update description
// (update.xml: the versions that can be installed) and the update-info
// document inside every package (update-info.xml: what to do with each file).
// One reader per thread.
#pragma once

#include "updater/version_number.h"

#include <cstdint>
#include <functional>
#include <string>

namespace updater {

// One installable client version.
struct package {
    VersionNumber version;
    std::string url;          // below "/im/" on the update server
    std::string description;  // Base64 of UTF-8, decoded only for display
    bool restart = false;     // "restart-os" is exactly "yes"
    // Optional checks of the archive: its byte count (-1: not given) and its
    // SHA-256 as hex (empty: not given).
    int64_t size = -1;
    std::string sha256;
};

// One file of one package.
struct packageaction {
    VersionNumber version;    // the update-info document's version
    std::string name;         // relative to the package folder and the client folder
    // The package folder ends with "/", the path separator here, where a
    // Windows path would end with a backslash.
    std::string folder;
    std::string action;       // "execute", "execute_delete", "remove" or anything else (copy)
    int32_t priority = 0;
};

// Result codes of both readers.
enum ParseResultCode {
    PARSE_OK = 0,
    PARSE_LOAD_FAILED = 1,
    PARSE_NO_FILE = 2,
    PARSE_NO_ROOT = 3,
    PARSE_NO_CLIENT_BLOCK = 4,
    PARSE_NO_VERSION = 5,
    PARSE_NO_FILES = 6,
    PARSE_NOT_NEWER = 13,
};
const char* ResultText(int code);

class ParseUpdateXml {
public:
    explicit ParseUpdateXml(const VersionNumber& current) : m_current(current) {}

    // Plain callbacks stand for the signals of each accepted entry and of
    // each file entry: every reader has exactly one receiver, the updater
    // that owns it, which sets them before it reads. Records live only
    // during the call; keep a copy.
    std::function<void(const package&)> onPackage;
    std::function<void(const packageaction&)> onPackageAction;

    // Reads `path` as update-info when its name contains "update-info.xml",
    // else as an update description when it contains "update.xml", and stores
    // the result code; any other path is left alone.
    void ParseFile(const std::string& path, int* result);
    int ParseUpdateDescription(const std::string& path);
    int ParseUpdateInfo(const std::string& path);

    // The same over text held in memory; `folder` is what the file's folder
    // would have been.
    int ParseUpdateDescriptionText(const std::string& xml);
    int ParseUpdateInfoText(const std::string& xml, const std::string& folder);

private:
    VersionNumber m_current;
};

} // namespace updater
