// One HTTP(S) download of the updater over libcurl: the response body of one
// URL stored as one file of a folder. Redirects are followed, time-outs apply,
// non-2xx answers fail, HTTPS peers are verified with the system's
// certificates. One downloader per request; call from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace updater {

class UpdateLog;

struct DownloadSettings {
    long connectTimeoutMs = 15000;
    // The transfer is abandoned when fewer than one byte per second arrives
    // for this long.
    long stallTimeoutSec = 60;
    // Whole-request limit; 0 means none (packages may be large).
    long totalTimeoutMs = 0;
    long maxRedirects = 20;
    // Largest body accepted: a bigger one ends the download with "download
    // larger than allowed", so a runaway server cannot fill the disk.
    uint64_t maxBytes = 1ull << 30;
};

// libcurl's code for a connection that could not be made.
constexpr int kCouldntConnect = 7;

class PackageDownloader {
public:
    PackageDownloader(std::string url, std::string folder, DownloadSettings settings = {}, UpdateLog* log = nullptr);

    // Emitted before Download returns, completion first: (local path, result
    // 0 stored / 1 failed); on failure then (libcurl code or 0, text).
    std::function<void(const char* path, int* result)> onDone;
    std::function<void(int code, const char* text)> onError;
    // (URL, expected total, received so far) of this download.
    std::function<void(const char* url, double total, double now)> onProgress;

    // The folder plus the URL's last component; empty when the URL has no
    // separator or the component is not a plain file name.
    std::string LocalFileName() const;
    // 0 when the whole body was stored under LocalFileName(), 1 otherwise. A
    // failed download leaves no file behind.
    int Download();
    // The announced body size; -1 when the server gives none, 0 on failure.
    double QueryContentLength();

    long httpStatus() const { return m_httpStatus; }

private:
    std::string m_url;
    std::string m_folder;
    DownloadSettings m_settings;
    UpdateLog* m_log;
    long m_httpStatus = 0;
};

} // namespace updater
