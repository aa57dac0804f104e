// Readers of message, file, group-chat, translate and error stanzas, and the
// number parsing every reader shares.
#include "message/stanza_readers.h"

#include "common/xml_document.h"
#include "field_table.h"
#include "platform/text.h"

#include <cstdint>
#include <ctime>
#include <cwctype>
#include <limits>

namespace {

// Skips white space, takes at most one sign, then reads digits up to the first other character: "
// -12px" gives -12. Text without leading digits, the empty text included, gives 0.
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
        // Tests before multiplying, since signed overflow is undefined. For 32 bits and digit 8
        // the bound is -2147483640 / 10 = -214748364, so -214748364 may still take the 8 and reach
        // the lowest value. Digit 9 moves the bound to -214748363, and the same value is clipped.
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
    // The text "2147483648" reaches the lowest 32-bit value without being clipped. Negating that
    // would overflow, so it becomes 2147483647.
    return value == lowest ? std::numeric_limits<Int>::max() : static_cast<Int>(-value);
}

// "%Y-%m-%d %H:%M" of a moment in local time; empty when it cannot be
// converted.
std::wstring FormatLocalMinute(std::time_t moment)
{
    // localtime_r fills the caller's own buffer, where plain localtime would share a static one
    // between threads.
    std::tm local{};
    if (!localtime_r(&moment, &local))
        return {};
    // The usual result has 16 characters, so 32 leaves room for a longer year; wcsftime returns 0
    // if even that is too small.
    wchar_t text[32];
    if (std::wcsftime(text, 32, L"%Y-%m-%d %H:%M", &local) == 0)
        return {};
    return text;
}

// The font and colour a peer gives as attributes of a message body.
void ReadBodyFont(XmlNode body, FontRecord& font, uint32_t& color)
{
    // ParseDecimal turns an empty or non-numeric attribute into 0, so a peer's odd value never
    // makes the whole message unreadable.
    font.height = ParseDecimal(GetNodeAttribute(body, L"height"));
    font.width = ParseDecimal(GetNodeAttribute(body, L"width"));
    font.escapement = ParseDecimal(GetNodeAttribute(body, L"escp"));
    font.orientation = ParseDecimal(GetNodeAttribute(body, L"ort"));
    font.weight = ParseDecimal(GetNodeAttribute(body, L"weight"));
    font.italic = NodeAttributeIs(body, L"italic", L"true") ? 1 : 0;
    font.underline = NodeAttributeIs(body, L"underline", L"true") ? 1 : 0;
    font.strikeout = NodeAttributeIs(body, L"strikeout", L"true") ? 1 : 0;
    // The cast keeps the low 8 bits: 134 stays 134, while 256 becomes 0.
    font.charset = static_cast<uint8_t>(ParseDecimal(GetNodeAttribute(body, L"charset")));
    font.SetFaceName(GetNodeAttribute(body, L"facename"));
    // Parsed as a signed number first, so "-1" becomes 0xFFFFFFFF and anything above 2147483647 is
    // held at that value.
    color = static_cast<uint32_t>(ParseDecimal(GetNodeAttribute(body, L"color")));
}

using readers::Child;

// Reads a record whose fields are all in the table, below the stanza's root
// element `root`; false when the stanza cannot be read.
template <class Record, size_t N>
bool ReadStanza(CXmlDocument& document, std::wstring_view root, const readers::Field<Record> (&fields)[N], Record& record)
{
    // Fields are assigned one after the other, so after a false result the record may hold some
    // new values; callers should not use it then.
    try {
        // Record is named explicitly because the compiler cannot deduce it through the conversion
        // from array to span.
        readers::ReadFields<Record>(Child(document, root), fields, record);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

using readers::Attribute;
using readers::ChildText;
using readers::Text;

// The fields of the readers below, by record.
constexpr readers::Field<ChatEventRecord> kEventFields[] = {
    Attribute(&ChatEventRecord::from, L"", L"from"),
    Attribute(&ChatEventRecord::method, L"x", L"method"),
};
// The record's members say nothing about their content, so this table is what defines them. The
// path "file/data" leads from the message to its file element and on to the data element inside;
// s5 is that element's own text.
constexpr readers::Field<FiveStringRecord> kFileDataFields[] = {
    Attribute(&FiveStringRecord::s1, L"", L"from"),
    Attribute(&FiveStringRecord::s2, L"file", L"hash"),
    Attribute(&FiveStringRecord::s3, L"file/data", L"id"),
    Attribute(&FiveStringRecord::s4, L"file/data", L"hash"),
    Text(&FiveStringRecord::s5, L"file/data"),
};
// Same layout as kFileDataFields up to s3, but s4 is the result attribute here and not a hash.
constexpr readers::Field<FourStringRecord> kFileDataResultFields[] = {
    Attribute(&FourStringRecord::s1, L"", L"from"),
    Attribute(&FourStringRecord::s2, L"file", L"hash"),
    Attribute(&FourStringRecord::s3, L"file/data", L"id"),
    Attribute(&FourStringRecord::s4, L"file/data", L"result"),
};
// The order differs from the two tables above: s2 is the file's id and s3 its hash, whereas there
// s2 is the hash.
constexpr readers::Field<FiveStringRecord> kFileSendFields[] = {
    Attribute(&FiveStringRecord::s1, L"", L"from"),
    Attribute(&FiveStringRecord::s2, L"file", L"id"),
    Attribute(&FiveStringRecord::s3, L"file", L"hash"),
    Text(&FiveStringRecord::s4, L"file"),
    Attribute(&FiveStringRecord::s5, L"file", L"size"),
};
// FileResultRecord::text is left out on purpose: it depends on the type, so UnPackFileResult fills
// it after the table has been read.
constexpr readers::Field<FileResultRecord> kFileResultFields[] = {
    Attribute(&FileResultRecord::from, L"", L"from"),
    Attribute(&FileResultRecord::id, L"file", L"id"),
    Attribute(&FileResultRecord::hash, L"file", L"hash"),
    Attribute(&FileResultRecord::result, L"file", L"result"),
    Attribute(&FileResultRecord::type, L"file", L"type"),
};
// The numbered members follow the order of the attributes; kStunResponseFields reads the same ones
// into named members and adds style.
constexpr readers::Field<SevenStringRecord> kStunInfoFields[] = {
    Attribute(&SevenStringRecord::s1, L"", L"from"),
    Attribute(&SevenStringRecord::s2, L"udpfile", L"eIP"),
    Attribute(&SevenStringRecord::s3, L"udpfile", L"ePort"),
    Attribute(&SevenStringRecord::s4, L"udpfile", L"lIP"),
    Attribute(&SevenStringRecord::s5, L"udpfile", L"lPort"),
    Attribute(&SevenStringRecord::s6, L"udpfile", L"nNatType"),
    Attribute(&SevenStringRecord::s7, L"udpfile", L"unique"),
};
constexpr readers::Field<StunResponseRecord> kStunResponseFields[] = {
    Attribute(&StunResponseRecord::from, L"", L"from"),
    Attribute(&StunResponseRecord::style, L"udpfile", L"style"),
    Attribute(&StunResponseRecord::eIP, L"udpfile", L"eIP"),
    Attribute(&StunResponseRecord::ePort, L"udpfile", L"ePort"),
    Attribute(&StunResponseRecord::lIP, L"udpfile", L"lIP"),
    Attribute(&StunResponseRecord::lPort, L"udpfile", L"lPort"),
    Attribute(&StunResponseRecord::nNatType, L"udpfile", L"nNatType"),
    Attribute(&StunResponseRecord::unique, L"udpfile", L"unique"),
};
// Body, font and colour are not plain text fields, so UnPackGroupMessage reads them after this
// table.
constexpr readers::Field<RoomMessageRecord> kGroupMessageFields[] = {
    Attribute(&RoomMessageRecord::from, L"", L"from"),
    Attribute(&RoomMessageRecord::to, L"", L"to"),
    Attribute(&RoomMessageRecord::type, L"", L"type"),
    Attribute(&RoomMessageRecord::time, L"", L"time"),
};
// The empty path means the cpresence element itself. Name, status and mood are child elements, the
// others attributes, so a field moved between the two forms needs the other helper.
constexpr readers::Field<RoomEventRecord> kGroupPresenceFields[] = {
    Attribute(&RoomEventRecord::from, L"", L"from"),
    Attribute(&RoomEventRecord::to, L"", L"to"),
    Attribute(&RoomEventRecord::role, L"", L"role"),
    Attribute(&RoomEventRecord::muc, L"", L"muc"),
    Attribute(&RoomEventRecord::type, L"", L"type"),
    ChildText(&RoomEventRecord::name, L"", L"name"),
    ChildText(&RoomEventRecord::status, L"", L"status"),
    ChildText(&RoomEventRecord::mood, L"", L"mood"),
    Attribute(&RoomEventRecord::subject, L"", L"subject"),
};

} // namespace

// A result of 0 can mean "0" or no number at all. A caller that must tell them apart tests for
// empty text first, as UnPackSysMessage does.
int32_t ParseDecimal(std::wstring_view text) { return ParseLeadingDigits<int32_t>(text); }

// Needed for moments in seconds, which can exceed the 2147483647 that ParseDecimal stops at.
int64_t ParseDecimal64(std::wstring_view text) { return ParseLeadingDigits<int64_t>(text); }

// s3 is the time to show, from the first source that yields one: the time element's text as it
// stands, the time attribute as seconds since the epoch, or the current time.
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
                // Matters where time_t is narrower than 64 bits: the cast below would otherwise
                // turn a large number into some other moment. A number out of range leaves the
                // text empty, and the current time is used.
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
    // No text can reach the largest size_t, so through this overload the body is always converted
    // into record.body.
    return UnPackChatMessage(document, record, static_cast<size_t>(-1));
}

// A body of utf8From bytes or more stays UTF-8 in utf8Body and a shorter one is converted into
// body. With utf8From 5, "hello" stays UTF-8 and "hell" is converted. The limit counts bytes, not
// characters.
bool UnPackChatMessage(CXmlDocument& document, ChatMessageRecord& record, size_t utf8From)
{
    try {
        XmlNode message = Child(document, L"message");
        record.from = GetNodeAttribute(message, L"from");
        record.time = GetNodeAttribute(message, L"time");
        // Both marks come from one attribute, so at most one of them is 1; any other flag leaves
        // both at 0.
        const std::wstring flag = GetNodeAttribute(message, L"flag");
        record.offline = flag == L"offline" ? 1 : 0;
        record.autoreply = flag == L"autoreply" ? 1 : 0;
        record.directpopup = GetSubNodeText(message, L"directpopup");
        XmlNode body = GetSubNode(message, L"body");
        // Emptied first, so a reused record cannot show an earlier body beside a long text.
        // utf8Body is written only for a long text, so it is best to pass a fresh record.
        record.body = std::wstring();
        if (body) {
            std::string text = GetNodeTextUtf8(body);
            if (text.size() >= utf8From)
                record.utf8Body = std::move(text);
            else
                record.body = platform::UTF82W(text);
        }
        record.subject = GetSubNodeText(message, L"subject");
        ReadBodyFont(body, record.font, record.color);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackEventMessage(CXmlDocument& document, ChatEventRecord& record)
{
    return ReadStanza(document, L"message", kEventFields, record);
}

bool UnPackFileData(CXmlDocument& document, FiveStringRecord& record)
{
    return ReadStanza(document, L"message", kFileDataFields, record);
}

bool UnPackFileDataResult(CXmlDocument& document, FourStringRecord& record)
{
    return ReadStanza(document, L"message", kFileDataResultFields, record);
}

bool UnPackFileSend(CXmlDocument& document, FiveStringRecord& record)
{
    return ReadStanza(document, L"message", kFileSendFields, record);
}

bool UnPackFileResult(CXmlDocument& document, FileResultRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        // Must come before the test below, which looks at the type just read. With type "ok"
        // record.text is left as it was; an empty type counts as a refusal.
        readers::ReadFields<FileResultRecord>(message, kFileResultFields, record);
        // A refusal says why in the file element's text.
        if (record.type != L"ok")
            record.text = GetNodeText(GetSubNode(message, L"file"));
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackUdpFileStunInfo(CXmlDocument& document, SevenStringRecord& record)
{
    return ReadStanza(document, L"message", kStunInfoFields, record);
}

bool UnPackUdpFileStunResponse(CXmlDocument& document, StunResponseRecord& record)
{
    return ReadStanza(document, L"message", kStunResponseFields, record);
}

bool UnPackGroupMessage(CXmlDocument& document, RoomMessageRecord& record)
{
    try {
        XmlNode message = Child(document, L"cmessage");
        readers::ReadFields<RoomMessageRecord>(message, kGroupMessageFields, record);
        XmlNode body = GetSubNode(message, L"body");
        // A message without a body element gets an empty text, not whatever the record held
        // before.
        record.body = body ? GetNodeText(body) : std::wstring();
        ReadBodyFont(body, record.font, record.color);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

bool UnPackGroupPresence(CXmlDocument& document, RoomEventRecord& record)
{
    return ReadStanza(document, L"cpresence", kGroupPresenceFields, record);
}

// The four texts are assigned one by one, so after a false result the first ones may already have
// changed.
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

// Returns 0 when the stanza could be read and 1 when not, the reverse of the bool readers. The
// code is written only for an iq of type error with an error element, so the caller must set a
// starting value and check it afterwards.
int UnPackErrorCode(CXmlDocument& document, int32_t& code)
{
    try {
        XmlNode iq = Child(document, L"iq");
        if (NodeAttributeIs(iq, L"type", L"error")) {
            if (XmlNode error = GetSubNode(iq, L"error"))
                code = ParseDecimal(GetNodeText(error));
        }
        return 0;
    } catch (const XmlError&) {
        return 1;
    }
}

// False means either an unreadable stanza or a message that is no error; the record is untouched
// in the second case.
bool UnPackMessageError(CXmlDocument& document, MessageErrorRecord& record)
{
    try {
        XmlNode message = Child(document, L"message");
        if (!NodeAttributeIs(message, L"type", L"error"))
            return false;
        record.to = GetNodeAttribute(message, L"to");
        // Stays -1 when there is no error element, which keeps that case apart from an error text
        // without digits, read as 0.
        record.code = -1;
        if (XmlNode error = GetSubNode(message, L"error"))
            record.code = ParseDecimal(GetNodeText(error));
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// Here error is the stanza's root element, not a child of iq. Without one the result is still 0
// and the code keeps the caller's value.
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
