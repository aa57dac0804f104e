/*
 * Keeps recent conversations as a list with the newest first and one node per uid, and stores it
 * as a small XML file. A set of the uids beside the list tells quickly whether a uid is present,
 * so inserting and removing have to change both. Loading feeds each item of the file through the
 * same insert as a live change, which restores order and uniqueness whatever the file holds.
 */
#include "directory/recent_talk.h"

#include "common/xml_document.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

// The new node goes before the first one that is not newer, so among equal times the latest insert
// leads: with times 30, 20, 10 an insert of 20 lands at index 1, which is returned.
int CRecentTalkList::InsertRecentNode(std::wstring_view uid, int64_t time)
{
    RemoveRecentNode(uid);
    const auto at = std::find_if(m_nodes.begin(), m_nodes.end(),
                                 [time](const RecentTalkNode& n) { return n.time <= time; });
    const auto placed = m_nodes.insert(at, RecentTalkNode{std::wstring(uid), time, std::hash<std::wstring_view>{}(uid)});
    m_uids.emplace(uid);
    return static_cast<int>(placed - m_nodes.begin());
}

// The pointer refers into m_nodes, so it holds only until the list changes.
const RecentTalkNode* CRecentTalkList::FindRecentNode(std::wstring_view uid) const
{
    if (!m_uids.count(std::wstring(uid)))
        return nullptr;
    const std::size_t hash = std::hash<std::wstring_view>{}(uid);
    for (const auto& node : m_nodes)
        if (node.hash == hash && node.uid == uid)
            return &node;
    return nullptr;
}

bool CRecentTalkList::RemoveRecentNode(std::wstring_view uid)
{
    if (!m_uids.erase(std::wstring(uid)))
        return false;
    const std::size_t hash = std::hash<std::wstring_view>{}(uid);
    const auto it = std::find_if(m_nodes.begin(), m_nodes.end(),
                                 [uid, hash](const RecentTalkNode& n) { return n.hash == hash && n.uid == uid; });
    if (it == m_nodes.end())
        return false;
    m_nodes.erase(it);
    return true;
}

std::string CRecentTalkList::Serialise() const
{
    CXmlDocument doc;
    auto& tree = doc.Document();
    XmlNode root = CreateXmlElement(tree, L"recent_talk");
    AppendXmlChild(tree, root);
    for (const auto& node : m_nodes) {
        XmlNode item = CreateXmlElement(tree, L"Item");
        SetNodeText(item, node.uid);
        SetNodeAttributeInt64(item, L"time", node.time);
        AppendXmlChild(root, item);
    }
    return GetNodeXmlA(root);
}

// An empty path or list writes nothing and counts as success; a file already there keeps its
// content.
bool CRecentTalkList::SaveRecentTalk(const std::string& path) const
{
    if (path.empty() || m_nodes.empty())
        return true;
    return platform::WriteFileAtomically(path, Serialise());
}

// Reads like a lenient atoi: leading blanks, one sign, then digits up to the first other
// character. "-12abc" gives -12, no digits give 0, and values out of range are clamped.
int64_t CRecentTalkList::ParseTime(std::wstring_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    // Accumulated as a negative number so that the smallest value fits.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = text[i] - L'0';
        // Tests before multiplying, so nothing overflows: at -922337203685477580 a further 8 still
        // fits and gives the minimum, while a 9 is clamped.
        if (value < (kMin + digit) / 10) {
            clamped = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (clamped)
        return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative)
        return value;
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

void CRecentTalkList::LoadRecentTalk(const std::string& path)
{
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return;
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxFileBytes)
        return;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return;
    in.close();

    pugi::xml_document doc;
    const bool parsed = LoadXmlTextA(doc, bytes);
    const XmlNode root = parsed ? GetDocumentElement(doc) : XmlNode();
    if (root.empty() || GetNodeName(root) != L"recent_talk") {
        FreeRecentNodes();
        platform::KeepDamagedAside(path);
        return;
    }
    // The old list goes only after the new content has parsed; a missing, empty or oversized file
    // returned earlier and left it alone.
    FreeRecentNodes();
    for (const XmlNode& item : root.children("Item"))
        InsertRecentNode(GetNodeText(item), ParseTime(GetNodeAttribute(item, L"time")));
}

std::string RecentTalkFilePath(const std::wstring& personalDir)
{
    return platform::W2UTF8(personalDir) + "URC.xml";
}
