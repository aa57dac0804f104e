// Readers of message, file, group-chat, translate and error stanzas, and the
// number parsing every reader shares.
#include "message/stanza_readers.h"

#include "common/xml_document.h"

#include <cstdint>
#include <ctime>
#include <cwctype>
#include <limits>

namespace {

template <class Int>
Int ParseLeadingDigits(std::wstring_view text)
{
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Accumulate as a negative number so that the lowest value fits, and
    // hold at the type's ends instead of overflowing.
    constexpr Int lowest = std::numeric_limits<Int>::min();
    Int value = 0;
    bool clipped = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const Int digit = static_cast<Int>(text[i] - L'0');
        if (value < (lowest + digit) / 10) {
            clipped = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (clipped)
        return negative ? lowest : std::numeric_limits<Int>::max();
    if (negative)
        return value;
    return value == lowest ? std::numeric_limits<Int>::max() : static_cast<Int>(-value);
}

// "%Y-%m-%d %H:%M" of a moment in local time; empty when it cannot be
// converted.
std::wstring FormatLocalMinute(std::time_t moment)
{
    std::tm local{};
    if (!localtime_r(&moment, &local))
        return {};
    wchar_t text[32];
    if (std::wcsftime(text, 32, L"%Y-%m-%d %H:%M", &local) == 0)
        return {};
    return text;
}

// The font and colour a peer gives as attributes of a message body.
void ReadBodyFont(XmlNode body, FontRecord& font, uint32_t& color)
{
    font.height = ParseDecimal(GetNodeAttribute(body, L"height"));
    font.width = ParseDecimal(GetNodeAttribute(body, L"width"));
    font.escapement = ParseDecimal(GetNodeAttribute(body, L"escp"));
    font.orientation = ParseDecimal(GetNodeAttribute(body, L"ort"));
    font.weight = ParseDecimal(GetNodeAttribute(body, L"weight"));
    font.italic = GetNodeAttribute(body, L"italic") == L"true" ? 1 : 0;
    font.underline = GetNodeAttribute(body, L"underline") == L"true" ? 1 : 0;
    font.strikeout = GetNodeAttribute(body, L"strikeout") == L"true" ? 1 : 0;
    font.charset = static_cast<uint8_t>(ParseDecimal(GetNodeAttribute(body, L"charset")));
    font.SetFaceName(GetNodeAttribute(body, L"facename"));
    color = static_cast<uint32_t>(ParseDecimal(GetNodeAttribute(body, L"color")));
}

XmlNode Child(CXmlDocument& document, std::wstring_view name) { return GetSubNode(document.Document(), name); }

} // namespace

int32_t ParseDecimal(std::wstring_view text) { return ParseLeadingDigits<int32_t>(text); }

int64_t ParseDecimal64(std::wstring_view text) { return ParseLeadingDigits<int64_t>(text); }

bool UnPackSysMessage(CXmlDocument& document, FiveStringRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.s1 = GetNodeAttribute(message, L"from");
        record.s2 = GetSubNodeText(message, L"subject");
        std::wstring time = GetSubNodeText(message, L"time");
        if (time.empty()) {
            const std::wstring seconds = GetNodeAttribute(message, L"time");
            // An absent attribute is no moment at all; "0" is the epoch.
            if (!seconds.empty()) {
                const int64_t value = ParseDecimal64(seconds);
                if (value >= std::numeric_limits<std::time_t>::min() && value <= std::numeric_limits<std::time_t>::max())
                    time = FormatLocalMinute(static_cast<std::time_t>(value));
            }
        }
        if (time.empty())
            time = FormatLocalMinute(std::time(nullptr));
        record.s3 = time;
        record.s4 = GetSubNodeText(message, L"body");
        record.s5 = GetSubNodeText(message, L"directpopup");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackChatMessage(CXmlDocument& document, ChatMessageRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.from = GetNodeAttribute(message, L"from");
        record.time = GetNodeAttribute(message, L"time");
        const std::wstring flag = GetNodeAttribute(message, L"flag");
        record.offline = flag == L"offline" ? 1 : 0;
        record.autoreply = flag == L"autoreply" ? 1 : 0;
        record.directpopup = GetSubNodeText(message, L"directpopup");
        XmlNode body = GetSubNode(message, L"body");
        record.body = body ? GetNodeText(body) : std::wstring();
        record.subject = GetSubNodeText(message, L"subject");
        ReadBodyFont(body, record.font, record.color);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackEventMessage(CXmlDocument& document, ChatEventRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.from = GetNodeAttribute(message, L"from");
        record.method = GetNodeAttribute(GetSubNode(message, L"x"), L"method");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackFileData(CXmlDocument& document, FiveStringRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.s1 = GetNodeAttribute(message, L"from");
        XmlNode file = GetSubNode(message, L"file");
        record.s2 = GetNodeAttribute(file, L"hash");
        XmlNode data = GetSubNode(file, L"data");
        record.s3 = GetNodeAttribute(data, L"id");
        record.s4 = GetNodeAttribute(data, L"hash");
        record.s5 = GetNodeText(data);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackFileDataResult(CXmlDocument& document, FourStringRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.s1 = GetNodeAttribute(message, L"from");
        XmlNode file = GetSubNode(message, L"file");
        record.s2 = GetNodeAttribute(file, L"hash");
        XmlNode data = GetSubNode(file, L"data");
        record.s3 = GetNodeAttribute(data, L"id");
        record.s4 = GetNodeAttribute(data, L"result");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackFileSend(CXmlDocument& document, FiveStringRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.s1 = GetNodeAttribute(message, L"from");
        XmlNode file = GetSubNode(message, L"file");
        record.s2 = GetNodeAttribute(file, L"id");
        record.s3 = GetNodeAttribute(file, L"hash");
        record.s4 = GetNodeText(file);
        record.s5 = GetNodeAttribute(file, L"size");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackFileResult(CXmlDocument& document, FileResultRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.from = GetNodeAttribute(message, L"from");
        XmlNode file = GetSubNode(message, L"file");
        record.id = GetNodeAttribute(file, L"id");
        record.hash = GetNodeAttribute(file, L"hash");
        record.result = GetNodeAttribute(file, L"result");
        record.type = GetNodeAttribute(file, L"type");
        if (record.type != L"ok")
            record.text = GetNodeText(file);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackUdpFileStunInfo(CXmlDocument& document, SevenStringRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.s1 = GetNodeAttribute(message, L"from");
        XmlNode udp = GetSubNode(message, L"udpfile");
        record.s2 = GetNodeAttribute(udp, L"eIP");
        record.s3 = GetNodeAttribute(udp, L"ePort");
        record.s4 = GetNodeAttribute(udp, L"lIP");
        record.s5 = GetNodeAttribute(udp, L"lPort");
        record.s6 = GetNodeAttribute(udp, L"nNatType");
        record.s7 = GetNodeAttribute(udp, L"unique");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackUdpFileStunResponse(CXmlDocument& document, StunResponseRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        record.from = GetNodeAttribute(message, L"from");
        XmlNode udp = GetSubNode(message, L"udpfile");
        record.style = GetNodeAttribute(udp, L"style");
        record.eIP = GetNodeAttribute(udp, L"eIP");
        record.ePort = GetNodeAttribute(udp, L"ePort");
        record.lIP = GetNodeAttribute(udp, L"lIP");
        record.lPort = GetNodeAttribute(udp, L"lPort");
        record.nNatType = GetNodeAttribute(udp, L"nNatType");
        record.unique = GetNodeAttribute(udp, L"unique");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackGroupMessage(CXmlDocument& document, RoomMessageRecord& record)
{
    try {
        XmlNode message = Child(document, L"cmessage");
        record.from = GetNodeAttribute(message, L"from");
        record.to = GetNodeAttribute(message, L"to");
        record.type = GetNodeAttribute(message, L"type");
        record.time = GetNodeAttribute(message, L"time");
        XmlNode body = GetSubNode(message, L"body");
        record.body = body ? GetNodeText(body) : std::wstring();
        ReadBodyFont(body, record.font, record.color);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackGroupPresence(CXmlDocument& document, RoomEventRecord& record)
{
    try {
        XmlNode presence = Child(document, L"cpresence");
        record.from = GetNodeAttribute(presence, L"from");
        record.to = GetNodeAttribute(presence, L"to");
        record.role = GetNodeAttribute(presence, L"role");
        record.muc = GetNodeAttribute(presence, L"muc");
        record.type = GetNodeAttribute(presence, L"type");
        record.name = GetSubNodeText(presence, L"name");
        record.status = GetSubNodeText(presence, L"status");
        record.mood = GetSubNodeText(presence, L"mood");
        record.subject = GetNodeAttribute(presence, L"subject");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackTranslateIm(CXmlDocument& document, std::wstring& method, std::wstring& pid, std::wstring& type,
                       std::wstring& jid)
{
    try {
        XmlNode translate = Child(document, L"translate_im");
        method = GetSubNodeText(translate, L"method");
        pid = GetSubNodeText(translate, L"pid");
        type = GetSubNodeText(translate, L"type");
        jid = GetSubNodeText(translate, L"jid");
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

int UnPackErrorCode(CXmlDocument& document, int32_t& code)
{
    try {
        XmlNode iq = Child(document, L"iq");
        if (GetNodeAttribute(iq, L"type") == L"error") {
            if (XmlNode error = GetSubNode(iq, L"error"))
                code = ParseDecimal(GetNodeText(error));
        }
        return 0;
    } catch (const XmlError&) {
        return 1;
    }
}

int UnPackStanzaError(CXmlDocument& document, int32_t& code)
{
    try {
        if (XmlNode error = Child(document, L"error"))
            code = ParseDecimal(GetNodeText(error));
        return 0;
    } catch (const XmlError&) {
        return 1;
    }
}
