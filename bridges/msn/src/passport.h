// Passport 1.4 sign-in over HTTPS: one GET with the authorisation header,
// no redirects, certificate checks on; the ticket comes back in a response
// header. Thread-safe (each call makes its own request).
#pragma once

#include <string>
#include <string_view>

namespace quasel {

// Result codes besides 0 (ticket found) and an HTTP status other than 200.
constexpr int kPassportTransportError = 100; // network, TLS or certificate failure
constexpr int kPassportNoTicket = 101;       // 200 without a usable ticket

struct PassportRequest {
    std::string url;        // the login address; only https is requested
    std::string caFile;     // extra trusted certificates; empty: the system's store
    std::string orgUrl;     // the messenger site named in the header, not yet encoded
    std::string account;
    std::string password;
    std::string challenge;  // as the notification server sent it
    int counter = 0;        // the transaction counter, part of the agent name
};

struct PassportResult {
    int code = kPassportTransportError;
    std::string ticket;
};

// The value of the Authorization header; empty when a field holds a line
// break (which would let it add headers of its own).
std::string BuildPassportAuthorization(const PassportRequest& request);

// Finds the ticket between "from-PP='" and "',ru=" in the raw response
// headers, scanning from position 10. False when either mark is missing,
// the ticket is empty or longer than maxLength.
bool ExtractPassportTicket(std::string_view headers, std::string& ticket, size_t maxLength = 999);

PassportResult DoHTTPSAuthentication(const PassportRequest& request);

} // namespace quasel
