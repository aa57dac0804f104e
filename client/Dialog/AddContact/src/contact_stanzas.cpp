/*
 * Builds and reads the XML stanzas for contact requests, their answers and user searches. Builders
 * assemble a pugi document and serialise it, returning an empty string when the XML helpers throw
 * XmlError; readers return nullopt, or a page not marked as parsed, so that exception does not
 * reach callers. A search request is built in stages: BuildUserFindRequest makes the condition,
 * WithRequestId stamps an id, AddSearchLimit adds the page window, and ReadFindRequest reads back
 * what was stamped. Search replies go through ParseSearchReply whether they come from the network
 * or from saved text.
 */
#include "addcontact/contact_stanzas.h"

#include "message/records.h"
#include "message/stanza_readers.h"
#include "platform/text.h"

namespace {

XmlNode AddChild(pugi::xml_document& doc, XmlNode parent, const wchar_t* tag)
{
    XmlNode node = CreateXmlElement(doc, tag);
    AppendXmlChild(parent, node);
    return node;
}

void AddTextChild(pugi::xml_document& doc, XmlNode parent, const wchar_t* tag, const std::wstring& text)
{
    SetNodeText(AddChild(doc, parent, tag), text);
}

std::wstring Serialise(const pugi::xml_document& doc) { return GetNodeXml(GetDocumentElement(doc)); }

// Loads the document on demand and returns an empty node for any root other than presence, so
// callers must test the result before reading attributes.
XmlNode PresenceRoot(CXmlDocument& document)
{
    if (!document.IsLoaded())
        document.Load();
    XmlNode root = document.Root();
    if (root.empty() || std::wstring_view(GetNodeName(root)) != L"presence")
        return {};
    return root;
}

} // namespace

// The item names the sender, not the recipient, along with the group the sender picked.
// SubmitAddContact treats an empty result as a failed send.
std::wstring BuildSubscribeRequest(const std::wstring& to, const std::wstring& from, const std::wstring& group,
                                   const std::wstring& text)
{
    try {
        pugi::xml_document doc;
        XmlNode presence = CreateXmlElement(doc, L"presence");
        SetNodeAttribute(to, presence, L"to");
        SetNodeAttribute(L"subscribe", presence, L"type");
        SetNodeAttribute(from, presence, L"from");
        XmlNode item = AddChild(doc, presence, L"item");
        AddTextChild(doc, item, L"uid", from);
        AddTextChild(doc, item, L"group", group);
        AddTextChild(doc, item, L"text", text);
        return Serialise(doc);
    } catch (const XmlError&) {
        return {};
    }
}

// Accepting writes two items, one for each side with the group that side files the other under:
// the answering user with chosenGroup, the requester with requesterGroup. A cancel has no items,
// only the addresses and the type.
std::wstring BuildRequestReply(const std::wstring& requester, const std::wstring& requesterGroup,
                               const std::wstring& chosenGroup, bool accept, const std::wstring& from)
{
    try {
        pugi::xml_document doc;
        XmlNode presence = CreateXmlElement(doc, L"presence");
        SetNodeAttribute(requester, presence, L"to");
        SetNodeAttribute(accept ? L"both" : L"cancel", presence, L"type");
        SetNodeAttribute(from, presence, L"from");
        if (accept) {
            XmlNode own = AddChild(doc, presence, L"item");
            AddTextChild(doc, own, L"uid", from);
            AddTextChild(doc, own, L"group", chosenGroup);
            XmlNode other = AddChild(doc, presence, L"item");
            AddTextChild(doc, other, L"uid", requester);
            AddTextChild(doc, other, L"group", requesterGroup);
        }
        return Serialise(doc);
    } catch (const XmlError&) {
        return {};
    }
}

std::optional<ContactRequestRecord> ReadContactRequest(CXmlDocument& document)
{
    try {
        XmlNode root = PresenceRoot(document);
        if (root.empty() || !NodeAttributeIs(root, L"type", L"subscribe"))
            return std::nullopt;
        ContactRequestRecord record;
        record.from = GetNodeAttribute(root, L"from");
        // Without a sender there is nobody to reply to, so the stanza is not treated as a request.
        if (record.from.empty())
            return std::nullopt;
        record.to = GetNodeAttribute(root, L"to");
        XmlNode item = GetSubNode(root, L"item");
        // The item is optional; without it the request still counts, with group and text left
        // empty.
        if (!item.empty()) {
            record.group = GetSubNodeText(item, L"group");
            record.text = GetSubNodeText(item, L"text");
        }
        return record;
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

std::optional<ContactAnswer> ReadContactAnswer(CXmlDocument& document)
{
    try {
        XmlNode root = PresenceRoot(document);
        if (root.empty())
            return std::nullopt;
        const std::wstring type = GetNodeAttribute(root, L"type");
        // Only the two types that BuildRequestReply writes are answers. ReadContactRequest takes
        // only subscribe, so no stanza can satisfy both readers.
        if (type != L"both" && type != L"cancel")
            return std::nullopt;
        ContactAnswer answer;
        answer.accepted = type == L"both";
        answer.from = GetNodeAttribute(root, L"from");
        if (answer.from.empty())
            return std::nullopt;
        return answer;
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

// The position in kOrderByValues serves as the column number, so reordering that table changes
// which column is marked as sorted. -1 means no match, and LoadPage then keeps its current column.
int OrderByColumn(const std::wstring& value)
{
    for (size_t i = 0; i < kOrderByValues.size(); ++i)
        if (value == kOrderByValues[i])
            return static_cast<int>(i);
    return -1;
}

std::wstring BuildUserFindRequest(const UserFindCondition& c, const std::wstring& id)
{
    if (c.from.empty())
        return {};
    try {
        pugi::xml_document doc;
        XmlNode iq = CreateXmlElement(doc, L"iq");
        SetNodeAttribute(L"user", iq, L"method");
        SetNodeAttribute(L"find", iq, L"type");
        SetNodeAttribute(id, iq, L"id");
        SetNodeAttribute(c.from, iq, L"from");
        XmlNode condition = AddChild(doc, iq, L"condition");
        // Holds pointers into c, which outlives the loop, so the strings are not copied. Fields
        // left empty are omitted from the condition, so they put no empty element in the request.
        const std::pair<const wchar_t*, const std::wstring*> optional[] = {
            {L"uid", &c.uid},           {L"name", &c.name},         {L"nativeplace", &c.nativeplace},
            {L"email", &c.email},       {L"company", &c.company},   {L"favor", &c.favor},
            {L"telephone", &c.telephone}, {L"department", &c.department}, {L"duty", &c.duty},
            {L"gender", &c.gender},     {L"realname", &c.realname}};
        for (const auto& [tag, text] : optional)
            if (!text->empty())
                AddTextChild(doc, condition, tag, *text);
        // Status and order-by are written even when empty, unlike the fields above.
        AddTextChild(doc, condition, L"status", c.status);
        AddTextChild(doc, condition, L"order-by", c.orderBy);
        return Serialise(doc);
    } catch (const XmlError&) {
        return {};
    }
}

// Writes the window as "offset,count", for example "20,10" for ten rows starting at row 20. It
// appends without looking for an existing limit, so the input must not have one yet; LoadPage
// ensures this by starting from m_condition each time.
std::wstring AddSearchLimit(const std::wstring& request, int32_t offset, int32_t count)
{
    try {
        pugi::xml_document doc;
        if (!LoadXmlText(doc, request))
            return {};
        XmlNode root = GetDocumentElement(doc);
        AddTextChild(doc, root, L"limit", std::to_wstring(offset) + L"," + std::to_wstring(count));
        return Serialise(doc);
    } catch (const XmlError&) {
        return {};
    }
}

// Gives each page request its own id while the stored condition stays unchanged, since the work is
// done on a parsed copy.
std::wstring WithRequestId(const std::wstring& request, const std::wstring& id)
{
    try {
        pugi::xml_document doc;
        if (!LoadXmlText(doc, request))
            return {};
        XmlNode root = GetDocumentElement(doc);
        // An existing id is overwritten in place, so the element does not end up with two. pugixml
        // takes narrow strings here, hence the UTF-8 conversion.
        if (root.attribute("id"))
            root.attribute("id").set_value(platform::W2UTF8(id).c_str());
        else
            SetNodeAttribute(id, root, L"id");
        return Serialise(doc);
    } catch (const XmlError&) {
        return {};
    }
}

// A missing condition leaves orderBy empty and is not an error; only text that cannot be loaded or
// read gives nullopt.
std::optional<FindRequestInfo> ReadFindRequest(const std::wstring& request)
{
    try {
        pugi::xml_document doc;
        if (!LoadXmlText(doc, request))
            return std::nullopt;
        XmlNode root = GetDocumentElement(doc);
        FindRequestInfo info;
        info.id = GetNodeAttribute(root, L"id");
        XmlNode condition = GetSubNode(root, L"condition");
        if (!condition.empty())
            info.orderBy = GetSubNodeText(condition, L"order-by");
        return info;
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

// The page is filled in steps, so a reply that fails midway still carries the id, error flag and
// XML read so far. Callers need the id to match the request, and must check error and parsed
// before using the rows.
SearchReplyPage ParseSearchReply(CXmlDocument& document)
{
    SearchReplyPage page;
    try {
        if (!document.IsLoaded())
            document.Load();
        XmlNode root = document.Root();
        if (root.empty())
            return page;
        page.id = GetNodeAttribute(root, L"id");
        page.error = NodeAttributeIs(root, L"type", L"error");
        // Keeps the reply's own XML so that the pager can save it and feed it to
        // ParseSearchReplyText later.
        page.xml = GetNodeXmlA(root);
        if (page.error)
            return page;
        SearchResultHolder holder;
        if (!UnPackSearchResult(document, holder))
            return page;
        XmlNode result = GetSubNode(root, L"result");
        page.total = ParseDecimal(GetNodeAttribute(result, L"total"));
        // A negative total is raised to zero, since the pager compares it with the page size and
        // converts it to unsigned.
        if (page.total < 0)
            page.total = 0;
        page.rows.reserve(holder.items.size());
        // The braces fill SearchResultRow by position, so this order must follow the order of its
        // members.
        for (const auto& item : holder.items)
            page.rows.push_back({item->uid, item->name, item->realname, item->department, item->status,
                                 item->gender, item->birthday});
        // Set last, once all rows are copied, so that true means a complete page.
        page.parsed = true;
    } catch (const XmlError&) {
        page.parsed = false;
    }
    return page;
}

SearchReplyPage ParseSearchReplyText(const std::string& utf8)
{
    CXmlDocument document{std::string_view(utf8)};
    document.Load();
    return ParseSearchReply(document);
}
