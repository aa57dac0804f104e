// The stanzas of adding contacts and searching users: what the client sends
// (subscribe requests, the answer to a request, the user-find request and its
// page limit) and the readers of what the server pushes or replies (a
// request, an answer, one page of search results). Builders return the
// serialised stanza; readers take a received document and never throw.
// Any thread; no shared state.
#pragma once

#include "common/xml_document.h"
#include "controls/search_list.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ---- Subscribe, answer ------------------------------------------------------------

// <presence to type="subscribe" from><item><uid/><group/><text/></item></presence>;
// no id: the answer comes later as its own presence.
std::wstring BuildSubscribeRequest(const std::wstring& to, const std::wstring& from, const std::wstring& group,
                                   const std::wstring& text);

// The answer to a request: "both" with two items (the own account in the
// chosen group, the requester in the requester's group) or "cancel" alone.
std::wstring BuildRequestReply(const std::wstring& requester, const std::wstring& requesterGroup,
                               const std::wstring& chosenGroup, bool accept, const std::wstring& from);

// A request another user sent (presence of type "subscribe").
struct ContactRequestRecord {
    std::wstring group; // item/group: where the requester filed the user
    std::wstring from;
    std::wstring to;
    std::wstring text;  // item/text, possibly empty
};
// Nothing when the document is no presence of type "subscribe" or has no sender.
std::optional<ContactRequestRecord> ReadContactRequest(CXmlDocument& document);

// An answer to the user's own request (presence of type "both" or "cancel").
struct ContactAnswer {
    bool accepted = false;
    std::wstring from;
};
// Nothing when the document is no such presence or has no sender.
std::optional<ContactAnswer> ReadContactAnswer(CXmlDocument& document);

// ---- User find ----------------------------------------------------------------------

// The order-by values of the search page's order entries, in entry order.
inline constexpr std::array<const wchar_t*, 6> kOrderByValues = {L"uid",        L"name",   L"realname",
                                                                 L"department", L"status", L"gender"};
// The position of an order-by value in kOrderByValues, or -1.
int OrderByColumn(const std::wstring& value);

struct UserFindCondition {
    std::wstring from, uid, name, nativeplace, email, company, favor, telephone, department, duty, gender, realname,
        status, orderBy;
};

// <iq method="user" type="find" id from><condition>…</condition></iq>: the
// non-empty conditions in a fixed order, then status and order-by. Empty
// when `from` is empty.
std::wstring BuildUserFindRequest(const UserFindCondition& condition, const std::wstring& id);
// The request with <limit>offset,count</limit> appended to the root; empty
// when the request is not XML.
std::wstring AddSearchLimit(const std::wstring& request, int32_t offset, int32_t count);
// The same request under another id (each page request gets an id of its
// own, so a reply is never taken for another page's); empty when the request
// is not XML or has no root.
std::wstring WithRequestId(const std::wstring& request, const std::wstring& id);
// The root's id and condition/order-by of a request; empty texts when absent.
struct FindRequestInfo {
    std::wstring id;
    std::wstring orderBy;
};
std::optional<FindRequestInfo> ReadFindRequest(const std::wstring& request);

// One received page of search results.
struct SearchReplyPage {
    std::wstring id;
    bool error = false;              // type "error"
    bool parsed = false;             // iq/result read
    int32_t total = 0;               // result/@total
    std::vector<SearchResultRow> rows;
    std::string xml;                 // the reply as received, UTF-8 (what the cache keeps)
};
// Parses a reply (or a cached reply text). Never throws.
SearchReplyPage ParseSearchReply(CXmlDocument& document);
SearchReplyPage ParseSearchReplyText(const std::string& utf8);
