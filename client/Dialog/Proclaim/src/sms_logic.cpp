/*
 * Holds the text and data side of sending SMS, apart from any window. A message is split into
 * parts, each packed into a stanza of its own, and each reply is read into rows. SmsSendResults
 * merges the rows of all replies to one send, and SmsStatusText picks the wording for each merged
 * row.
 */
#include "proclaim/sms_logic.h"

#include "common/xml_document.h"

#include <algorithm>

// Rounds up, with at least one part. Writing L for kSmsPartLength, lengths 0 and L give 1, L + 1
// and 2L give 2.
size_t SmsPartCount(size_t length)
{
    if (length < kSmsPartLength)
        return 1;
    return length / kSmsPartLength + (length % kSmsPartLength ? 1 : 0);
}

std::vector<std::wstring> SplitSmsText(const std::wstring& content)
{
    std::vector<std::wstring> parts;
    // Uses the same count that SmsCountText shows, so the label and the parts sent agree. Empty
    // content gives one empty part.
    const size_t count = SmsPartCount(content.size());
    for (size_t k = 0; k < count; ++k)
        parts.push_back(content.substr(std::min(content.size(), k * kSmsPartLength), kSmsPartLength));
    return parts;
}

std::wstring SmsCountText(size_t length)
{
    return L"短信内容（字数：[" + std::to_wstring(length) + L"] 拆分条数：[" +
           std::to_wstring(SmsPartCount(length)) + L"]）";
}

// Strips separators at the two ends only: ";;a;;b;" becomes "a;;b". Text made of separators alone
// becomes empty, which the composer treats as no receivers.
std::wstring TrimReceivers(const std::wstring& receivers)
{
    const size_t first = receivers.find_first_not_of(L';');
    if (first == std::wstring::npos)
        return {};
    const size_t last = receivers.find_last_not_of(L';');
    return receivers.substr(first, last - first + 1);
}

std::wstring GetPhoneMsgPack(const std::wstring& signature, const std::wstring& part, const std::wstring& id,
                             const std::wstring& receivers)
{
    CXmlDocument doc;
    pugi::xml_document& d = doc.Document();
    XmlNode message = CreateXmlElement(d, L"message");
    AppendXmlChild(d, message);
    SetNodeAttribute(receivers, message, L"to");
    SetNodeAttribute(L"sms", message, L"type");
    SetNodeAttribute(id, message, L"id");
    XmlNode sender = CreateXmlElement(d, L"sender");
    AppendXmlChild(message, sender);
    SetNodeText(sender, signature);
    XmlNode content = CreateXmlElement(d, L"content");
    AppendXmlChild(message, content);
    SetNodeText(content, part);
    return GetNodeXml(message);
}

// No value means the stanza is not a message at all, and the composer's handler then declines it.
// An empty vector is still a reply, one that names no receiver.
std::optional<std::vector<SmsResult>> ReadSmsReply(CXmlDocument& reply)
{
    XmlNode root = reply.Root();
    if (root.empty() || GetNodeName(root) != L"message")
        return std::nullopt;
    std::vector<SmsResult> rows;
    if (NodeAttributeIs(root, L"type", L"error")) {
        rows.push_back(SmsResult{L"all", false, true});
        return rows;
    }
    for (XmlNode receiver : SelectNodeList(root, L"receiver")) {
        SmsResult row{GetNodeText(receiver), NodeAttributeIs(receiver, L"result", L"ok"), false};
        // Within one reply the first entry for a receiver stands and later ones are dropped.
        const bool known = std::any_of(rows.begin(), rows.end(),
                                       [&](const SmsResult& seen) { return seen.receiver == row.receiver; });
        if (!known)
            rows.push_back(std::move(row));
    }
    return rows;
}

// Each part of a long text gets its own reply, so a receiver counts as ok only if no reply failed:
// ok then failed, or failed then ok, both end as failed. Matching on general too keeps the error
// row "all" apart from a receiver with that name.
void SmsSendResults::Merge(const std::vector<SmsResult>& reply)
{
    for (const SmsResult& row : reply) {
        auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const SmsResult& seen) {
            return seen.receiver == row.receiver && seen.general == row.general;
        });
        if (it == m_rows.end())
            m_rows.push_back(row);
        else if (!row.ok)
            it->ok = false;
    }
}

// An empty mobile counts as a missing number only when signedIn is set, since otherwise nobody
// looked it up.
const wchar_t* SmsStatusText(const SmsResult& row, bool signedIn, const std::wstring& mobile)
{
    if (row.ok)
        return sms_text::kQueued;
    // The error reply's row "all" names no user: whether someone has a
    // mobile number says nothing about it.
    if (row.general || !signedIn)
        return sms_text::kFailed;
    return mobile.empty() ? sms_text::kFailedNoMobile : sms_text::kFailed;
}
