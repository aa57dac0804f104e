// One reader per kind of received stanza. Each takes the stanza's parsed
// CXmlDocument and fills a record its caller provides; none sends or posts
// anything. Conventions shared by all of them:
//  - a missing child element or attribute reads as empty text, a missing
//    number as 0; a decimal number is taken from its leading digits (an
//    optional sign first, leading blanks skipped, 0 when there are none,
//    values beyond the 32-bit range held at its ends);
//  - a missing element that a further read depends on is a failure: the
//    reader stops there and reports false (1 for the two error readers),
//    keeping whatever it had already written into the record.
// Parse thread (or the locked-time replay thread); the readers share no
// state, so any thread may call them on a document it owns.
#pragma once

#include "message/records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CXmlDocument;
namespace pugi {
class xml_node;
}

// ---- Users: presence, vCard, business card, avatar, social network ------------

// Reads the `presence` stanza's `user` children (or, when it has none, the
// `presence` element itself) and appends one record per entry that could be
// read, in document order. True unless the stanza has no `presence` element.
bool UnPackPresenceList(CXmlDocument& document, std::vector<PresenceRecord>& list);
// One presence entry (a `presence` or `user` element).
bool UnPackPresenceItem(const pugi::xml_node& element, PresenceRecord& record);

// iq/vcard → s1 name, s2 avatar id (avatar/md5), s4 department, s5 gender.
// A vCard without `avatar` fails after name and gender are read.
bool UnPackVCard(CXmlDocument& document, FiveStringRecord& record);

// iq/vcard → s1 realname, s2 department, s3 duty, s4 email, s5 telephone,
// s6 mobilephone, s7 extension; then writes the card into the card cache of
// `account` (the signed-in account), section `uid`. The cache is only
// written when both name a file and a section safely (see BusinessCardCachePath
// and IsValidIniSection); otherwise the record is still filled and the result
// is true.
bool UnPackBusinessCard(CXmlDocument& document, SevenStringRecord& record, const std::wstring& account);
// The card cache file of an account: temporary folder + "~" + account +
// ".eul"; empty when the account cannot be part of a file name (empty, a
// path separator, a line break, "." or "..").
std::wstring BusinessCardCachePath(const std::wstring& account);
// True when `name` can stand as an INI section name and reads back as
// itself: not empty, no "]", no "[", no line break, no NUL, no blank at
// either end.
bool IsValidIniSection(std::wstring_view name);

// iq/md5 and iq/data (the Base64 text of the picture file).
bool UnPackAvatar(CXmlDocument& document, std::wstring& avatarId, std::wstring& data);

// ovik/sns: the last blog of bloglist, every photo of photolist. Fails
// without bloglist, and without photolist after the blog is read.
bool UnPackSnsInfo(CXmlDocument& document, SnsInfoRecord& record);

// ---- Messages, files, group chat, errors -----------------------------------------

// message → s1 from, s2 subject, s3 time, s4 body, s5 directpopup. The time
// is the `time` child's text; when that is empty, the `time` attribute (seconds
// since 1970, UTC) in local time as "%Y-%m-%d %H:%M"; failing that, the
// current local time in the same form.
bool UnPackSysMessage(CXmlDocument& document, FiveStringRecord& record);
bool UnPackChatMessage(CXmlDocument& document, ChatMessageRecord& record);
// The same, except that a body of at least `utf8From` UTF-8 bytes is kept
// as it came in `utf8Body`, `body` left empty.
bool UnPackChatMessage(CXmlDocument& document, ChatMessageRecord& record, size_t utf8From);
// message/x's `method`.
bool UnPackEventMessage(CXmlDocument& document, ChatEventRecord& record);

// message/file[/data]: from, file hash, data id, data hash, data text.
bool UnPackFileData(CXmlDocument& document, FiveStringRecord& record);
// from, file hash, data id, data result.
bool UnPackFileDataResult(CXmlDocument& document, FourStringRecord& record);
// The file offer: from, file id, file hash, file name, file size.
bool UnPackFileSend(CXmlDocument& document, FiveStringRecord& record);
bool UnPackFileResult(CXmlDocument& document, FileResultRecord& record);
// message/udpfile: from, eIP, ePort, lIP, lPort, nNatType, unique.
bool UnPackUdpFileStunInfo(CXmlDocument& document, SevenStringRecord& record);
bool UnPackUdpFileStunResponse(CXmlDocument& document, StunResponseRecord& record);

bool UnPackGroupMessage(CXmlDocument& document, RoomMessageRecord& record);
bool UnPackGroupPresence(CXmlDocument& document, RoomEventRecord& record);

// translate_im: method, pid, type, jid.
bool UnPackTranslateIm(CXmlDocument& document, std::wstring& method, std::wstring& pid, std::wstring& type,
                       std::wstring& jid);

// The callers preset the code to -1 ("no code given").
// iq with type "error": the `error` child's number. 0, or 1 without an `iq`.
int UnPackErrorCode(CXmlDocument& document, int32_t& code);
// The `error` stanza's number. 0 (1 only when the document cannot be read).
int UnPackStanzaError(CXmlDocument& document, int32_t& code);
// A message with type "error" (a message the server did not take): its `to`
// and its `error` child's number, the code staying -1 without one. False when
// the document is no message of type "error".
bool UnPackMessageError(CXmlDocument& document, MessageErrorRecord& record);

// ---- Votes, search, announcements, mail notices --------------------------------

// iq/list/vote-id: is-expire "y" → expired, anything else → current. Both
// lists are cleared first.
bool UnPackVoteList(CXmlDocument& document, std::vector<std::wstring>& expired, std::vector<std::wstring>& current);
bool UnPackVote(CXmlDocument& document, VoteRecord& record);
// iq/result/item. The holder is replaced by this result: its earlier records
// are dropped, and its count is always the number of records it holds.
// Parses the document's source first when it was not loaded.
bool UnPackSearchResult(CXmlDocument& document, SearchResultHolder& holder);
// iq/list/id appended in order; false for a reply of type "error".
bool UnPackProclaimList(CXmlDocument& document, std::vector<std::wstring>& ids);
// iq/proclamation → s1 id, s2 sender, s3 time, s4 expire-time, s5 subject,
// s6 body; s7 is the caller's. False (record untouched) for type "error".
bool UnPackProclaim(CXmlDocument& document, SevenStringRecord& record);
// False for a reply of type "error" or without `iq`.
bool UnPackProclaimReply(CXmlDocument& document);
// message/count.
bool UnPackMailCount(CXmlDocument& document, std::wstring& count);
// message: attribute from; children subject, body, time.
bool UnPackNewMail(CXmlDocument& document, std::wstring& from, std::wstring& subject, std::wstring& body,
                   std::wstring& time);

// ---- Helpers the readers share ---------------------------------------------------

// The number from the leading digits of `text` (see the conventions above).
int32_t ParseDecimal(std::wstring_view text);
int64_t ParseDecimal64(std::wstring_view text);
