// Loads arbitrary bytes as a received stanza and runs the queries and node
// helpers a reader would: nothing may crash, leak or read out of bounds, and
// a document that loaded must serialise to text that loads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc(bytes);
    doc.Load();
    std::wstring value;
    doc.GetRootNodeName(value);
    doc.GetRootNodeAttribute(L"id", value);
    doc.GetRootNodeAttribute(L"type", value);
    doc.GetSubNodeAttribute(L"item", L"uid", value);
    doc.GetSubNodeAttribute(L"group/item[@uid]", L"name", value);
    doc.GetErrorCode(value);
    if (!doc.IsLoaded())
        return 0;
    try {
        XmlNode root = doc.Root();
        GetNodeText(root);
        for (XmlNode child : SelectNodeList(root)) {
            GetNodeName(child);
            GetNodeText(child);
            if (child.type() == pugi::node_element)
                GetNodeAttribute(child, L"name");
        }
        GetSubNodeText(root, L"body");
        RemoveUserElementByName(root, L"u1");
        // What we write must load again as the same root, and from then on
        // the text must be stable. (The first round may still differ from
        // the bytes received: a zero character, for one, is read as U+FFFD.)
        const std::string text = GetNodeXmlA(doc.Document());
        CXmlDocument again{std::string_view(text)};
        again.Load();
        if (!again.IsLoaded() || GetNodeName(again.Root()) != GetNodeName(doc.Root()))
            __builtin_trap();
        const std::string second = GetNodeXmlA(again.Document());
        CXmlDocument third{std::string_view(second)};
        third.Load();
        if (!third.IsLoaded() || GetNodeXmlA(third.Document()) != second)
            __builtin_trap();
    } catch (const XmlError&) {
    }
    return 0;
}
