/*
 * Turns a historymessage XML document into a ChatBody and prepares long message text for display.
 * TakeChatBody parses the bytes, reads type, colour and font from attributes, and gets the text
 * through NodeTextUtf8, reusing the parsed buffer where it can. ShownText converts a text up to a
 * limit and counts the rest, a count LeftOutNotice puts into words for the reader.
 */
#include "common/history_body.h"

#include "common/xml_document.h"
#include "platform/text.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace history_body {

namespace {

int32_t DecimalAttribute(pugi::xml_node node, const wchar_t* name)
{
    const std::wstring text = GetNodeAttribute(node, name);
    // Text without leading digits gives 0; a value beyond the int32 range keeps its low 32 bits,
    // so 4294967295 becomes -1.
    return static_cast<int32_t>(std::wcstoll(text.c_str(), nullptr, 10));
}

bool TrueAttribute(pugi::xml_node node, const wchar_t* name) { return NodeAttributeIs(node, name, L"true"); }

void ReadFont(pugi::xml_node node, ChatBody& out)
{
    FontRecord& font = out.font;
    out.color = static_cast<uint32_t>(std::wcstoll(GetNodeAttribute(node, L"color").c_str(), nullptr, 10));
    font.height = DecimalAttribute(node, L"height");
    font.width = DecimalAttribute(node, L"width");
    font.escapement = DecimalAttribute(node, L"escp");
    font.orientation = DecimalAttribute(node, L"ort");
    font.weight = DecimalAttribute(node, L"weight");
    font.charset = static_cast<uint8_t>(DecimalAttribute(node, L"charset"));
    font.italic = TrueAttribute(node, L"italic");
    font.strikeout = TrueAttribute(node, L"strikeout");
    font.underline = TrueAttribute(node, L"underline");
    font.SetFaceName(GetNodeAttribute(node, L"facename"));
}

} // namespace

// Gives nullopt when the root is not historymessage or has no body element. The caller must not
// rely on its string afterwards, even then.
std::optional<ChatBody> TakeChatBody(std::string&& body)
{
    ChatBody out;
    CXmlDocument doc(std::move(body));
    doc.LoadInPlace();
    pugi::xml_document tree;
    // Names and values in the tree may point into these bytes, so both stay alive until the last
    // read.
    std::string bytes = doc.TakeTree(tree);
    const XmlNode root = tree.document_element();
    if (root.empty() || std::string_view(root.name()) != "historymessage")
        return std::nullopt;
    out.type = GetNodeAttribute(root, L"type");
    const XmlNode element = root.child("body");
    if (element.empty())
        return std::nullopt;
    ReadFont(element, out);
    std::string joined;
    const std::string_view value = NodeTextUtf8(element, joined);
    // Compared as integers, since the text may lie in another buffer, such as joined, and ordering
    // unrelated pointers is unspecified.
    const auto address = [](const char* p) { return reinterpret_cast<uintptr_t>(p); };
    if (!bytes.empty() && !value.empty() && address(value.data()) >= address(bytes.data()) &&
        address(value.data()) + value.size() <= address(bytes.data()) + bytes.size()) {
        // The text keeps the place the parse left it in; the tree goes
        // first, then the bytes around the text, which become the text.
        const size_t at = address(value.data()) - address(bytes.data());
        const size_t size = value.size();
        tree.reset();
        // With the text at 40, 20 bytes long, in 100 bytes, the erase leaves 60 and the resize
        // keeps the first 20.
        bytes.erase(0, at);
        bytes.resize(size);
        out.text = std::move(bytes);
    } else {
        out.text.assign(value.data(), value.size());
    }
    return out;
}

// A single text child is returned as a view of the tree's own storage; other content is gathered
// into joined. The view lasts only while both stay unchanged.
std::string_view NodeTextUtf8(pugi::xml_node node, std::string& joined)
{
    const pugi::xml_node first = node.first_child();
    if (!first)
        return {};
    if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return first.value();
    joined = platform::W2UTF8(GetNodeText(node));
    return joined;
}

std::wstring ShownText(std::string_view utf8, size_t limit, size_t& leftOut)
{
    leftOut = 0;
    // A limit of 0 means no limit. Characters never outnumber bytes, so a text this short needs no
    // counting.
    if (limit == 0 || utf8.size() <= limit)
        return platform::UTF82W(utf8);
    // A cut moved back to where a character starts (by at most three
    // continuation bytes), so that no sequence is split.
    const auto characterStart = [utf8](size_t at) {
        for (size_t back = 0; back < 4 && at > back; ++back)
            if ((static_cast<unsigned char>(utf8[at - back]) & 0xC0) != 0x80)
                return at - back;
        return at;
    };
    // Each character takes at most four bytes, and even an invalid byte
    // gives one: these bytes hold more than the limit whenever the text
    // does.
    size_t end = std::min(utf8.size(), 4 * limit + 4);
    // With a limit of 10 the cut falls at 44 bytes and moves back to 41 at the least, still more
    // than ten characters can fill.
    if (end < utf8.size())
        end = characterStart(end);
    std::wstring text = platform::UTF82W(utf8.substr(0, end));
    // The rest is only counted, a bounded piece at a time.
    size_t total = text.size();
    constexpr size_t kPiece = 65536;
    // One element per byte is enough, as a character takes at least one byte.
    std::vector<wchar_t> piece(kPiece);
    for (size_t at = end; at < utf8.size();) {
        size_t next = std::min(utf8.size(), at + kPiece);
        if (next < utf8.size())
            next = characterStart(next);
        if (next <= at)
            next = std::min(utf8.size(), at + kPiece);
        total += platform::DecodeUTF8Into(utf8.substr(at, next - at), piece.data());
        at = next;
    }
    // Six bytes holding three characters pass the early test at a limit of 5, yet fit here.
    if (total <= limit)
        return text;
    leftOut = total - limit;
    text.resize(limit);
    return text;
}

std::wstring LeftOutNotice(size_t leftOut, bool wholeInPane)
{
    return L"\n……（此条消息过长，以下 " + std::to_wstring(leftOut) +
           (wholeInPane ? L" 个字未显示，点击“消息记录”可查看全文）" : L" 个字未显示，导出聊天记录可得全文）");
}

} // namespace history_body
