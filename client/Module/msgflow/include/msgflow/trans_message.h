// The translate service: tip packets to an outside tip client (add, del,
// getmsg) wrapped in the translate envelope, and the handling of the tip
// client's translate_im and tipall requests, which become window messages to
// the main window.
#pragma once

#include <string>

class CXmlDocument;

// Parse thread for the handlers; they post to the main window only.
class CTransMessage {
public:
    virtual ~CTransMessage() = default;
    // A translate_im or tipall document. False for other roots, and for
    // requests that are not from the user's own tip client.
    bool HandlePacket(CXmlDocument& document);
    bool OnTranslateIm(CXmlDocument& document);
    bool OnTipAll(CXmlDocument& document);
    // The roster groups of list.xml to the tip client; false without list.xml.
    bool SendEmailBook();
    // Whether a request may be taken: from the signed-in account (bare or
    // with a resource) while an outside tip client is in use.
    static bool IsFromOwnTipClient(CXmlDocument& document);
};

// The translate envelope around one inner document's XML text.
std::wstring BuildTranslateEnvelope(const std::wstring& innerXml);
// The ret_xml of a tip: Base64 of the UTF-16LE translate_im document.
std::wstring BuildTipReturnXml(const std::wstring& sender);

// Any thread; callers send them only while TrayInUse() is false.
bool SendTipGetMsg();
bool SendTipAdd();
bool SendTipDelete(const std::wstring& sender);
