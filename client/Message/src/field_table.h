// The one reader behind the stanza readers whose records are plain text
// fields: each field names where the stanza holds it, and one loop reads them
// all. Private to the readers.
#pragma once

#include "common/xml_document.h"

#include <span>
#include <string>
#include <string_view>

namespace readers {

// Where a field's text stands, seen from the node a reader starts from.
enum class FieldKind {
    Attribute,   // attribute `name` of the node at `path`
    Text,        // the text of the node at `path`
    ChildText,   // the text of child `name` of the node at `path`
};

// One text field of a record. `path` is the chain of sub-node names below
// the starting node, separated by '/', empty for the starting node itself;
// a missing node along it reads as the missing node the XML layer gives.
template <class Record>
struct Field {
    std::wstring Record::*member;
    FieldKind kind;
    std::wstring_view path;
    std::wstring_view name;
};

template <class Record>
constexpr Field<Record> Attribute(std::wstring Record::*member, std::wstring_view path, std::wstring_view name)
{
    return {member, FieldKind::Attribute, path, name};
}
template <class Record>
constexpr Field<Record> Text(std::wstring Record::*member, std::wstring_view path)
{
    return {member, FieldKind::Text, path, {}};
}
template <class Record>
constexpr Field<Record> ChildText(std::wstring Record::*member, std::wstring_view path, std::wstring_view name)
{
    return {member, FieldKind::ChildText, path, name};
}

// The sub-node `name` of a stanza's document.
XmlNode Child(CXmlDocument& document, std::wstring_view name);
// The node at `path` below `from`.
XmlNode NodeAt(XmlNode from, std::wstring_view path);
// One field's text below `from`.
std::wstring ReadField(XmlNode from, FieldKind kind, std::wstring_view path, std::wstring_view name);

// Reads every field of the table below `from` into the record. Throws what
// the XML layer throws.
template <class Record>
void ReadFields(XmlNode from, std::span<const Field<Record>> fields, Record& record)
{
    for (const Field<Record>& field : fields)
        record.*field.member = ReadField(from, field.kind, field.path, field.name);
}

} // namespace readers
