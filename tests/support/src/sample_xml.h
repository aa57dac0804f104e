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
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
}

inline void AddText(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

} // namespace imtest
