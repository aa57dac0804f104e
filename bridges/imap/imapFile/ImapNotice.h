// The two XML notices the checker hands to its host (the unread count and
// one new message), and how a message's sender, subject and date are taken
// from its ENVELOPE and decoded. Thread-safe (no state).
#pragma once

#include "imapFile/ImapReply.h"

#include <string>
#include <string_view>

namespace vortel {

// What one mail notice says about a message. Each field holds at most
// kMailInfoFieldMax bytes of UTF-8, cut at a character boundary.
struct ImapMailInfo {
    std::string time;
    std::string subject;
    std::string from;
};

constexpr size_t kMailInfoFieldMax = 259;

// The address every notice names in its `to` attribute.
inline constexpr const char* kNoticeAddress = "mailcheck@localhost";

// Decodes the MIME encoded words (RFC 2047, B and Q encodings) of a header
// text and turns everything into narrow UTF-8 text; the blanks between two
// adjacent encoded words are dropped, text outside encoded words is kept.
// Every encoded word is decoded, in whatever charset it names: mailers split
// a long subject into several words, and a subject cut after the first would
// reach the user as a fragment.
std::string DecodeMimeWords(std::string_view text);

// Fills `info` from an ENVELOPE value (date, subject, from, ...). False when
// the value is not an envelope list. The date loses its time zone; the sender
// is the first from-address's personal name, or its mailbox name when the
// name is NIL or empty (an empty name would name nobody). The envelope is
// read as the IMAP list it is, not by searching quotes and parentheses in the
// reply's text: a subject holding a parenthesis or a quote would otherwise
// shift every field after it.
bool ParseEnvelope(const ImapValue& envelope, ImapMailInfo& info);

// The same from a FETCH response; false when it carries no ENVELOPE.
bool ParseEnvelope(const ImapResponse& fetch, ImapMailInfo& info);

// The notices, printed with four blanks of indentation per level and no XML
// declaration.
std::string BuildCountNotice(int count);
std::string BuildMailNotice(const ImapMailInfo& info, int count);
// Told through the count slot when the connection to the server is lost
// while logged in (the server closed it, or left a command unanswered): the
// count notice's form with the type "mail_lost" and the count 0. No notice
// follows until the host connects and logs in again.
std::string BuildLostNotice();

} // namespace vortel
