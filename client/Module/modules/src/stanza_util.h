// Small helpers the modules share for building and sending requests.
#pragma once

#include "common/xml_document.h"
#include "event/client_log.h"
#include "platform/log.h"

#include <cerrno>
#include <cwchar>
#include <limits>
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

// The decimal value of a packet id text, read as strtol reads it (leading
// blanks, a sign, the digits up to the first other character; 0 without
// any), so the handler is registered under the number the reply's id reads
// as. False when the value does not fit an int, or is negative: negative
// ids hold the session's fixed handlers, which a request must not replace.
inline bool PacketIdValue(const std::wstring& text, int& value)
{
    errno = 0;
    const long read = std::wcstol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || read < 0 || read > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(read);
    return true;
}

} // namespace modules
