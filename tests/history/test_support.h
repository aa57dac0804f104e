// Helpers shared by the history manager tests: a scratch folder, bodies made
// by the client's own history writer, and pictures packed as the client packs
// them (Base64 of a one-entry zip archive).
#pragma once

#include "common/codec.h"
#include "common/xml_document.h"
#include "message/records.h"
#include "msgflow/chat_packets.h"
#include "platform/text.h"
#include "platform/zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace historytest {

namespace fs = std::filesystem;

inline fs::path MakeScratch()
{
    // Fixed local time so formatted times are predictable.
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/ovik-history-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    return fs::path(made ? made : "/tmp");
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Base64 of a zip archive with the given entries.
inline std::wstring PackedPicture(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries)
{
    const fs::path zip = scratch / "pack.zip";
    std::string error;
    EXPECT_TRUE(platform::WriteZip(zip.string(), entries, &error)) << error;
    const std::wstring data = Base64EncodeString(ReadBytes(zip));
    fs::remove(zip);
    return data;
}

// One Object of the rich format: type and attributes, with optional text.
struct RichObject {
    std::wstring type;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::wstring text;
};

inline std::wstring RichText(const std::vector<RichObject>& objects)
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"OvikRichEditFormat");
    for (const RichObject& object : objects) {
        XmlNode node = CreateXmlElement(doc, L"Object");
        SetNodeAttribute(object.type, node, L"type");
        for (const auto& [name, value] : object.attributes)
            SetNodeAttribute(value, node, name);
        if (!object.text.empty())
            SetNodeText(node, object.text);
        AppendXmlChild(root, node);
    }
    return GetNodeXml(root);
}

inline FontRecord SampleFont()
{
    FontRecord font;
    font.height = -16;
    font.width = 3;
    font.escapement = 4;
    font.orientation = 5;
    font.weight = 700;
    font.italic = 1;
    font.underline = 0;
    font.strikeout = 1;
    font.charset = 134;
    font.SetFaceName(L"宋体");
    return font;
}

inline std::wstring TextBody(const std::wstring& text, uint32_t color = 0x00FF8000)
{
    return CChatMsgMgr().GetTextHistoryXml(text, SampleFont(), color);
}

} // namespace historytest
