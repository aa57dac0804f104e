// The XML document every stanza and every kept XML file passes through, and
// the node helpers with which builders assemble stanzas and readers pick them
// apart. pugixml underneath, UTF-8 inside, wide text at the interface.
//
// Error contract: a node helper given an empty node, or whose operation fails
// (a bad XPath expression, a node that cannot take a child), throws XmlError.
// Readers that walk a stanza let it pass to their own catch and report
// failure there; the queries of CXmlDocument catch it themselves and return 1.
// A missing attribute is no failure: it reads as empty text.
//
// Serialisation: GetXml, GetNodeXml and GetNodeXmlA write the tree exactly as
// held, with no XML declaration, no indentation, no line breaks between nodes
// and no trailing line break; attributes keep their insertion order; empty
// elements are written as "<a/>". Text is escaped (&amp; &lt; &gt; and &quot;
// in attributes). Callers that took the serialised text apart by position
// (for example a rich-edit format that cut the two characters of line break
// the old DOM appended after the root) must use this text as it is: it ends
// with the root's closing tag, so nothing is to be cut from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

// A failed DOM operation or an operation on an empty node.
class XmlError : public std::runtime_error {
public:
    explicit XmlError(const std::string& what) : std::runtime_error(what) {}
};

// A NUL-terminated name (of a parsed node or attribute) equals a literal.
// Compared in line, a character at a time up to the literal's end: a large
// document compares a few names per node, and a call into the C library for
// each costs more than the compare. The walk stops at the first difference,
// so it never reads past the end of a shorter name.
template <size_t N>
bool NameIs(const char* name, const char (&literal)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (name[i] != literal[i])
            return false;
    return true;
}

// The deepest a node may lie below the document: no stanza or kept file
// comes near it. Parsing refuses a deeper text as malformed, so the walks
// over a loaded tree (here and in every reader) stay shallow whatever a peer
// sends.
constexpr int kXmlMaxDepth = 256;

using XmlNode = pugi::xml_node;
using XmlNodeList = std::vector<pugi::xml_node>;

// One parsed stanza or file. Belongs to the thread that made it; no locking.
class CXmlDocument {
public:
    CXmlDocument() = default;
    // Keeps the text as the source that Load parses; never fails.
    explicit CXmlDocument(std::wstring_view xml);
    // The same from UTF-8 bytes (a received frame body), without a detour
    // through wide text.
    explicit CXmlDocument(std::string_view utf8);
    explicit CXmlDocument(std::string&& utf8);
    explicit CXmlDocument(const char* utf8) : CXmlDocument(std::string_view(utf8)) {}

    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Replaces the source text; the tree stays until the next Load.
    void SetSource(std::wstring_view xml);
    void SetSourceUtf8(std::string_view utf8);

    // Parses the source text into the tree, replacing the old tree. Returns 0
    // whether or not the text was well formed: a text that is not (or that
    // nests deeper than kXmlMaxDepth) leaves the tree empty, which the
    // queries below then report.
    int Load();
    // The same for a document read once (a received stanza): the text is
    // parsed where it lies, without a copy, and the tree keeps it. The source
    // is used up: a later Load without a new source leaves the tree as it is.
    int LoadInPlace();
    // True when the last Load produced a document element.
    bool IsLoaded() const { return !m_doc.document_element().empty(); }

    // The tree serialised (see the header comment for the form).
    std::wstring GetXml() const;

    // 0 on success, 1 when there is no document element (or no such child).
    int GetRootNodeName(std::wstring& name) const;
    // Empty text and 0 when the attribute is absent.
    int GetRootNodeAttribute(std::wstring_view attribute, std::wstring& value) const;
    // Attribute of the first child element of the root that `child` selects;
    // empty text and 0 when the attribute is absent, 1 when the child is.
    int GetSubNodeAttribute(std::wstring_view child, std::wstring_view attribute, std::wstring& value) const;
    // Text of the root's child "error" (the server's error code of a failed
    // reply); 1 when there is none.
    int GetErrorCode(std::wstring& code) const;

    // The tree itself, for readers that walk it with the node helpers and
    // for builders.
    pugi::xml_document& Document() { return m_doc; }
    // Moves the tree into `into` (emptied first) for a reader that keeps it
    // longer than this document, and returns the bytes it points into, which
    // the reader keeps alive as long as the tree; empty when the tree holds
    // its own copies. This document is left empty.
    std::string TakeTree(pugi::xml_document& into);
    // Empties the document and hands back the bytes the tree of LoadInPlace
    // was parsed in: their text is used up, their room is not, so a reader
    // of a stream of texts takes the next one into it without allocating.
    // Empty when there are none (a tree of Load, or one TakeTree took).
    std::string ReleaseBytes();
    const pugi::xml_document& Document() const { return m_doc; }
    XmlNode Root() const { return m_doc.document_element(); }

private:
    std::string m_source; // UTF-8
    // The text the tree of LoadInPlace points into; empty otherwise.
    std::string m_treeBytes;
    bool m_sourceInTree = false;
    pugi::xml_document m_doc;
};

// ---- Node helpers ----------------------------------------------------------
// Any thread, each on a document only that thread uses.
// "name" arguments are XPath expressions relative to the node; a plain child
// name (the usual case) is looked up directly without compiling an XPath.

// A new element (or CDATA section) of the document, not yet placed. Until it
// is appended with AppendXmlChild it is parked at the top level of the
// document, so a builder appends every node it makes.
XmlNode CreateXmlElement(pugi::xml_document& doc, std::wstring_view tag);
XmlNode CreateXmlCDATASection(pugi::xml_document& doc, std::wstring_view text);
// Moves `child` (of the same document) to the end of `parent`'s children.
void AppendXmlChild(XmlNode parent, XmlNode child);

std::wstring GetNodeXml(const pugi::xml_node& node);
// UTF-8 (the narrow code page of this system); what the send path frames.
std::string GetNodeXmlA(const pugi::xml_node& node);
// ToUtf16LE of GetNodeXml, made piece by piece as the tree is written: a
// large tree is never held whole as text besides the result.
std::string GetNodeXmlUtf16LE(const pugi::xml_node& node);

// Parses the text into the document; false (and an empty document) when it
// is not well-formed XML with exactly one document element, or nests deeper
// than kXmlMaxDepth.
bool LoadXmlText(pugi::xml_document& doc, std::wstring_view text);
bool LoadXmlTextA(pugi::xml_document& doc, std::string_view utf8);

// The document element, or an empty node.
XmlNode GetDocumentElement(const pugi::xml_document& doc);
// The first node `name` selects, when it is an element; else an empty node.
XmlNode GetSubNode(XmlNode node, std::wstring_view name);
std::wstring GetNodeName(XmlNode node);
// All descendant text joined.
std::wstring GetNodeText(XmlNode node);
// GetNodeText as the document holds it, UTF-8, without a wide copy.
std::string GetNodeTextUtf8(XmlNode node);
// Replaces the node's content with one text node (none for empty text).
void SetNodeText(XmlNode node, std::wstring_view text);
std::wstring GetNodeAttribute(XmlNode element, std::wstring_view name);
// GetNodeAttribute(element, name) == value (an absent attribute reads as
// empty text), for readers that only compare: the attribute's text is
// compared where it lies, without a wide copy of it.
bool NodeAttributeIs(XmlNode element, std::wstring_view name, std::wstring_view value);
void SetNodeAttribute(std::wstring_view value, XmlNode element, std::wstring_view name);
void SetNodeAttributeInt64(XmlNode element, std::wstring_view name, int64_t value);
void SetNodeAttributeA(XmlNode element, std::wstring_view name, std::string_view value);
// Empty text when `name` selects no element.
std::wstring GetSubNodeText(XmlNode node, std::wstring_view name);
// False with `text` untouched when `name` selects no element.
bool GetSubNodeTextIfPresent(XmlNode node, std::wstring_view name, std::wstring& text);
// The nodes `name` selects, in document order; with an empty name the
// node's child nodes.
XmlNodeList SelectNodeList(XmlNode node, std::wstring_view name = {});
// Removes every node `name` selects beneath `parent`; false when nothing
// could be selected (empty parent, bad expression).
bool RemoveSelectedNodes(std::wstring_view name, XmlNode parent);
// Text with &, <, >, " and ' written as entities, for values put into
// stanzas built from text templates.
std::wstring XmlEscape(std::wstring_view text);

// Removes each "user" child whose "name" attribute equals `userName` exactly
// (case-sensitive); false only for an empty parent.
bool RemoveUserElementByName(XmlNode parent, std::wstring_view userName);
