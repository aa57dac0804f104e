#include "updater/downloader.h"

#include "updater/update_log.h"

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace updater {

namespace {

void GlobalInit()
{
    // libcurl's global set-up is process-wide and not thread-safe, so it is
    // done once per process, not per downloader, and never undone while a
    // download of another thread may run.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct WriteContext {
    std::string path;      // final name
    std::string partPath;  // written here, renamed on success
    FILE* file = nullptr;
    uint64_t bytes = 0;
    uint64_t maxBytes = 0;
    bool openFailed = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* userData)
{
    auto* context = static_cast<WriteContext*>(userData);
    size_t total = size * count;
    if (!context->file) {
        context->file = std::fopen(context->partPath.c_str(), "wb");
        if (!context->file) {
            context->openFailed = true;
            return 0; // libcurl ends the transfer with a write error
        }
    }
    context->bytes += total;
    if (context->bytes > context->maxBytes)
        return 0;
    return std::fwrite(data, 1, total, context->file) == total ? total : 0;
}

struct ProgressContext {
    const std::string* url;
    const std::function<void(const char*, double, double)>* callback;
};

int OnDownloadProgress(void* userData, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* context = static_cast<ProgressContext*>(userData);
    if (*context->callback)
        (*context->callback)(context->url->c_str(), static_cast<double>(total), static_cast<double>(now));
    return 0;
}

// Sets the options every request of the updater shares. `log` (may be empty)
// receives each option's name and libcurl's answer, so that update.log shows
// how a download was set up. Beyond following redirects, the requests are
// limited to HTTP(S), fail on a non-2xx answer (an error page is never stored
// as a package), verify HTTPS peers and give up on a server that stops
// sending: each of these keeps a broken or hostile server from leaving a
// stalled updater or a wrong archive behind. libcurl's verbose trace is left
// off: it would copy every header of every request onto the terminal.
// Each option's line carries its own site number (`site`).
using OptionLog = std::function<void(int site, const char* name, CURLcode code)>;
void ApplyCommonOptions(CURL* curl, const std::string& url, const DownloadSettings& settings, const OptionLog& log = {})
{
    auto set = [&](int site, const char* name, CURLcode code) {
        if (log)
            log(site, name, code);
    };
    set(301, "CURLOPT_URL", curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(302, "CURLOPT_FOLLOWLOCATION", curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(303, "CURLOPT_MAXREDIRS", curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stallTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

} // namespace

PackageDownloader::PackageDownloader(std::string url, std::string folder, DownloadSettings settings, UpdateLog* log)
    : m_url(std::move(url)), m_folder(std::move(folder)), m_settings(settings), m_log(log)
{
    GlobalInit();
}

std::string PackageDownloader::LocalFileName() const
{
    size_t slash = m_url.find_last_of('/');
    if (slash == std::string::npos)
        slash = m_url.find_last_of('\\');
    if (slash == std::string::npos)
        return {};
    std::string name = m_url.substr(slash + 1);
    // A query or fragment is not part of the file name; what is left must be
    // a plain name so the file cannot land outside the folder.
    name = name.substr(0, name.find_first_of("?#"));
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos)
        return {};
    return m_folder + name;
}

int PackageDownloader::Download()
{
    if (m_url.empty())
        return 1;
    WriteContext context;
    context.path = LocalFileName();
    context.maxBytes = m_settings.maxBytes;
    auto fail = [&](int code, const char* text) {
        int result = 1;
        if (onDone)
            onDone(context.path.c_str(), &result);
        if (onError)
            onError(code, text);
        return 1;
    };
    if (context.path.empty())
        return fail(0, "no file name in the url");
    // The body goes into "<name>.part" and takes its own name only once the
    // whole of it has arrived and was written; a failed or cut-off download
    // removes the ".part" file, so nothing torn is left under either name.
    context.partPath = context.path + ".part";

    CURL* curl = curl_easy_init();
    if (!curl) {
        if (onError)
            onError(2, "curl_easy_init failed");
        return 1;
    }
    ProgressContext progress{&m_url, &onProgress};
    auto logOption = [&](int site, const char* name, CURLcode code) {
        if (m_log)
            m_log->Write(site, "setopt %s. result = %s", name, curl_easy_strerror(code));
    };
    // The lines read "setopt CURLOPT_URL. result = %s", "setopt CURLOPT_FOLLOWLOCATION. result = %s",
    // "setopt CURLOPT_MAXREDIRS. result = %s", "setopt CURLOPT_WRITEFUNCTION. result = %s",
    // "setopt CURLOPT_WRITEDATA. result = %s" and "setopt CURLOPT_NOPROGRESS. result = %s".
    // No "setopt CURLOPT_VERBOSE. result = %s" line: the trace stays off (see
    // ApplyCommonOptions). The 64-bit progress pair is logged in place of
    // "setopt CURLOPT_PROGRESSFUNCTION. result = %s" and "setopt CURLOPT_PROGRESSDATA. result = %s".
    ApplyCommonOptions(curl, m_url, m_settings, logOption);
    logOption(304, "CURLOPT_WRITEFUNCTION", curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile));
    logOption(305, "CURLOPT_WRITEDATA", curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context));
    logOption(306, "CURLOPT_NOPROGRESS", curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    // The progress callback is libcurl's 64-bit one (the older
    // CURLOPT_PROGRESSFUNCTION is deprecated); the log names what was set.
    logOption(307, "CURLOPT_XFERINFOFUNCTION", curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnDownloadProgress));
    logOption(308, "CURLOPT_XFERINFODATA", curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress));

    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &m_httpStatus);
    curl_easy_cleanup(curl);
    bool closed = true;
    if (context.file)
        closed = std::fclose(context.file) == 0;
    bool opened = context.file != nullptr;

    if (code == CURLE_OK && opened && closed && std::rename(context.partPath.c_str(), context.path.c_str()) == 0) {
        int result = 0;
        if (onDone)
            onDone(context.path.c_str(), &result);
        return 0;
    }
    ::unlink(context.partPath.c_str());
    if (code == CURLE_OK && !opened && !context.openFailed)
        return fail(0, "curl_easy_perform is ok,but open file failed");
    if (code == CURLE_OK)
        return fail(0, "cannot store the downloaded file");
    if (code == CURLE_WRITE_ERROR && context.bytes > context.maxBytes)
        return fail(code, "download larger than allowed");
    return fail(code, curl_easy_strerror(code));
}

double PackageDownloader::QueryContentLength()
{
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    // A HEAD request under the same limits as a download. The header is not
    // echoed into the body (CURLOPT_HEADER): with no write function set,
    // libcurl would print it on standard output.
    ApplyCommonOptions(curl, m_url, m_settings);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    double length = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
            length = static_cast<double>(announced);
    }
    curl_easy_cleanup(curl);
    return length;
}

} // namespace updater
