// Readers of the stanzas about users: presence, vCard, business card,
// avatar and the social-network summary.
#include "message/stanza_readers.h"

#include "common/ini_helper.h"
#include "common/xml_document.h"
#include "event/client_log.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

// The stamp the card cache gives each card: wall-clock milliseconds since
// 1970, so a stamp keeps its meaning across restarts and never wraps.
int64_t CardStampMs()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void WriteCardCache(const std::wstring& path, const std::wstring& uid, const SevenStringRecord& card)
{
    IniPtr ini = CreateIni();
    if (!ini)
        return;
    // Keep the other cards of the file; a missing file starts empty, and so
    // does a damaged one, which the helper has moved aside. One that exists
    // but cannot be read is not replaced by this card alone.
    if (!LoadIni(path, ini.get()) && ::access(platform::W2UTF8(path).c_str(), F_OK) == 0) {
        platform::Write_LogA(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                           "business card cache cannot be read; card not cached");
        return;
    }
    const std::wstring tick = std::to_wstring(CardStampMs());
    SetIniValue(ini.get(), card.s1, L"name", uid);
    SetIniValue(ini.get(), card.s2, L"department", uid);
    SetIniValue(ini.get(), card.s3, L"duty", uid);
    SetIniValue(ini.get(), card.s4, L"email", uid);
    SetIniValue(ini.get(), card.s5, L"telphone", uid);
    SetIniValue(ini.get(), card.s7, L"extension", uid);
    SetIniValue(ini.get(), card.s6, L"mobphone", uid);
    SetIniValue(ini.get(), tick, L"tick", uid);
    // Colleagues' telephone numbers: readable by the user alone.
    if (!SaveIni(path, ini.get(), 0600))
        platform::Write_LogA(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                           "business card cache was not saved");
}

} // namespace

bool UnPackPresenceItem(const pugi::xml_node& element, PresenceRecord& record)
{
    try {
        record.present = 0;
        record.from = GetNodeAttribute(element, L"from");
        if (GetSubNodeTextIfPresent(element, L"status", record.status))
            record.present |= PresenceRecord::kStatus;
        if (GetSubNodeTextIfPresent(element, L"mood", record.mood))
            record.present |= PresenceRecord::kMood;
        if (GetSubNodeTextIfPresent(element, L"avatar", record.avatar))
            record.present |= PresenceRecord::kAvatar;
        if (XmlNode vcard = GetSubNode(element, L"vcard")) {
            if (GetSubNodeTextIfPresent(vcard, L"name", record.vcard.s1))
                record.present |= PresenceRecord::kVcardName;
            if (GetSubNodeTextIfPresent(vcard, L"gender", record.vcard.s5))
                record.present |= PresenceRecord::kVcardGender;
        }
        record.awaytime = ParseDecimal(GetNodeAttribute(element, L"awaytime"));
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackPresenceList(CXmlDocument& document, std::vector<PresenceRecord>& list)
{
    try {
        XmlNode presence = GetSubNode(document.Document(), L"presence");
        XmlNode firstUser = GetSubNode(presence, L"user");
        if (!firstUser) {
            PresenceRecord record;
            if (UnPackPresenceItem(presence, record))
                list.push_back(std::move(record));
            return true;
        }
        for (const XmlNode& user : SelectNodeList(presence, L"user")) {
            PresenceRecord record;
            if (UnPackPresenceItem(user, record))
                list.push_back(std::move(record));
        }
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackVCard(CXmlDocument& document, FiveStringRecord& record)
{
    try {
        XmlNode vcard = GetSubNode(GetSubNode(document.Document(), L"iq"), L"vcard");
        record.s1 = GetSubNodeText(vcard, L"name");
        record.s5 = GetSubNodeText(vcard, L"gender");
        record.s2 = GetSubNodeText(GetSubNode(vcard, L"avatar"), L"md5");
        record.s4 = GetSubNodeText(vcard, L"department");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool IsValidIniSection(std::wstring_view name)
{
    if (name.empty())
        return false;
    // The INI reader trims blanks around a section name, so " u1" would be
    // read back as the card of "u1".
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    if (blank(name.front()) || blank(name.back()))
        return false;
    return name.find_first_of(std::wstring_view(L"[]\r\n\0", 5)) == std::wstring_view::npos;
}

std::wstring BusinessCardCachePath(const std::wstring& account)
{
    // The account becomes part of a file name: nothing in it may lead out of
    // the temporary folder.
    if (account.empty() || account == L"." || account == L".."
        || account.find_first_of(std::wstring_view(L"/\\\r\n\0", 5)) != std::wstring::npos)
        return {};
    return platform::GetTempDir() + L"~" + account + L".eul";
}

bool UnPackBusinessCard(CXmlDocument& document, SevenStringRecord& record, const std::wstring& account)
{
    std::wstring uid;
    try {
        XmlNode vcard = GetSubNode(GetSubNode(document.Document(), L"iq"), L"vcard");
        uid = GetSubNodeText(vcard, L"uid");
        record.s1 = GetSubNodeText(vcard, L"realname");
        record.s2 = GetSubNodeText(vcard, L"department");
        record.s3 = GetSubNodeText(vcard, L"duty");
        record.s4 = GetSubNodeText(vcard, L"email");
        record.s5 = GetSubNodeText(vcard, L"telephone");
        record.s7 = GetSubNodeText(vcard, L"extension");
        record.s6 = GetSubNodeText(vcard, L"mobilephone");
    } catch (const XmlError&) {
        return false;
    }
    // The uid comes from the server: a value that would open another section
    // or break the file's lines must not rewrite somebody else's card.
    const std::wstring path = BusinessCardCachePath(account);
    if (path.empty() || !IsValidIniSection(uid)) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "business card not cached: unusable uid or account");
        return true;
    }
    platform::MakeDirs(platform::W2UTF8(platform::GetTempDir()));
    WriteCardCache(path, uid, record);
    return true;
}

bool UnPackAvatar(CXmlDocument& document, std::wstring& avatarId, std::wstring& data)
{
    try {
        XmlNode iq = GetSubNode(document.Document(), L"iq");
        avatarId = GetSubNodeText(iq, L"md5");
        data = GetSubNodeText(iq, L"data");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackSnsInfo(CXmlDocument& document, SnsInfoRecord& record)
{
    try {
        record.hasBlog = 0;
        record.hasPhoto = 0;
        XmlNode sns = GetSubNode(GetSubNode(document.Document(), L"ovik"), L"sns");
        for (const XmlNode& blog : SelectNodeList(GetSubNode(sns, L"bloglist"), L"blog")) {
            record.hasBlog = 1;
            record.blogSubject = GetSubNodeText(blog, L"subject");
            record.blogPreface = GetSubNodeText(blog, L"pre");
            record.blogLink = GetSubNodeText(blog, L"url");
        }
        for (const XmlNode& photo : SelectNodeList(GetSubNode(sns, L"photolist"), L"photo")) {
            record.hasPhoto = 1;
            // Both texts are read before either list grows, so the lists stay parallel.
            std::wstring link = GetSubNodeText(photo, L"url");
            std::wstring image = GetSubNodeText(photo, L"img");
            record.photoLinks.push_back(std::move(link));
            record.photoImages.push_back(std::move(image));
        }
        return true;
    } catch (const XmlError&) {
        return false;
    }
}
