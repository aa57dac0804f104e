// Small XML helpers shared by the sample organisation's sources.
#pragma once

#include <pugixml.hpp>

#include <sstream>
#include <string>

namespace imtest {

inline std::string Serialise(const pugi::xml_node& node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

inline void AddText(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

} // namespace imtest
