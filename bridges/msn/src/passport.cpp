#include "passport.h"

#include "msn_text.h"

#include <curl/curl.h>

#include <mutex>

namespace quasel {

namespace {

// Response headers kept for the ticket scan: enough for a long ticket with
// the headers before it, bounded against a server that never stops sending.
constexpr size_t kMaxHeaderBytes = 16384;

size_t collectHeader(char* data, size_t size, size_t count, void* user)
{
    auto* headers = static_cast<std::string*>(user);
    size_t bytes = size * count;
    if (headers->size() < kMaxHeaderBytes)
        headers->append(data, std::min(bytes, kMaxHeaderBytes - headers->size()));
    return bytes;
}

size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The messenger site in the OrgURL field: percent-encoded, the dots too, as
// the Passport server expects the site written there.
std::string encodeOrgUrl(std::string_view url)
{
    std::string out;
    for (char c : UrlEncode(url)) {
        if (c == '.')
            out += "%2E";
        else
            out += c;
    }
    return out;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string BuildPassportAuthorization(const PassportRequest& request)
{
    if (HasLineBreak(request.account) || HasLineBreak(request.password) || HasLineBreak(request.challenge) ||
        HasLineBreak(request.orgUrl))
        return {};
    // Credentials are URL-encoded so that a comma or blank in a password
    // cannot end its field early. The value is sent whole, however long: a
    // header cut at a fixed size would lose the challenge after a long password.
    return "Passport1.4 OrgVerb=GET,OrgURL=" + encodeOrgUrl(request.orgUrl) + ",sign-in=" +
           UrlEncode(request.account) + ",pwd=" + UrlEncode(request.password) + ", " + request.challenge + " ";
}

bool ExtractPassportTicket(std::string_view headers, std::string& ticket, size_t maxLength)
{
    static constexpr std::string_view kStart = "from-PP='";
    static constexpr std::string_view kEnd = "',ru=";
    size_t start = std::string_view::npos;
    size_t end = std::string_view::npos;
    for (size_t i = 10; i < headers.size(); ++i) {
        if (headers.compare(i, kStart.size(), kStart) == 0)
            start = i + kStart.size();
        if (headers.compare(i, kEnd.size(), kEnd) == 0) {
            end = i;
            break;
        }
    }
    if (start == std::string_view::npos || end == std::string_view::npos || end <= start)
        return false;
    // The ticket goes into a command line as one word.
    if (end - start > maxLength || !IsPlainToken(headers.substr(start, end - start)))
        return false;
    ticket.assign(headers.substr(start, end - start));
    return true;
}

PassportResult DoHTTPSAuthentication(const PassportRequest& request)
{
    PassportResult result;
    std::string authorization = BuildPassportAuthorization(request);
    if (authorization.empty())
        return result;

    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        return result;
    // "Authorization: Passport1.4 OrgVerb=GET,OrgURL=" and the rest.
    std::string headerLine = "Authorization: " + authorization;
    curl_slist* headerList = curl_slist_append(nullptr, headerLine.c_str());
    std::string agent = std::to_string(request.counter) + "My Session";
    std::string responseHeaders;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Always over TLS: the request carries the password. An address of
    // another scheme fails as a transport error without being tried.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The request blocks the notification connection's reader, so it is
    // bounded: 15 s to connect, 60 s in all.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responseHeaders);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    if (rc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);

    if (rc != CURLE_OK || status <= 0)
        return result;
    if (status != 200) {
        result.code = static_cast<int>(status);
        return result;
    }
    // A 200 answer without a usable ticket gives kPassportNoTicket (101) and
    // no ticket: sending an empty one, or one left from an earlier sign-in,
    // would only be refused by the notification server without a word.
    result.code = ExtractPassportTicket(responseHeaders, result.ticket) ? 0 : kPassportNoTicket;
    return result;
}

} // namespace quasel
