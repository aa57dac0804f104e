// Small XML helpers shared by the sample organisation's sources.
#pragma once

#include <pugixml.hpp>

#include <sstream>
#include <string>
#include <string_view>

namespace imtest {

inline std::string Serialise(const pugi::xml_node& node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

// Appends UTF-8 text as an attribute value, escaped as the printed
// document escapes it, for replies written as text.
inline void AppendEscaped(std::string& out, std::string_view text)
{
    // Runs without markup characters are appended whole.
    for (size_t at = 0; at < text.size();) {
        const size_t special = text.find_first_of("&<>\"", at);
        out.append(text.substr(at, special == std::string_view::npos ? std::string_view::npos : special - at));
        if (special == std::string_view::npos)
            return;
        switch (text[special]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += "&quot;"; break;
        }
        at = special + 1;
    }
}

inline void AddText(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

} // namespace imtest
