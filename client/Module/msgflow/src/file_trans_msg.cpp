// File-transfer negotiation stanzas.
#include "msgflow/file_trans_msg.h"

namespace {

// Builds the shell the three packs share: a message root with its receiver and type, and one
// child, handed back through child for the caller to fill. The nodes live in doc, so doc must
// outlast child and the serialising.
void FileMessage(const std::wstring& peer, const wchar_t* type, pugi::xml_document& doc, XmlNode& child,
                         const wchar_t* childName)
{
    XmlNode root = CreateXmlElement(doc, L"message");
    SetNodeAttribute(peer, root, L"to");
    SetNodeAttribute(type, root, L"type");
    child = CreateXmlElement(doc, childName);
    AppendXmlChild(root, child);

}

} // namespace

// Takes the name before the value, the reverse of SetNodeAttribute, which wants the value first.
void SetXmlAttributeText(XmlNode element, const std::wstring& name, const std::wstring& value)
{
    SetNodeAttribute(value, element, name);
}

// An offer and its withdrawal differ only in the child's type. ParseFile reads "send" as an offer,
// but takes "cancel" down the same path as "result".
std::wstring CFileTransMsg::GetFileSendPack(const std::wstring& peer, const std::wstring& fileName,
                                            const std::wstring& fileId, int64_t fileSize, bool cancel) const
{
    pugi::xml_document doc;
    XmlNode file;
    FileMessage(peer, L"file", doc, file, L"file");
    SetNodeAttribute(fileId, file, L"id");
    // The size is written whole: a file of 5,000,000,000 bytes goes as "5000000000".
    SetXmlAttributeText(file, L"size", std::to_wstring(fileSize));
    SetNodeAttribute(L"", file, L"hash");
    SetNodeAttribute(cancel ? L"cancel" : L"send", file, L"type");
    SetNodeText(file, fileName);
    return GetNodeXml(GetDocumentElement(doc));
}

std::wstring CFileTransMsg::GetFileResultPack(const std::wstring& peer, const std::wstring& fileId,
                                              const std::wstring& result,
                                              const std::optional<std::wstring>& note) const
{
    pugi::xml_document doc;
    XmlNode file;
    FileMessage(peer, L"file", doc, file, L"file");
    SetNodeAttribute(fileId, file, L"id");
    SetNodeAttribute(L"result", file, L"type");
    SetNodeAttribute(L"", file, L"hash");
    SetNodeAttribute(result, file, L"result");
    // Without a note the child gets no text; a note that is present but empty is still set.
    if (note)
        SetNodeText(file, *note);
    return GetNodeXml(GetDocumentElement(doc));
}

// Only the local address, the port and unique carry values; eIP, ePort and nNatType go out as
// empty attributes.
std::wstring CFileTransMsg::GetStunInfoPack(const std::wstring& peer, const std::wstring& localAddress,
                                            const std::wstring& localPort, const std::wstring& unique) const
{
    pugi::xml_document doc;
    XmlNode udp;
    FileMessage(peer, L"udpfile", doc, udp, L"udpfile");
    // Must match the spelling ParseUdpFile compares with: a type it doesn't know is passed over
    // without an error.
    SetNodeAttribute(L"stuninfor", udp, L"type");
    SetNodeAttribute(L"", udp, L"eIP");
    SetNodeAttribute(L"", udp, L"ePort");
    SetNodeAttribute(localAddress, udp, L"lIP");
    SetNodeAttribute(localPort, udp, L"lPort");
    SetNodeAttribute(L"", udp, L"nNatType");
    SetNodeAttribute(unique, udp, L"unique");
    return GetNodeXml(GetDocumentElement(doc));
}
