// An attribute of a directory document's node as wide text (empty when absent).
#pragma once

#include "platform/text.h"

#include <pugixml.hpp>

#include <string>

namespace directory_xml {

inline std::wstring Attr(const pugi::xml_node& node, const char* name)
{
    return platform::UTF82W(node.attribute(name).value());
}

} // namespace directory_xml
