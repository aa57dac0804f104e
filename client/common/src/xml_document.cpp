#include "common/xml_document.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OVIK_XML_AVX2 1
#endif

#include "platform/text.h"

namespace {

// Fragment mode keeps text found beside the root as nodes, so that
// hasSingleRoot can refuse it; without it pugixml drops such text silently.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;
// The same parse for a text that holds no '&', '\r', '\n' or '\t': without
// references, line ends to normalise or blanks to turn into spaces in
// attribute values, these conversions change nothing.
constexpr unsigned kUnconvertedParseOptions =
    kParseOptions & ~(pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute);
constexpr unsigned kPrintOptions = pugi::format_raw | pugi::format_no_declaration;

// Values go into the caller's string in one decoding pass, reusing its room.
void assignWide(std::wstring& out, const char* text)
{
    platform::AssignUTF82W(out, std::string_view(text));
}

std::wstring toWide(const char* text)
{
    return platform::UTF82W(std::string_view(text));
}

// A wide text in UTF-8 for handing to pugixml at once, which copies it: a
// value set on a node, a document parsed from wide text. It is written into
// a buffer its thread keeps, so converting costs no allocation once the
// buffer has grown to the texts the thread meets; a buffer grown past
// kKeptRoom by a large text is given back afterwards. A second scratch text
// made while one is in use on the thread gets a string of its own.
class Utf8Scratch {
public:
    explicit Utf8Scratch(std::wstring_view text)
    {
        if (!t_inUse) {
            t_inUse = true;
            m_text = &t_buffer;
        }
        platform::AssignW2UTF8(*m_text, text);
    }
    ~Utf8Scratch()
    {
        if (m_text != &t_buffer)
            return;
        if (t_buffer.capacity() > kKeptRoom)
            std::string().swap(t_buffer);
        t_inUse = false;
    }
    Utf8Scratch(const Utf8Scratch&) = delete;
    Utf8Scratch& operator=(const Utf8Scratch&) = delete;

    const char* c_str() const { return m_text->c_str(); }
    std::string_view view() const { return *m_text; }

private:
    static constexpr size_t kKeptRoom = 64 * 1024;
    static thread_local std::string t_buffer;
    static thread_local bool t_inUse;
    std::string m_own;
    std::string* m_text = &m_own;
};

thread_local std::string Utf8Scratch::t_buffer;
thread_local bool Utf8Scratch::t_inUse = false;

// A name or expression given as wide text, in UTF-8 for pugixml. The usual
// one (an element or attribute name) is short ASCII and is narrowed into the
// object itself, so a lookup costs no allocation.
class Utf8Name {
public:
    explicit Utf8Name(std::wstring_view text)
    {
        if (text.size() < sizeof(m_inline)) {
            size_t i = 0;
            for (; i < text.size(); ++i) {
                if (static_cast<uint32_t>(text[i]) >= 0x80)
                    break;
                m_inline[i] = static_cast<char>(text[i]);
            }
            if (i == text.size()) {
                m_inline[i] = '\0';
                m_view = std::string_view(m_inline, i);
                return;
            }
        }
        m_heap = platform::W2UTF8(text);
        m_view = m_heap;
    }
    Utf8Name(const Utf8Name&) = delete;
    Utf8Name& operator=(const Utf8Name&) = delete;

    const char* c_str() const { return m_view.data(); }
    std::string_view view() const { return m_view; }

private:
    char m_inline[64];
    std::string m_heap;
    std::string_view m_view;
};

pugi::xml_attribute findAttribute(const pugi::xml_node& node, std::wstring_view name)
{
    return node.attribute(Utf8Name(name).c_str());
}

void requireNode(const pugi::xml_node& node, const char* operation)
{
    if (node.empty())
        throw XmlError(std::string(operation) + ": empty node");
}

// A plain child name selects the same node with or without XPath; looking it
// up directly spares compiling an expression for every read.
template <typename Char>
bool isPlainName(std::basic_string_view<Char> name)
{
    using Unit = std::make_unsigned_t<Char>;
    if (name.empty())
        return false;
    auto first = static_cast<Unit>(name.front());
    if (first == '-' || first == '.' || (first >= '0' && first <= '9'))
        return false;
    for (Char ch : name) {
        auto c = static_cast<Unit>(ch);
        bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                  || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

pugi::xml_node firstChildElement(const pugi::xml_node& node, const char* name)
{
    for (pugi::xml_node child = node.child(name); child; child = child.next_sibling(name)) {
        if (child.type() == pugi::node_element)
            return child;
    }
    return {};
}

pugi::xpath_node_set selectXPath(const pugi::xml_node& node, const std::string& expression)
{
    try {
        return node.select_nodes(expression.c_str());
    } catch (const std::exception& e) {
        throw XmlError("XPath \"" + expression + "\": " + e.what());
    }
}

class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : m_out(out) {}
    void write(const void* data, size_t size) override { m_out.append(static_cast<const char*>(data), size); }

private:
    std::string& m_out;
};

class Utf16LEWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override
    {
        m_converter.Append(std::string_view(static_cast<const char*>(data), size));
    }
    std::string Finish() { return m_converter.Finish(); }

private:
    platform::Utf8ToUtf16LE m_converter;
};

// What the old DOM accepted as a document: exactly one element at the top,
// besides comments and processing instructions. pugixml alone also takes
// fragments with several top-level elements or stray text.
bool hasSingleRoot(const pugi::xml_document& doc)
{
    // The usual document: one node, which must then be the element.
    const pugi::xml_node first = doc.first_child();
    if (!first.next_sibling())
        return first.type() == pugi::node_element;
    int elements = 0;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_element:
            ++elements;
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            return false;
        default:
            break;
        }
    }
    return elements == 1;
}

// Moves to the node after `node` in document order within the subtree of
// `top`, without recursion; `depth` follows the node's level below `top`.
// An empty node when the subtree is done.
pugi::xml_node nextInSubtree(pugi::xml_node node, const pugi::xml_node& top, int& depth)
{
    if (pugi::xml_node child = node.first_child()) {
        ++depth;
        return child;
    }
    while (node != top && !node.next_sibling()) {
        node = node.parent();
        --depth;
    }
    return node == top ? pugi::xml_node() : node.next_sibling();
}

// Refuses the walk as soon as a node lies deeper than kXmlMaxDepth.
// pugixml's traversal is a loop over the tree, not a recursion, so a hostile
// document cannot exhaust the stack here, and it needs no call into the
// library per step of the walk.
class DepthWalker : public pugi::xml_tree_walker {
public:
    // depth() counts the document's own children as 0.
    bool for_each(pugi::xml_node&) override { return depth() < kXmlMaxDepth; }
};

// Every ancestor of a node has children, so it has an end tag in the text (a
// parse refuses an element left open): a node kXmlMaxDepth deep has at least
// that many end tags in the text, each at least "<a></a>" with its start tag,
// 7 bytes. A text too short for that needs no look at its tags at all.
constexpr size_t kShallowBytes = 7 * static_cast<size_t>(kXmlMaxDepth);

// Bit i set where at[i] == c, for the 64 bytes at `at`.
inline uint64_t byteMask(const char* at, char c)
{
    uint64_t mask = 0;
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi8(c);
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
        mask |= uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v))) & 0xffffu) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k)
        mask |= uint64_t(at[k] == c) << k;
#endif
    return mask;
}

// The text's end tags ("</") counted 64 bytes at a time from `i` while the
// text goes on after those 64 (a chunk's '/' are looked for one byte further
// on); the running total is recorded at the end of every block. Leaves `i`
// where the chunks ended. Most chunks hold none, so a count is taken only
// of a chunk that holds some.
constexpr size_t kTagChunk = 64;
constexpr size_t kTagBlock = 256;   // a whole number of chunks

// The bytes the parse converts beyond markup: '&' starts a reference, '\r'
// ends a line, and '\t', '\n' and '\r' become spaces in attribute values.
inline bool convertedByte(char c) { return c == '&' || c == '\r' || c == '\n' || c == '\t'; }

// `converted` is set when a chunk holds one of those bytes.
void countEndTagChunks(const char* data, size_t size, size_t& i, size_t& total, std::vector<size_t>& before,
                       bool& converted)
{
    uint64_t seen = 0;
    for (; i + kTagChunk < size; i += kTagChunk) {
        if (const uint64_t tags = byteMask(data + i, '<') & byteMask(data + i + 1, '/'))
            total += static_cast<size_t>(__builtin_popcountll(tags));
        seen |= byteMask(data + i, '&') | byteMask(data + i, '\r') | byteMask(data + i, '\n') | byteMask(data + i, '\t');
        if ((i + kTagChunk) % kTagBlock == 0)
            before.push_back(total);
    }
    converted = converted || seen != 0;
}

#ifdef OVIK_XML_AVX2
__attribute__((target("avx2"))) inline uint64_t byteMaskAvx2(const char* at, char c)
{
    const __m256i v = _mm256_set1_epi8(c);
    const auto low = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), v)));
    const auto high = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), v)));
    return uint64_t(low) | uint64_t(high) << 32;
}

// Bit i set where at[i] is a byte the parse converts, for the 32 bytes at `at`.
__attribute__((target("avx2"))) inline uint32_t convertedMaskAvx2(const char* at)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('&')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))),
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))));
    return static_cast<uint32_t>(_mm256_movemask_epi8(any));
}

// The same on processors that have AVX2 (the build does not assume it).
__attribute__((target("avx2,popcnt"))) void countEndTagChunksAvx2(const char* data, size_t size, size_t& i,
                                                                   size_t& total, std::vector<size_t>& before,
                                                                   bool& converted)
{
    uint32_t seen = 0;
    for (; i + kTagChunk < size; i += kTagChunk) {
        if (const uint64_t tags = byteMaskAvx2(data + i, '<') & byteMaskAvx2(data + i + 1, '/'))
            total += static_cast<size_t>(__builtin_popcountll(tags));
        seen |= convertedMaskAvx2(data + i) | convertedMaskAvx2(data + i + 32);
        if ((i + kTagChunk) % kTagBlock == 0)
            before.push_back(total);
    }
    converted = converted || seen != 0;
}
#endif

// The end tags ("</") of a text, counted by block before the text is parsed:
// a parse in place ends a text node by writing its terminating 0 over the
// '<' of the tag after it. The end tags of a node's subtree all lie between
// the node's first byte and the next node's; when that stretch holds fewer
// end tags than there are levels left above the limit, nothing in the
// subtree lies too deep. Counts are rounded out to whole blocks and take
// every "</" (in attribute values, comments and CDATA too), so they may
// exceed the true number but never fall below it.
class EndTagCounts {
public:
    EndTagCounts(const char* data, size_t size)
    {
        m_before.reserve(size / kTagBlock + 2);
        m_before.push_back(0);
        size_t total = 0;
        size_t i = 0;
#ifdef OVIK_XML_AVX2
        static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
        if (avx2)
            countEndTagChunksAvx2(data, size, i, total, m_before, m_converted);
        else
#endif
            countEndTagChunks(data, size, i, total, m_before, m_converted);
        for (; i < size; ++i) {
            m_converted = m_converted || convertedByte(data[i]);
            total += static_cast<size_t>(data[i] == '<' && i + 1 < size && data[i + 1] == '/');
            if ((i + 1) % kTagBlock == 0)
                m_before.push_back(total);
        }
        if (size % kTagBlock != 0)
            m_before.push_back(total);
    }
    size_t Total() const { return m_before.back(); }
    // Whether the text holds a byte the parse converts (convertedByte).
    bool Converted() const { return m_converted; }
    // No fewer than the end tags that begin in [from, to): offsets in the
    // text, from <= to <= its size.
    size_t Within(size_t from, size_t to) const
    {
        return m_before[(to + kTagBlock - 1) / kTagBlock] - m_before[from / kTagBlock];
    }

private:
    std::vector<size_t> m_before;   // [k]: the end tags beginning before block k
    bool m_converted = false;
};

// Where in the text a node of a tree parsed in place begins: an element's
// name, a text's value, each cut out of the text where it stood. False when
// that lies outside the text.
bool offsetInText(const pugi::xml_node& node, const char* text, size_t size, size_t& offset)
{
    const char* at = *node.name() ? node.name() : node.value();
    const auto place = reinterpret_cast<uintptr_t>(at), start = reinterpret_cast<uintptr_t>(text);
    if (place < start || place - start >= size)
        return false;
    offset = place - start;
    return true;
}

// The walk that refuses a node kXmlMaxDepth deep, for a tree parsed in place
// in `text`, going down only into the nodes whose stretch of the text holds
// end tags enough for a node below them to lie that deep: a large document
// of modest depth is decided from a few of its nodes. Iterative; its stack
// of levels stays within the limit. 1 within the limit, 0 deeper, -1 when a
// node's place in the text is unknown or out of order.
int boundedDepthWalk(const pugi::xml_document& doc, const EndTagCounts& tags, const char* text, size_t size)
{
    struct Level {
        pugi::xml_node next;   // the next sibling of the node gone down into
        size_t end;            // where the stretch of that node's parent ends
    };
    std::vector<Level> levels;
    size_t end = size;   // where the stretch of the current nodes' parent ends
    int depth = 0;       // the document's own children are at 0
    pugi::xml_node node = doc.first_child();
    for (;;) {
        if (!node) {
            if (levels.empty())
                return 1;
            node = levels.back().next;
            end = levels.back().end;
            levels.pop_back();
            --depth;
            continue;
        }
        if (depth >= kXmlMaxDepth)
            return 0;
        const pugi::xml_node next = node.next_sibling();
        if (const pugi::xml_node child = node.first_child()) {
            // The node's stretch ends where its next sibling begins, or
            // where its parent's ends.
            size_t from = 0, to = end;
            if (!offsetInText(node, text, size, from) || (next && !offsetInText(next, text, size, to)) || from >= to ||
                to > end)
                return -1;
            if (tags.Within(from, to) >= static_cast<size_t>(kXmlMaxDepth - depth)) {
                levels.push_back({next, end});
                end = to;
                ++depth;
                node = child;
                continue;
            }
        }
        node = next;
    }
}

// True when no node of the document lies deeper than kXmlMaxDepth. `tags`
// are those of the text before the parse; `inPlaceText` is the text when the
// tree was parsed in place in it, null when the tree holds copies.
bool depthWithinLimit(const pugi::xml_document& doc, const EndTagCounts& tags, const char* inPlaceText, size_t size)
{
    if (tags.Total() < static_cast<size_t>(kXmlMaxDepth))
        return true;
    if (inPlaceText)
        if (const int bounded = boundedDepthWalk(doc, tags, inPlaceText, size); bounded >= 0)
            return bounded == 1;
    DepthWalker walker;
    pugi::xml_node top = doc;
    return top.traverse(walker);
}

// Parses the text with `parse` and keeps the tree only when it is one
// document within the depth limit; `inPlace` when the tree points into the
// text. The tags are counted first: a parse in place rewrites the text.
template <typename Parse>
bool parseChecked(pugi::xml_document& doc, const char* data, size_t size, bool inPlace, Parse parse)
{
    std::optional<EndTagCounts> tags;
    if (size > kShallowBytes)
        tags.emplace(data, size);
    // A text without a byte the conversions act on (a large reply written
    // without references or line breaks) is parsed without them: the tree
    // is the same, and each value is scanned once less.
    const unsigned options = tags && !tags->Converted() ? kUnconvertedParseOptions : kParseOptions;
    const pugi::xml_parse_result result = parse(options);
    if (result.status != pugi::status_ok || !hasSingleRoot(doc) ||
        (tags && !depthWithinLimit(doc, *tags, inPlace ? data : nullptr, size))) {
        doc.reset();
        return false;
    }
    return true;
}

// The length of the character reference at `at` ("&#...;" or "&#x...;")
// when it names the zero character as the parse reads it (its value taken
// modulo 2^32, as the parse's 32-bit sum wraps); 0 for any other text.
size_t zeroReferenceLength(std::string_view text, size_t at)
{
    size_t i = at + 2;
    if (text.compare(at, 2, "&#") != 0 || i >= text.size())
        return 0;
    const bool hex = text[i] == 'x';
    if (hex)
        ++i;
    const size_t digits = i;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            value = value * (hex ? 16u : 10u) + uint32_t(c - '0');
        else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f')
            value = value * 16u + uint32_t((c | ' ') - 'a' + 10);
        else
            break;
    }
    if (i == digits || i >= text.size() || text[i] != ';' || value != 0)
        return 0;
    return i + 1 - at;
}

// Whether the text may hold a character the tree cannot: a zero byte, or a
// reference to the zero character (wherever it stands).
bool mayHoldZeroCharacter(std::string_view text)
{
    if (std::memchr(text.data(), 0, text.size()))
        return true;
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2))
        if (zeroReferenceLength(text, at))
            return true;
    return false;
}

// The text with each zero character given as U+FFFD: the tree keeps every
// value as a zero-terminated string, so a reference to the zero character
// would cut its text short there, and a zero byte would end the parse and
// lose the whole document. A reference inside a CDATA section, a comment or
// a processing instruction is plain text and stays. Empty when the text
// holds none.
std::optional<std::string> withZeroCharactersReplaced(std::string_view text)
{
    if (!mayHoldZeroCharacter(text))
        return std::nullopt;
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 16);
    bool replaced = false;
    // Copies text[from, to) with its zero bytes replaced.
    auto copyPlain = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (text[i] == '\0') {
                out += kReplacement;
                replaced = true;
            } else {
                out += text[i];
            }
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '<') {
            std::string_view close;
            size_t open = 0;
            if (text.compare(i, 9, "<![CDATA[") == 0)
                close = "]]>", open = 9;
            else if (text.compare(i, 4, "<!--") == 0)
                close = "-->", open = 4;
            else if (text.compare(i, 2, "<?") == 0)
                close = "?>", open = 2;
            if (!close.empty()) {
                const size_t end = text.find(close, i + open);
                const size_t to = end == std::string_view::npos ? text.size() : end + close.size();
                copyPlain(i, to);
                i = to;
                continue;
            }
        } else if (c == '&') {
            if (const size_t length = zeroReferenceLength(text, i)) {
                out += kReplacement;
                replaced = true;
                i += length;
                continue;
            }
        }
        copyPlain(i, i + 1);
        ++i;
    }
    if (!replaced)
        return std::nullopt;
    return out;
}

bool parseInto(pugi::xml_document& doc, const char* data, size_t size)
{
    const std::optional<std::string> replaced = withZeroCharactersReplaced(std::string_view(data, size));
    if (replaced) {
        data = replaced->data();
        size = replaced->size();
    }
    return parseChecked(doc, data, size, false,
                        [&](unsigned options) { return doc.load_buffer(data, size, options, pugi::encoding_utf8); });
}

bool parseInPlace(pugi::xml_document& doc, char* data, size_t size)
{
    return parseChecked(doc, data, size, true, [&](unsigned options) {
        return doc.load_buffer_inplace(data, size, options, pugi::encoding_utf8);
    });
}

// Text and CDATA beneath the node, in document order. Only elements have
// children, so the walk descends through elements alone, as it must.
void appendText(const pugi::xml_node& node, std::string& out)
{
    int depth = 0;
    for (pugi::xml_node child = nextInSubtree(node, node, depth); child; child = nextInSubtree(child, node, depth)) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
    }
}

} // namespace

// ---- CXmlDocument ----------------------------------------------------------

CXmlDocument::CXmlDocument(std::wstring_view xml)
{
    platform::AssignW2UTF8(m_source, xml);
}

CXmlDocument::CXmlDocument(std::string_view utf8) : m_source(utf8) {}

CXmlDocument::CXmlDocument(std::string&& utf8) : m_source(std::move(utf8)) {}

void CXmlDocument::SetSource(std::wstring_view xml)
{
    platform::AssignW2UTF8(m_source, xml);
    m_sourceInTree = false;
}

void CXmlDocument::SetSourceUtf8(std::string_view utf8)
{
    m_source.assign(utf8);
    m_sourceInTree = false;
}

int CXmlDocument::Load()
{
    if (m_sourceInTree)
        return 0;
    parseInto(m_doc, m_source.data(), m_source.size());
    // The new tree holds copies; the bytes an in-place tree used can go.
    std::string().swap(m_treeBytes);
    return 0;
}

int CXmlDocument::LoadInPlace()
{
    if (m_sourceInTree)
        return 0;
    // The old tree may point into the bytes being replaced: they are kept
    // until the parse has replaced the tree. No tree points into empty bytes
    // (a fresh document's, as each received stanza's is).
    std::string oldBytes;
    if (!m_treeBytes.empty())
        oldBytes = std::move(m_treeBytes);
    m_treeBytes = std::move(m_source);
    m_source.clear();
    m_sourceInTree = true;
    if (std::optional<std::string> replaced = withZeroCharactersReplaced(m_treeBytes))
        m_treeBytes = std::move(*replaced);
    parseInPlace(m_doc, m_treeBytes.data(), m_treeBytes.size());
    return 0;
}

std::string CXmlDocument::TakeTree(pugi::xml_document& into)
{
    const char* const at = m_treeBytes.data();
    std::string bytes = std::move(m_treeBytes);
    m_treeBytes.clear();
    m_sourceInTree = false;
    if (bytes.empty() || bytes.data() == at) {
        // A long text keeps its place when its string is moved, and the tree
        // goes along without a copy.
        into = std::move(m_doc);
    } else {
        // A short text lived inside the string itself and moved with it: the
        // tree is copied instead (its names and values into the copy's own
        // memory).
        into.reset(m_doc);
        bytes.clear();
    }
    m_doc.reset();
    return bytes;
}

std::string CXmlDocument::ReleaseBytes()
{
    // The tree points into the bytes, so it goes first.
    m_doc.reset();
    std::string bytes = std::move(m_treeBytes);
    m_treeBytes.clear();
    m_sourceInTree = false;
    return bytes;
}

std::wstring CXmlDocument::GetXml() const
{
    return GetNodeXml(m_doc);
}

int CXmlDocument::GetRootNodeName(std::wstring& name) const
{
    pugi::xml_node root = Root();
    if (!root)
        return 1;
    assignWide(name, root.name());
    return 0;
}

int CXmlDocument::GetRootNodeAttribute(std::wstring_view attribute, std::wstring& value) const
{
    pugi::xml_node root = Root();
    if (!root)
        return 1;
    assignWide(value, findAttribute(root, attribute).value());
    return 0;
}

int CXmlDocument::GetSubNodeAttribute(std::wstring_view child, std::wstring_view attribute, std::wstring& value) const
{
    pugi::xml_node root = Root();
    if (!root)
        return 1;
    try {
        pugi::xml_node sub = GetSubNode(root, child);
        if (!sub)
            return 1;
        assignWide(value, findAttribute(sub, attribute).value());
        return 0;
    } catch (const XmlError&) {
        return 1;
    }
}

int CXmlDocument::GetErrorCode(std::wstring& code) const
{
    pugi::xml_node root = Root();
    if (!root)
        return 1;
    pugi::xml_node error = firstChildElement(root, "error");
    if (!error)
        return 1;
    code = GetNodeText(error);
    return 0;
}

// ---- Node helpers ----------------------------------------------------------

XmlNode CreateXmlElement(pugi::xml_document& doc, std::wstring_view tag)
{
    const Utf8Name name(tag);
    if (name.view().empty())
        throw XmlError("CreateXmlElement: empty tag name");
    XmlNode node = doc.append_child(name.c_str());
    requireNode(node, "CreateXmlElement");
    return node;
}

XmlNode CreateXmlCDATASection(pugi::xml_document& doc, std::wstring_view text)
{
    XmlNode node = doc.append_child(pugi::node_cdata);
    requireNode(node, "CreateXmlCDATASection");
    node.set_value(Utf8Scratch(text).c_str());
    return node;
}

void AppendXmlChild(XmlNode parent, XmlNode child)
{
    requireNode(parent, "AppendXmlChild");
    requireNode(child, "AppendXmlChild");
    // A node of another document (an element copied from a kept file into a
    // reply) is copied; one of the same document is moved.
    XmlNode added = parent.root() == child.root() ? parent.append_move(child) : parent.append_copy(child);
    if (!added)
        throw XmlError("AppendXmlChild: the node cannot take this child");
}

std::wstring GetNodeXml(const pugi::xml_node& node)
{
    return platform::UTF82W(GetNodeXmlA(node));
}

std::string GetNodeXmlA(const pugi::xml_node& node)
{
    requireNode(node, "GetNodeXml");
    std::string out;
    StringWriter writer(out);
    node.print(writer, "", kPrintOptions, pugi::encoding_utf8);
    return out;
}

std::string GetNodeXmlUtf16LE(const pugi::xml_node& node)
{
    requireNode(node, "GetNodeXml");
    Utf16LEWriter writer;
    node.print(writer, "", kPrintOptions, pugi::encoding_utf8);
    return writer.Finish();
}

bool LoadXmlText(pugi::xml_document& doc, std::wstring_view text)
{
    const Utf8Scratch utf8(text);
    return parseInto(doc, utf8.view().data(), utf8.view().size());
}

bool LoadXmlTextA(pugi::xml_document& doc, std::string_view utf8)
{
    return parseInto(doc, utf8.data(), utf8.size());
}

XmlNode GetDocumentElement(const pugi::xml_document& doc)
{
    return doc.document_element();
}

XmlNode GetSubNode(XmlNode node, std::wstring_view name)
{
    requireNode(node, "GetSubNode");
    const Utf8Name expression(name);
    if (isPlainName(expression.view()))
        return firstChildElement(node, expression.c_str());
    pugi::xpath_node_set found = selectXPath(node, std::string(expression.view()));
    if (found.empty())
        return {};
    pugi::xml_node first = found.first().node();
    return first.type() == pugi::node_element ? first : XmlNode();
}

std::wstring GetNodeName(XmlNode node)
{
    requireNode(node, "GetNodeName");
    switch (node.type()) {
    case pugi::node_document:
        return L"#document";
    case pugi::node_pcdata:
        return L"#text";
    case pugi::node_cdata:
        return L"#cdata-section";
    case pugi::node_comment:
        return L"#comment";
    default:
        return toWide(node.name());
    }
}

std::wstring GetNodeText(XmlNode node)
{
    requireNode(node, "GetNodeText");
    switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
        return toWide(node.value());
    default:
        break;
    }
    // The common case, an element holding one text, needs no joining.
    pugi::xml_node first = node.first_child();
    if (first && !first.next_sibling()
        && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return toWide(first.value());
    std::string text;
    appendText(node, text);
    return platform::UTF82W(text);
}

std::string GetNodeTextUtf8(XmlNode node)
{
    requireNode(node, "GetNodeTextUtf8");
    switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
        return node.value();
    default:
        break;
    }
    pugi::xml_node first = node.first_child();
    if (first && !first.next_sibling()
        && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return first.value();
    std::string text;
    appendText(node, text);
    return text;
}

void SetNodeText(XmlNode node, std::wstring_view text)
{
    requireNode(node, "SetNodeText");
    switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
        if (!node.set_value(Utf8Scratch(text).c_str()))
            throw XmlError("SetNodeText: out of memory");
        return;
    case pugi::node_element:
        break;
    default:
        throw XmlError("SetNodeText: the node holds no text");
    }
    while (pugi::xml_node child = node.first_child())
        node.remove_child(child);
    if (text.empty())
        return;
    pugi::xml_node textNode = node.append_child(pugi::node_pcdata);
    if (!textNode || !textNode.set_value(Utf8Scratch(text).c_str()))
        throw XmlError("SetNodeText: out of memory");
}

std::wstring GetNodeAttribute(XmlNode element, std::wstring_view name)
{
    requireNode(element, "GetNodeAttribute");
    return toWide(findAttribute(element, name).value());
}

bool NodeAttributeIs(XmlNode element, std::wstring_view name, std::wstring_view value)
{
    requireNode(element, "GetNodeAttribute");
    const char* const text = findAttribute(element, name).value();
    // ASCII in the value is compared byte for byte: no byte above ASCII
    // decodes to an ASCII character, and the decoded text holds no 0. The
    // text's own 0 ends it, so the walk never reads past it.
    size_t i = 0;
    for (; i < value.size(); ++i) {
        const auto c = static_cast<uint32_t>(value[i]);
        if (c >= 0x80)
            break;
        if (c == 0 || static_cast<unsigned char>(text[i]) != c)
            return false;
    }
    if (i == value.size())
        return text[i] == '\0';
    // A value beyond ASCII is compared with the decoded text, as the wide
    // copy would be.
    return platform::UTF82W(text) == value;
}

void SetNodeAttributeA(XmlNode element, std::wstring_view name, std::string_view value)
{
    requireNode(element, "SetNodeAttribute");
    if (element.type() != pugi::node_element)
        throw XmlError("SetNodeAttribute: not an element");
    const Utf8Name key(name);
    if (key.view().empty())
        throw XmlError("SetNodeAttribute: empty attribute name");
    pugi::xml_attribute attribute = element.attribute(key.c_str());
    if (!attribute)
        attribute = element.append_attribute(key.c_str());
    // The value ends at its first 0, as a C string of it would.
    if (!attribute || !attribute.set_value(value.data(), std::min(value.size(), value.find('\0'))))
        throw XmlError("SetNodeAttribute: out of memory");
}

void SetNodeAttribute(std::wstring_view value, XmlNode element, std::wstring_view name)
{
    SetNodeAttributeA(element, name, Utf8Scratch(value).view());
}

void SetNodeAttributeInt64(XmlNode element, std::wstring_view name, int64_t value)
{
    SetNodeAttributeA(element, name, std::to_string(value));
}

std::wstring GetSubNodeText(XmlNode node, std::wstring_view name)
{
    XmlNode sub = GetSubNode(node, name);
    return sub ? GetNodeText(sub) : std::wstring();
}

bool GetSubNodeTextIfPresent(XmlNode node, std::wstring_view name, std::wstring& text)
{
    XmlNode sub = GetSubNode(node, name);
    if (!sub)
        return false;
    text = GetNodeText(sub);
    return true;
}

XmlNodeList SelectNodeList(XmlNode node, std::wstring_view name)
{
    requireNode(node, "SelectNodeList");
    XmlNodeList list;
    if (name.empty()) {
        for (pugi::xml_node child : node.children())
            list.push_back(child);
        return list;
    }
    const Utf8Name expression(name);
    if (isPlainName(expression.view())) {
        for (pugi::xml_node child : node.children(expression.c_str())) {
            if (child.type() == pugi::node_element)
                list.push_back(child);
        }
        return list;
    }
    for (const pugi::xpath_node& found : selectXPath(node, std::string(expression.view()))) {
        // Attributes selected by an expression have no node of their own.
        if (found.node())
            list.push_back(found.node());
    }
    return list;
}

bool RemoveSelectedNodes(std::wstring_view name, XmlNode parent)
{
    if (!parent)
        return false;
    XmlNodeList list;
    try {
        list = SelectNodeList(parent, name);
    } catch (const XmlError&) {
        return false;
    }
    for (pugi::xml_node node : list) {
        if (!parent.remove_child(node))
            throw XmlError("RemoveSelectedNodes: a selected node is not a child of the parent");
    }
    return true;
}

bool RemoveUserElementByName(XmlNode parent, std::wstring_view userName)
{
    if (!parent)
        return false;
    const Utf8Scratch wanted(userName);
    XmlNodeList matches;
    for (pugi::xml_node user : parent.children("user")) {
        if (user.type() == pugi::node_element && wanted.view() == user.attribute("name").value())
            matches.push_back(user);
    }
    for (pugi::xml_node user : matches)
        parent.remove_child(user);
    return true;
}

std::wstring XmlEscape(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}
