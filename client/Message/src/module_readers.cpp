// Readers of the replies and notices of the feature modules: votes, user
// search, announcements and mail notices.
#include "message/stanza_readers.h"

#include "common/xml_document.h"

namespace {

XmlNode Child(CXmlDocument& document, std::wstring_view name) { return GetSubNode(document.Document(), name); }

} // namespace

bool UnPackVoteList(CXmlDocument& document, std::vector<std::wstring>& expired, std::vector<std::wstring>& current)
{
    try {
        expired.clear();
        current.clear();
        XmlNode list = GetSubNode(Child(document, L"iq"), L"list");
        for (const XmlNode& vote : SelectNodeList(list, L"vote-id")) {
            std::wstring id = GetNodeText(vote);
            if (GetNodeAttribute(vote, L"is-expire") == L"y")
                expired.push_back(std::move(id));
            else
                current.push_back(std::move(id));
        }
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackVote(CXmlDocument& document, VoteRecord& record)
{
    try {
        XmlNode vote = GetSubNode(Child(document, L"iq"), L"vote");
        record.id = GetNodeAttribute(vote, L"id");
        record.title = GetNodeAttribute(vote, L"title");
        record.owner = GetNodeAttribute(vote, L"owner");
        record.createTime = GetNodeAttribute(vote, L"create-time");
        record.expireTime = GetNodeAttribute(vote, L"expire-time");
        record.total = ParseDecimal(GetNodeAttribute(vote, L"total"));
        record.single = GetNodeAttribute(vote, L"option") == L"single" ? 1 : 0;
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
        XmlNode result = GetSubNode(Child(document, L"iq"), L"result");
        const XmlNodeList items = SelectNodeList(result, L"item");
        holder.items.clear();
        holder.itemCount = 0;
        holder.items.reserve(items.size());
        for (const XmlNode& item : items) {
            auto record = std::make_unique<SearchResultRecord>();
            record->uid = GetNodeAttribute(item, L"uid");
            record->name = GetNodeAttribute(item, L"name");
            record->realname = GetNodeAttribute(item, L"realname");
            record->department = GetNodeAttribute(item, L"department");
            record->status = GetNodeAttribute(item, L"status");
            record->gender = GetNodeAttribute(item, L"gender");
            record->birthday = GetNodeAttribute(item, L"birthday");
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

bool UnPackProclaimList(CXmlDocument& document, std::vector<std::wstring>& ids)
{
    try {
        XmlNode iq = Child(document, L"iq");
        if (GetNodeAttribute(iq, L"type") == L"error")
            return false;
        for (const XmlNode& id : SelectNodeList(GetSubNode(iq, L"list"), L"id"))
            ids.push_back(GetNodeText(id));
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackProclaim(CXmlDocument& document, SevenStringRecord& record)
{
    try {
        XmlNode iq = Child(document, L"iq");
        if (GetNodeAttribute(iq, L"type") == L"error")
            return false;
        XmlNode proclamation = GetSubNode(iq, L"proclamation");
        record.s1 = GetNodeAttribute(proclamation, L"id");
        record.s2 = GetSubNodeText(proclamation, L"sender");
        record.s3 = GetSubNodeText(proclamation, L"time");
        record.s4 = GetSubNodeText(proclamation, L"expire-time");
        record.s5 = GetSubNodeText(proclamation, L"subject");
        record.s6 = GetSubNodeText(proclamation, L"body");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackProclaimReply(CXmlDocument& document)
{
    try {
        return GetNodeAttribute(Child(document, L"iq"), L"type") != L"error";
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackMailCount(CXmlDocument& document, std::wstring& count)
{
    try {
        count = GetSubNodeText(Child(document, L"message"), L"count");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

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
