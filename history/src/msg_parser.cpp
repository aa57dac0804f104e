#include "history/msg_parser.h"

#include "history/command_line.h"

#include "common/codec.h"
#include "common/xml_document.h"
#include "platform/log.h"
#include "platform/text.h"
#include "richedit/format_files.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <fstream>

namespace {

int32_t DecimalAttribute(pugi::xml_node node, const wchar_t* name)
{
    const std::wstring text = GetNodeAttribute(node, name);
    return static_cast<int32_t>(std::wcstoll(text.c_str(), nullptr, 10));
}

bool TrueAttribute(pugi::xml_node node, const wchar_t* name) { return NodeAttributeIs(node, name, L"true"); }

// A body holds the rich format only when its text is markup; a plain text
// that merely mentions the format's name is still shown as typed.
bool IsRichText(const std::wstring& text)
{
    if (text.find(L"OvikRichEditFormat") == std::wstring::npos)
        return false;
    const size_t first = text.find_first_not_of(L" \t\r\n");
    return first != std::wstring::npos && text[first] == L'<';
}

} // namespace

MsgFont MsgFont::Default()
{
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
    wchar_t buffer[128];
    const size_t n = std::wcsftime(buffer, std::size(buffer), format.c_str(), &local);
    return std::wstring(buffer, n);
}

MsgRecord CHistoryMsgParser::ToRecord(const his_feild_st& record) const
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
    ParseBody(out, record.content);
    return out;
}

void CHistoryMsgParser::ParseBody(MsgRecord& record, const std::wstring& content) const
{
    if (record.type == L"single" || record.type == L"multi")
        ParseChatBody(record, content);
    else if (record.type == L"system")
        ParseSystemBody(record, content);
}

void CHistoryMsgParser::ParseChatBody(MsgRecord& record, const std::wstring& content) const
{
    try {
        CXmlDocument doc(content);
        doc.Load();
        const XmlNode root = doc.Root();
        if (root.empty() || std::string_view(root.name()) != "historymessage")
            throw XmlError("no historymessage");
        const std::wstring type = GetNodeAttribute(root, L"type");
        const XmlNode body = root.child("body");
        if (body.empty())
            throw XmlError("no body");
        const std::wstring text = GetNodeText(body);

        MsgFont& font = record.font;
        font.color = static_cast<uint32_t>(std::wcstoll(GetNodeAttribute(body, L"color").c_str(), nullptr, 10));
        font.height = DecimalAttribute(body, L"height");
        font.width = DecimalAttribute(body, L"width");
        font.escapement = DecimalAttribute(body, L"escp");
        font.orientation = DecimalAttribute(body, L"ort");
        font.weight = DecimalAttribute(body, L"weight");
        font.charset = static_cast<uint8_t>(DecimalAttribute(body, L"charset"));
        font.italic = TrueAttribute(body, L"italic");
        font.strikeout = TrueAttribute(body, L"strikeout");
        font.underline = TrueAttribute(body, L"underline");
        font.SetFaceName(GetNodeAttribute(body, L"facename"));

        if (!IsRichText(text)) {
            const wchar_t* kind = type.empty() || type == L"TEXT_MSG" ? L"0" : type == L"FILE_MSG" ? L"4" : L"";
            record.items.push_back({kind, text});
            return;
        }
        ParseRichText(record, text);
    } catch (const std::exception&) {
        record.items.push_back({L"0", kUnparsableMessage});
    }
}

void CHistoryMsgParser::ParseRichText(MsgRecord& record, const std::wstring& text) const
{
    CXmlDocument doc(text);
    doc.Load();
    const XmlNode root = doc.Root();
    if (root.empty() || std::string_view(root.name()) != "OvikRichEditFormat")
        throw XmlError("no rich format");
    const size_t before = record.items.size();
    for (const XmlNode object : root.children("Object")) {
        const std::wstring type = GetNodeAttribute(object, L"type");
        if (type == L"0") {
            record.items.push_back({L"0", GetNodeText(object)});
        } else if (type == L"1") {
            if (!m_pictures) {
                record.items.push_back({L"0", kSystemFaceText});
                continue;
            }
            // Only a number goes into the name, so the path stays in the face folder.
            const long long number = std::wcstoll(GetNodeAttribute(object, L"sysfaceindex").c_str(), nullptr, 10) - 9000;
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
            record.items.push_back({L"0", L""});
        }
    }
    // An empty rich body is still one (empty) line of the conversation.
    if (record.items.size() == before)
        record.items.push_back({L"0", L""});
}

void CHistoryMsgParser::ParseSystemBody(MsgRecord& record, const std::wstring& content) const
{
    record.font = MsgFont::Default();
    try {
        CXmlDocument doc(content);
        doc.Load();
        const XmlNode root = doc.Root();
        if (root.empty() || std::string_view(root.name()) != "historymessage")
            throw XmlError("no historymessage");
        const XmlNode body = root.child("body");
        if (body.empty())
            throw XmlError("no body");
        record.items.push_back({L"0", GetNodeText(body)});
    } catch (const std::exception&) {
        record.items.push_back({L"0", content});
    }
}

std::wstring CHistoryMsgParser::SavePictureData(const std::wstring& base64, const std::wstring& folder)
{
    return richedit::SavePictureData(base64, folder);
}
