/*
 * Resolves a field description to text: NodeAt walks the slash-separated path down from the
 * starting node, and ReadField then takes an attribute, the node's own text or a child's text
 * there.
 */
#include "field_table.h"

namespace readers {

XmlNode Child(CXmlDocument& document, std::wstring_view name) { return GetSubNode(document.Document(), name); }

XmlNode NodeAt(XmlNode from, std::wstring_view path)
{
    XmlNode node = from;
    while (!path.empty()) {
        const size_t slash = path.find(L'/');
        node = GetSubNode(node, path.substr(0, slash));
        // With "file/data" the first pass descends to file and leaves "data"; the second finds no
        // slash, so the path empties and the loop ends.
        path = slash == std::wstring_view::npos ? std::wstring_view() : path.substr(slash + 1);
    }
    return node;
}

std::wstring ReadField(XmlNode from, FieldKind kind, std::wstring_view path, std::wstring_view name)
{
    const XmlNode node = NodeAt(from, path);
    switch (kind) {
    case FieldKind::Attribute: return GetNodeAttribute(node, name);
    case FieldKind::Text: return GetNodeText(node);
    case FieldKind::ChildText: return GetSubNodeText(node, name);
    }
    return {};
}

} // namespace readers
