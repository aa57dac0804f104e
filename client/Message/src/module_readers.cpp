// Readers of the replies and notices of the feature modules: votes, user
// search, announcements and mail notices.
#include "message/stanza_readers.h"

#include "common/xml_document.h"
#include "field_table.h"

namespace {

using readers::Child;

using readers::Attribute;
using readers::ChildText;

// Only values taken over as plain text are listed here; UnPackVote reads total, single and the
// options by hand because they need conversion or repeat.
constexpr readers::Field<VoteRecord> kVoteFields[] = {
    Attribute(&VoteRecord::id, L"", L"id"),
    Attribute(&VoteRecord::title, L"", L"title"),
    Attribute(&VoteRecord::owner, L"", L"owner"),
    Attribute(&VoteRecord::createTime, L"", L"create-time"),
    Attribute(&VoteRecord::expireTime, L"", L"expire-time"),
};
constexpr readers::Field<SearchResultRecord> kSearchItemFields[] = {
    Attribute(&SearchResultRecord::uid, L"", L"uid"),
    Attribute(&SearchResultRecord::name, L"", L"name"),
    Attribute(&SearchResultRecord::realname, L"", L"realname"),
    Attribute(&SearchResultRecord::department, L"", L"department"),
    Attribute(&SearchResultRecord::status, L"", L"status"),
    Attribute(&SearchResultRecord::gender, L"", L"gender"),
    Attribute(&SearchResultRecord::birthday, L"", L"birthday"),
};
// The record is positional, so this table fixes which slot holds what: s1 is the id, s5 the
// subject, s6 the body. The id is an attribute of the element while the others are child elements,
// and s7 is not filled.
constexpr readers::Field<SevenStringRecord> kProclaimFields[] = {
    Attribute(&SevenStringRecord::s1, L"", L"id"),
    ChildText(&SevenStringRecord::s2, L"", L"sender"),
    ChildText(&SevenStringRecord::s3, L"", L"time"),
    ChildText(&SevenStringRecord::s4, L"", L"expire-time"),
    ChildText(&SevenStringRecord::s5, L"", L"subject"),
    ChildText(&SevenStringRecord::s6, L"", L"body"),
};

} // namespace

// Sorts the vote ids by their is-expire attribute: with id 7 marked y and id 8 marked n, expired
// becomes {7} and current {8}.
bool UnPackVoteList(CXmlDocument& document, std::vector<std::wstring>& expired, std::vector<std::wstring>& current)
{
    try {
        // Both lists are emptied before anything is read, so a false return leaves no ids from an
        // earlier call, though it may leave some from this reply.
        expired.clear();
        current.clear();
        XmlNode list = GetSubNode(Child(document, L"iq"), L"list");
        for (const XmlNode& vote : SelectNodeList(list, L"vote-id")) {
            std::wstring id = GetNodeText(vote);
            if (NodeAttributeIs(vote, L"is-expire", L"y"))
                expired.push_back(std::move(id));
            else
                current.push_back(std::move(id));
        }
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// The options are appended to the record's lists, which are not cleared first, so pass a fresh
// record for each vote.
bool UnPackVote(CXmlDocument& document, VoteRecord& record)
{
    try {
        XmlNode vote = GetSubNode(Child(document, L"iq"), L"vote");
        readers::ReadFields<VoteRecord>(vote, kVoteFields, record);
        record.total = ParseDecimal(GetNodeAttribute(vote, L"total"));
        // This option is an attribute of the vote and shares its name with the child elements read
        // below. Whatever does not test as single is stored as 0.
        record.single = NodeAttributeIs(vote, L"option", L"single") ? 1 : 0;
        for (const XmlNode& option : SelectNodeList(vote, L"option")) {
            // Both values are read before either list grows: they stay parallel.
            std::wstring text = GetNodeText(option);
            const int32_t total = ParseDecimal(GetNodeAttribute(option, L"total"));
            record.optionTexts.push_back(std::move(text));
            record.optionTotals.push_back(total);
        }
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackSearchResult(CXmlDocument& document, SearchResultHolder& holder)
{
    try {
        if (!document.IsLoaded())
            document.Load();
        // The items are selected before the holder is emptied, so an XmlError thrown up to that
        // point leaves the previous result untouched.
        XmlNode result = GetSubNode(Child(document, L"iq"), L"result");
        const XmlNodeList items = SelectNodeList(result, L"item");
        holder.items.clear();
        holder.itemCount = 0;
        holder.items.reserve(items.size());
        for (const XmlNode& item : items) {
            auto record = std::make_unique<SearchResultRecord>();
            readers::ReadFields<SearchResultRecord>(item, kSearchItemFields, *record);
            holder.items.push_back(std::move(record));
            // Counted as each one lands, so a reply cut short leaves a count
            // that matches what the holder really has.
            holder.itemCount = static_cast<int32_t>(holder.items.size());
        }
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// Unlike UnPackVoteList this appends to ids without clearing them, so entries the caller already
// holds are kept.
bool UnPackProclaimList(CXmlDocument& document, std::vector<std::wstring>& ids)
{
    try {
        XmlNode iq = Child(document, L"iq");
        // An error reply gives false just as a malformed one does, so the caller cannot tell the
        // two apart.
        if (NodeAttributeIs(iq, L"type", L"error"))
            return false;
        for (const XmlNode& id : SelectNodeList(GetSubNode(iq, L"list"), L"id"))
            ids.push_back(GetNodeText(id));
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// The type is tested before the record is touched, so an error reply leaves the caller's record as
// it was.
bool UnPackProclaim(CXmlDocument& document, SevenStringRecord& record)
{
    try {
        XmlNode iq = Child(document, L"iq");
        if (NodeAttributeIs(iq, L"type", L"error"))
            return false;
        XmlNode proclamation = GetSubNode(iq, L"proclamation");
        readers::ReadFields<SevenStringRecord>(proclamation, kProclaimFields, record);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// The answer carries no data that is read here: true means only that the iq could be read and its
// type is not error.
bool UnPackProclaimReply(CXmlDocument& document)
{
    try {
        return !NodeAttributeIs(Child(document, L"iq"), L"type", L"error");
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackMailCount(CXmlDocument& document, std::wstring& count)
{
    try {
        // The number is handed on as text, neither parsed nor range-checked.
        count = GetSubNodeText(Child(document, L"message"), L"count");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// The outputs are assigned one after another, so after a false return some may already be
// replaced. If reading the body throws, from and subject hold the new mail while body and time
// keep their old values.
bool UnPackNewMail(CXmlDocument& document, std::wstring& from, std::wstring& subject, std::wstring& body,
                   std::wstring& time)
{
    try {
        XmlNode message = Child(document, L"message");
        from = GetNodeAttribute(message, L"from");
        subject = GetSubNodeText(message, L"subject");
        body = GetSubNodeText(message, L"body");
        time = GetSubNodeText(message, L"time");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}
