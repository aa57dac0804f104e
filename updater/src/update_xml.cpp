/*
 * Reads the updater's two XML documents with tinyxml2 and hands each usable entry to a callback.
 * ParseFile picks the reader by path; that reader loads the file and passes its text to the
 * matching text reader. An update description yields packages newer than m_current through
 * onPackage, while an update info document carries one version and yields its file actions through
 * onPackageAction. Entries are reported during the walk, and an incomplete one is skipped without
 * failing the document.
 */
#include "updater/update_xml.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace updater {

const char* ResultText(int code)
{
    switch (code) {
    case PARSE_OK: return "successful";
    case PARSE_LOAD_FAILED: return "load xml file failed";
    case PARSE_NO_FILE: return "file dose't exist";
    case PARSE_NO_ROOT: return "parse root node failed";
    case PARSE_NO_CLIENT_BLOCK: return "parse upate node failed";
    case PARSE_NO_VERSION: return "parse version node failed";
    case PARSE_NO_FILES: return "parse files node failed";
    case PARSE_NOT_NEWER: return "current version more than version in the xml'file ";
    default: return "unknow error";
    }
}

namespace {

// The text of an element's first child when that child is text; otherwise
// (empty element, element child) the empty text.
std::string ElementText(const tinyxml2::XMLElement* element)
{
    // Null is accepted so that callers can pass the result of FirstChildElement unchecked; a
    // missing element then reads like an empty one.
    if (!element)
        return {};
    const tinyxml2::XMLNode* child = element->FirstChild();
    if (!child || !child->ToText())
        return {};
    const char* value = child->Value();
    return value ? value : "";
}

// Documents are small; anything above this is not one of ours.
constexpr std::uintmax_t kMaxDocumentSize = 16u << 20;

// Sets result only on failure, so the caller's starting value survives a successful load.
bool LoadFile(const std::string& path, std::string& text, int& result)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        result = PARSE_NO_FILE;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // When file_size fails it returns the largest uintmax_t, which is above the limit, so an
    // unreadable size also ends as PARSE_LOAD_FAILED.
    if (!in || std::filesystem::file_size(path, error) > kMaxDocumentSize) {
        result = PARSE_LOAD_FAILED;
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool IsHex(const std::string& text)
{
    for (unsigned char c : text) {
        if (!std::isxdigit(c))
            return false;
    }
    return true;
}

} // namespace

// The names are searched for in the whole path, folders included. A path with neither name leaves
// *result untouched, so the caller must set it beforehand; result may be null.
void ParseUpdateXml::ParseFile(const std::string& path, int* result)
{
    int code;
    if (path.find("update-info.xml") != std::string::npos)
        code = ParseUpdateInfo(path);
    else if (path.find("update.xml") != std::string::npos)
        code = ParseUpdateDescription(path);
    else
        return;
    if (result)
        *result = code;
}

int ParseUpdateXml::ParseUpdateDescription(const std::string& path)
{
    std::string xml;
    int result = PARSE_OK;
    if (!LoadFile(path, xml, result))
        return result;
    return ParseUpdateDescriptionText(xml);
}

int ParseUpdateXml::ParseUpdateDescriptionText(const std::string& xml)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return PARSE_LOAD_FAILED;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root)
        return PARSE_NO_ROOT;
    // Entries are taken from the root's first child element, whatever its name; later siblings of
    // that block are not read.
    const tinyxml2::XMLElement* client = root->FirstChildElement();
    if (!client)
        return PARSE_NO_CLIENT_BLOCK;
    for (const auto* entry = client->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        const auto* versionElement = entry->FirstChildElement("version");
        if (!versionElement)
            continue;
        VersionNumber version = VersionNumber::Parse(ElementText(versionElement));
        if (!(m_current < version))
            continue;
        const auto* url = entry->FirstChildElement("url");
        const auto* description = entry->FirstChildElement("description");
        const auto* restart = entry->FirstChildElement("restart-os");
        // The three elements must exist but may be empty; an empty url is still reported.
        if (!url || !description || !restart)
            continue;
        package item;
        item.version = version;
        item.url = ElementText(url);
        item.description = ElementText(description);
        // The match is exact, so "Yes" or "yes " counts as no restart.
        item.restart = ElementText(restart) == "yes";
        // Optional checks of the archive. A malformed check is not ignored:
        // it would let an unchecked archive through, so the entry is dropped.
        if (const auto* size = entry->FirstChildElement("size")) {
            std::string text = ElementText(size);
            // At most 18 digits keeps the value at or below 999999999999999999, which fits in long
            // long, so stoll below cannot throw. Signs and spaces are refused as well.
            if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
                continue;
            item.size = std::stoll(text);
        }
        if (const auto* digest = entry->FirstChildElement("sha256")) {
            std::string text = ElementText(digest);
            if (text.size() != 64 || !IsHex(text))
                continue;
            // Upper-case digits are accepted but stored in lower case, so equal digests have equal
            // text.
            for (auto& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            item.sha256 = text;
        }
        if (onPackage)
            onPackage(item);
    }
    return PARSE_OK;
}

int ParseUpdateXml::ParseUpdateInfo(const std::string& path)
{
    std::string xml;
    int result = PARSE_OK;
    if (!LoadFile(path, xml, result))
        return result;
    // The package folder is the document's path up to and including its last
    // "/": paths here are separated by "/", not by a backslash.
    size_t slash = path.find_last_of('/');
    return ParseUpdateInfoText(xml, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
}

// The folder is copied into each action as given. The single version is checked before the files,
// so an old document reports PARSE_NOT_NEWER even when its files element is missing.
int ParseUpdateXml::ParseUpdateInfoText(const std::string& xml, const std::string& folder)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return PARSE_LOAD_FAILED;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root)
        return PARSE_NO_ROOT;
    const auto* versionElement = root->FirstChildElement("version");
    if (!versionElement)
        return PARSE_NO_VERSION;
    VersionNumber version = VersionNumber::Parse(ElementText(versionElement));
    if (version <= m_current)
        return PARSE_NOT_NEWER;
    const auto* files = root->FirstChildElement("files");
    if (!files)
        return PARSE_NO_FILES;
    for (const auto* file = files->FirstChildElement(); file; file = file->NextSiblingElement()) {
        const auto* action = file->FirstChildElement("action");
        if (!action)
            continue;
        // A missing name attribute gives a null pointer, which must not reach std::string; the
        // action is then reported with an empty name.
        const char* name = file->Attribute("name");
        packageaction item;
        item.version = version;
        item.name = name ? name : "";
        item.folder = folder;
        item.action = ElementText(action);
        // A missing or non-numeric priority becomes 0. Actions go out in document order; the
        // priority is only passed along here.
        item.priority = AtoiLike(ElementText(file->FirstChildElement("priority")));
        if (onPackageAction)
            onPackageAction(item);
    }
    return PARSE_OK;
}

} // namespace updater
