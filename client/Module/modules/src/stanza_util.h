// Small helpers the modules share for building and sending requests.
#pragma once

#include "common/xml_document.h"
#include "event/client_log.h"
#include "platform/log.h"

#include <string>
#include <string_view>

namespace modules {

// A new element appended to `parent` (the document itself for the root).
inline XmlNode AddElement(pugi::xml_document& doc, XmlNode parent, std::wstring_view tag)
{
    XmlNode element = CreateXmlElement(doc, tag);
    AppendXmlChild(parent, element);
    return element;
}

// The decimal value of a packet id text; false when it is not one.
inline bool PacketIdValue(const std::wstring& text, int& value)
{
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

} // namespace modules
