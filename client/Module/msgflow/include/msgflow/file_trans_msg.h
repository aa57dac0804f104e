// Builders of the file-transfer negotiation stanzas: offer and cancel, the
// receiver's answer, and the UDP rendezvous information. Any thread; no state.
#pragma once

#include "common/xml_document.h"

#include <cstdint>
#include <optional>
#include <string>

class CFileTransMsg {
public:
    virtual ~CFileTransMsg() = default;
    std::wstring GetFileSendPack(const std::wstring& peer, const std::wstring& fileName, const std::wstring& fileId,
                                 int64_t fileSize, bool cancel) const;
    // The note becomes the file element's text; none gives no text.
    std::wstring GetFileResultPack(const std::wstring& peer, const std::wstring& fileId, const std::wstring& result,
                                   const std::optional<std::wstring>& note) const;
    std::wstring GetStunInfoPack(const std::wstring& peer, const std::wstring& localAddress,
                                 const std::wstring& localPort, const std::wstring& unique) const;
};

void SetXmlAttributeText(XmlNode element, const std::wstring& name, const std::wstring& value);
