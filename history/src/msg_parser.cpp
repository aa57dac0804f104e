/*
 * Turns a stored history record into a MsgRecord whose items can be shown or exported one after
 * another. The record's type picks the path: chat bodies are unwrapped and then read either as
 * plain text or as rich-format markup, system bodies are read from their body element, and other
 * types get no items. A body that fails to parse still yields an item, because the chat and system
 * paths catch the exception and add a substitute. The text, picture and time settings must be in
 * place before a record is converted, since they are read during the conversion.
 */
#include "history/msg_parser.h"

#include "history/command_line.h"

#include "common/codec.h"
#include "common/history_body.h"
#include "common/xml_document.h"
#include "platform/log.h"
#include "platform/text.h"
#include "richedit/format_files.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// A body holds the rich format only when its text is markup; a plain text
// that merely mentions the format's name is still shown as typed.
bool IsRichText(std::string_view text)
{
    if (text.find("OvikRichEditFormat") == std::string_view::npos)
        return false;
    // Leading blanks are skipped before the test: "\n<OvikRichEditFormat>" passes, while "see
    // OvikRichEditFormat" fails on its "s".
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

} // namespace

MsgFont MsgFont::Default()
{
    // Only the face name is set here; the other fields keep the values a new MsgFont starts with.
    MsgFont font;
    font.SetFaceName(L"微软雅黑");
    return font;
}

CHistoryMsgParser::CHistoryMsgParser() : m_faceFolder(GetAppDir() + L"face/") {}

std::wstring CHistoryMsgParser::FormatTime(int64_t time, const std::wstring& format)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return {};
    // Room for 127 characters and the terminator. A longer result makes wcsftime return 0, so the
    // caller gets an empty string, as it does when localtime_r fails.
    wchar_t buffer[128];
    const size_t n = std::wcsftime(buffer, std::size(buffer), format.c_str(), &local);
    return std::wstring(buffer, n);
}

MsgRecord CHistoryMsgParser::ToRecord(const his_feild_st& record) const
{
    return ToRecord(record, platform::W2UTF8(record.content));
}

// The text comes from body alone and record.content is not read, so a caller that fetched the body
// separately can hand it over without a conversion to wide text and back.
MsgRecord CHistoryMsgParser::ToRecord(const his_feild_st& record, std::string&& body) const
{
    MsgRecord out;
    out.id = record.id;
    out.cid = record.cid;
    out.type = record.type;
    out.subject = record.subject;
    out.from = record.from;
    out.to = record.to;
    out.cr = record.cr;
    out.time = FormatTime(record.time, m_timeFormat);
    out.ct = FormatTime(record.ct, m_timeFormat);
    ParseBody(out, std::move(body));
    return out;
}

void CHistoryMsgParser::ParseBody(MsgRecord& record, const std::wstring& content) const
{
    ParseBody(record, platform::W2UTF8(content));
}

void CHistoryMsgParser::ParseBody(MsgRecord& record, std::string&& body) const
{
    // Relies on record.type being filled in already, as ToRecord does before it calls this.
    if (record.type == L"single" || record.type == L"multi")
        ParseChatBody(record, std::move(body));
    else if (record.type == L"system")
        ParseSystemBody(record, body);
}

std::wstring CHistoryMsgParser::ShownText(std::string_view utf8, size_t& leftOut) const
{
    return history_body::ShownText(utf8, m_textLimit, leftOut);
}

BodyItem CHistoryMsgParser::TextItem(std::string&& utf8) const
{
    // In UTF-8 mode the bytes go to item.utf8, item.text stays empty and m_textLimit is not
    // applied. ExportHistoryText depends on this: it writes item.text only when item.utf8 is
    // empty.
    BodyItem item(L"0", {});
    if (m_utf8Text)
        item.utf8 = std::move(utf8);
    else
        item.text = ShownText(utf8, item.leftOut);
    return item;
}

BodyItem CHistoryMsgParser::TextItem(std::string_view utf8) const
{
    // Copies the bytes, because a view may point into a document or buffer that ends before the
    // item does.
    BodyItem item(L"0", {});
    if (m_utf8Text)
        item.utf8.assign(utf8.data(), utf8.size());
    else
        item.text = ShownText(utf8, item.leftOut);
    return item;
}

void CHistoryMsgParser::ParseChatBody(MsgRecord& record, std::string&& body) const
{
    try {
        // The body's text, taken out of its document in the body's own
        // bytes: a body may hold megabytes.
        std::optional<history_body::ChatBody> chat = history_body::TakeChatBody(std::move(body));
        if (!chat)
            throw XmlError("no historymessage body");
        // Assigns only the FontRecord part of the font; the color lies outside it and is set
        // separately.
        static_cast<FontRecord&>(record.font) = chat->font;
        record.font.color = chat->color;
        std::string text = std::move(chat->text);
        const std::wstring& type = chat->type;

        if (!IsRichText(text)) {
            // No type or TEXT_MSG gives kind "0", FILE_MSG gives "4", and another type gives an
            // empty kind with its text kept.
            const wchar_t* kind = type.empty() || type == L"TEXT_MSG" ? L"0" : type == L"FILE_MSG" ? L"4" : L"";
            // A received file's path is never cut.
            if (std::wstring_view(kind) == L"0") {
                record.items.push_back(TextItem(std::move(text)));
            } else {
                record.items.push_back(BodyItem(kind, platform::UTF82W(text)));
            }
            return;
        }
        ParseRichText(record, std::move(text));
    } catch (const std::exception&) {
        record.items.push_back({L"0", kUnparsableMessage});
    }
}

void CHistoryMsgParser::ParseRichText(MsgRecord& record, std::string&& text) const
{
    CXmlDocument doc(std::move(text));
    doc.LoadInPlace();
    const XmlNode root = doc.Root();
    if (root.empty() || std::string_view(root.name()) != "OvikRichEditFormat")
        throw XmlError("no rich format");
    // The record may already hold items, so the check at the end compares against this count
    // rather than testing for an empty list.
    const size_t before = record.items.size();
    for (const XmlNode object : root.children("Object")) {
        const std::wstring type = GetNodeAttribute(object, L"type");
        if (type == L"0") {
            std::string joined;
            // joined must outlive the call, as the returned view may refer to it.
            record.items.push_back(TextItem(history_body::NodeTextUtf8(object, joined)));
        } else if (type == L"1") {
            if (!m_pictures) {
                record.items.push_back({L"0", kSystemFaceText});
                continue;
            }
            // Only a number goes into the name, so the path stays in the face folder.
            const long long number = std::wcstoll(GetNodeAttribute(object, L"sysfaceindex").c_str(), nullptr, 10) - 9000;
            // An index of 9012 gives "12.gif"; text without a leading number counts as 0 and gives
            // "-9000.gif".
            record.items.push_back({L"1", m_faceFolder + std::to_wstring(number) + L".gif"});
        } else if (type == L"2") {
            record.items.push_back({L"0", kCustomFaceText});
        } else if (type == L"3" || type == L"6") {
            if (!m_pictures) {
                record.items.push_back({L"0", kPictureText});
                continue;
            }
            // Left packed: the view stores and decodes it on a worker.
            std::wstring data = GetNodeAttribute(object, L"Data");
            if (data.empty() || m_pictureFolder.empty())
                record.items.push_back({L"0", kLostPictureText});
            else
                record.items.push_back({type, m_pictureFolder, std::move(data)});
        } else {
            // An unknown object type still adds an empty item, so each Object yields exactly one.
            record.items.push_back({L"0", L""});
        }
    }
    // An empty rich body is still one (empty) line of the conversation.
    if (record.items.size() == before)
        record.items.push_back({L"0", L""});
}

void CHistoryMsgParser::ParseSystemBody(MsgRecord& record, std::string_view body) const
{
    record.font = MsgFont::Default();
    try {
        // Parsed from a copy: an unreadable body is shown as stored.
        CXmlDocument doc(body);
        doc.LoadInPlace();
        const XmlNode root = doc.Root();
        if (root.empty() || std::string_view(root.name()) != "historymessage")
            throw XmlError("no historymessage");
        // This body hides the parameter only inside the try block; the handler below sees the
        // stored bytes again.
        const XmlNode body = root.child("body");
        if (body.empty())
            throw XmlError("no body");
        std::string joined;
        record.items.push_back(TextItem(history_body::NodeTextUtf8(body, joined)));
    } catch (const std::exception&) {
        // Shown as stored, within the limit too.
        record.items.push_back(TextItem(body));
    }
}

std::wstring CHistoryMsgParser::SavePictureData(const std::wstring& base64, const std::wstring& folder)
{
    return richedit::SavePictureData(base64, folder);
}
