#include "imapFile/ImapNotice.h"

#include "imapFile/CCodeConvert.h"
#include "imapFile/ImapReply.h"

#include <tinyxml2.h>

#include <cctype>
#include <utility>
#include <vector>

namespace vortel {
namespace {

bool IsBlank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

struct EncodedWord {
    std::string_view charset;
    std::string bytes;
    size_t end = 0; // just after "?="
};

// Reads "=?charset?B|Q?payload?=" at `start`. Encoded words hold no blanks.
bool ReadEncodedWord(std::string_view text, size_t start, EncodedWord& word)
{
    size_t charsetBegin = start + 2;
    size_t q1 = text.find('?', charsetBegin);
    if (q1 == std::string_view::npos || q1 == charsetBegin || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return false;
    char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    if (encoding != 'B' && encoding != 'Q')
        return false;
    size_t payloadBegin = q1 + 3;
    size_t q3 = text.find('?', payloadBegin);
    if (q3 == std::string_view::npos || q3 + 1 >= text.size() || text[q3 + 1] != '=')
        return false;
    std::string_view charset = text.substr(charsetBegin, q1 - charsetBegin);
    std::string_view payload = text.substr(payloadBegin, q3 - payloadBegin);
    for (char c : charset) {
        if (c == ' ' || c == '\t')
            return false;
    }
    for (char c : payload) {
        if (c == ' ' || c == '\t')
            return false;
    }
    word.charset = charset;
    word.bytes = encoding == 'B' ? CCodeConvert::Base64Decode(payload) : CCodeConvert::QDecode(payload);
    word.end = q3 + 2;
    return true;
}

// Control characters other than tab, CR and LF cannot appear in XML, not even
// as character references; they become blanks. Tab, CR and LF stay and are
// written as references.
std::string Clean(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
            c = ' ';
    }
    return text;
}

// Element text of a notice: the markup characters and both quotes as
// entities, tab, CR and LF as character references, every other byte as it
// is (multi-byte characters included).
std::string EscapeNoticeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#x09;"; break;
        case '\n': out += "&#x0A;"; break;
        case '\r': out += "&#x0D;"; break;
        default: out += c;
        }
    }
    return out;
}

// The printer with the notices' own escaping of element text.
class NoticePrinter : public tinyxml2::XMLPrinter {
public:
    bool Visit(const tinyxml2::XMLText& text) override
    {
        // An empty push closes the start tag and marks the element as holding text.
        PushText("", false);
        Write(EscapeNoticeText(text.Value()).c_str());
        return true;
    }
};

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string Cut(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string Field(std::string text)
{
    return Cut(Clean(std::move(text)), kMailInfoFieldMax);
}

// "Wed, 10 Dec 2008 12:34:56 +0800" -> "Wed, 10 Dec 2008 12:34:56": the text
// ends two characters after its last colon (after the seconds).
std::string DateWithoutZone(const std::string& date)
{
    size_t colon = date.rfind(':');
    if (colon == std::string::npos)
        return {};
    return date.substr(0, std::min(date.size(), colon + 3));
}

std::string BuildNotice(const std::vector<std::pair<const char*, std::string>>& children,
                        const char* type = "mail_ddr")
{
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = doc.NewElement("message");
    root->SetAttribute("type", type);
    root->SetAttribute("to", kNoticeAddress);
    doc.InsertEndChild(root);
    for (const auto& [name, text] : children) {
        tinyxml2::XMLElement* element = doc.NewElement(name);
        // An empty text node too, so that the element prints as a start and an end tag.
        element->InsertEndChild(doc.NewText(text.c_str()));
        root->InsertEndChild(element);
    }
    NoticePrinter printer;
    doc.Print(&printer);
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

} // namespace

std::string DecodeMimeWords(std::string_view text)
{
    std::string out;
    std::string pending;          // decoded bytes of adjacent words in one charset
    std::string_view pendingCharset;
    bool afterWord = false;
    auto flush = [&] {
        if (!pending.empty())
            out += CCodeConvert::CharsetToAnsi(pending, pendingCharset);
        pending.clear();
    };
    size_t segment = 0; // start of the text not yet written out
    size_t search = 0;
    while (search < text.size()) {
        size_t start = text.find("=?", search);
        if (start == std::string_view::npos)
            break;
        EncodedWord word;
        if (!ReadEncodedWord(text, start, word)) {
            // Not a whole encoded word (no closing "?=", say): it stays as
            // ordinary text rather than emptying the field.
            search = start + 2;
            continue;
        }
        std::string_view between = text.substr(segment, start - segment);
        if (!(afterWord && IsBlank(between))) {
            flush();
            out += CCodeConvert::RawToAnsi(between);
        }
        if (!pending.empty() && !EqualsNoCase(pendingCharset, word.charset))
            flush();
        pendingCharset = word.charset;
        pending += word.bytes;
        afterWord = true;
        segment = search = word.end;
    }
    flush();
    out += CCodeConvert::RawToAnsi(text.substr(segment));
    return out;
}

bool ParseEnvelope(const ImapValue& envelope, ImapMailInfo& info)
{
    info = ImapMailInfo{};
    if (!envelope.isList())
        return false;
    const auto& items = envelope.items;
    if (!items.empty() && items[0].isText())
        info.time = Field(DateWithoutZone(CCodeConvert::RawToAnsi(items[0].text)));
    if (items.size() > 1 && items[1].isText())
        info.subject = Field(DecodeMimeWords(items[1].text));
    if (items.size() > 2 && items[2].isList() && !items[2].items.empty() && items[2].items[0].isList()) {
        const auto& address = items[2].items[0].items;
        if (!address.empty() && address[0].isText() && !address[0].text.empty())
            info.from = Field(DecodeMimeWords(address[0].text));
        else if (address.size() > 2 && address[2].isText())
            info.from = Field(DecodeMimeWords(address[2].text));
    }
    return true;
}

bool ParseEnvelope(const ImapResponse& fetch, ImapMailInfo& info)
{
    const ImapValue* envelope = FindFetchItem(fetch, "ENVELOPE");
    return envelope && ParseEnvelope(*envelope, info);
}

std::string BuildCountNotice(int count)
{
    return BuildNotice({{"num", std::to_string(count)}, {"name", ""}, {"body", ""}, {"time", ""}, {"subject", ""}});
}

std::string BuildLostNotice()
{
    return BuildNotice({{"num", "0"}, {"name", ""}, {"body", ""}, {"time", ""}, {"subject", ""}}, "mail_lost");
}

std::string BuildMailNotice(const ImapMailInfo& info, int count)
{
    return BuildNotice({{"num", std::to_string(count)},
                        {"name", info.from},
                        {"body", ""},
                        {"subject", info.subject},
                        {"time", info.time}});
}

} // namespace vortel
