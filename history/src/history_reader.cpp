#include "history/history_reader.h"

#include <utility>

#include "history/command_line.h"
#include "history/log_file.h"
#include "history/msg_parser.h"

#include "platform/atomic_file.h"
#include "platform/simpleini.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include <iconv.h>

namespace {

// The whole file as UTF-16LE text; false when it cannot be read.
bool ReadUtf16File(const std::wstring& path, std::wstring& text)
{
    std::ifstream in(platform::W2UTF8(path), std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = platform::FromUtf16LE(bytes);
    if (!text.empty() && text.front() == L'\xFEFF')
        text.erase(0, 1);
    return true;
}

// GBK bytes of the text with every "\n" written as CR LF. A character GBK
// cannot hold becomes "?" instead of cutting the rest of the export short;
// the conversion goes on past it, so a text with many such characters (a
// body full of NULs, read as U+FFFD) costs no more than any other.
std::string ToGbkLines(const std::wstring& text)
{
    std::string lines;
    {
        std::wstring wide;
        wide.reserve(text.size() + 16);
        for (wchar_t c : text) {
            if (c == L'\n')
                wide += L'\r';
            wide += c;
        }
        platform::AssignW2UTF8(lines, wide);
    }
    std::string out;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    out.reserve(lines.size());
    char* in = lines.data();
    size_t inLeft = lines.size();
    char buffer[16384];
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof(buffer);
        const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, sizeof(buffer) - toLeft);
        if (r != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: one character GBK cannot hold (or a cut one)
        // becomes "?", and the conversion starts again after it.
        out += '?';
        size_t skip = 1;
        while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
            ++skip;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* to = buffer;
    size_t toLeft = sizeof(buffer);
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(buffer, sizeof(buffer) - toLeft);
    iconv_close(cd);
    return out;
}

} // namespace

CHistoryReader::CHistoryReader(const std::wstring& dataFolder, const std::wstring& appDir)
    : m_dataFolder(dataFolder),
      m_appDir(appDir.empty() ? GetAppDir() : appDir),
      m_storePath(dataFolder + L"history.db")
{
    if (!m_appDir.empty() && m_appDir.back() != L'/')
        m_appDir += L'/';
    // A damaged file is set aside and replaced with what can still be read,
    // as the client does; whichever program meets the damage first does it.
    m_store.set_damage_handler([this](const std::string& aside, const std::string& error) {
        if (aside.empty())
            HistoryLog().Write(6, L"history store is damaged (%ls) and could not be replaced",
                               platform::UTF82W(error).c_str());
        else
            HistoryLog().Write(6, L"history store is damaged (%ls); kept as %ls, a fresh store is in use",
                               platform::UTF82W(error).c_str(), platform::UTF82W(aside).c_str());
        // Recorded for the user, who is told once per damage met.
        m_damage = m_damage.value_or(true) && !aside.empty();
        if (m_damageNotify)
            m_damageNotify();
    });
    if (!m_store.open(m_storePath))
        HistoryLog().Write(6, L"history store %ls cannot be opened", m_storePath.c_str());
    LoadDirectory();
}

std::optional<bool> CHistoryReader::TakeDamage()
{
    return std::exchange(m_damage, std::nullopt);
}

CHistoryReader::~CHistoryReader()
{
    CloseQuery();
    m_store.close();
}

void CHistoryReader::SetFilter(const his_feild_st& filter)
{
    m_filter = his_feild_st{};
    m_filter.type = filter.type;
    m_filter.string = filter.string;
    m_filter.time = filter.time;
    m_filter.int_ = filter.int_;
    m_filter.id = filter.id;
    m_filter.from = filter.from;
    m_filter.to = filter.to;
    m_filter.content = filter.content;
    m_filter.subject = filter.subject;
}

bool CHistoryReader::OpenQuery(int offset, history::bodies bodies)
{
    CloseQuery();
    m_query = m_store.open_query(m_filter, offset < 0 ? 0 : offset, bodies);
    return m_query != 0;
}

const his_feild_st* CHistoryReader::ReadNext() { return m_query ? m_store.read_query(m_query) : nullptr; }

bool CHistoryReader::ReadBody(std::string& body)
{
    body.clear();
    return m_query && m_store.read_body(m_query, body);
}

void CHistoryReader::CloseQuery()
{
    if (m_query)
        m_store.close_query(m_query);
    m_query = 0;
}

int CHistoryReader::Count() { return m_store.count_query(m_filter); }

int CHistoryReader::CountMatching(const his_feild_st& filter) { return m_store.count_query(filter); }

int CHistoryReader::Remove(const his_feild_st& filter)
{
    CloseQuery();
    return m_store.remove(filter);
}

std::set<std::wstring> CHistoryReader::CollectPeers(const std::wstring& ownAccount)
{
    his_feild_st filter;
    filter.type = L"single";
    filter.string = L"sender";
    SetFilter(filter);
    std::set<std::wstring> peers;
    // The parties are all it needs: no body is read.
    if (!OpenQuery(0, history::bodies::apart))
        return peers;
    while (const his_feild_st* record = ReadNext()) {
        for (const std::wstring* id : {&record->from, &record->to})
            if (!id->empty() && *id != ownAccount)
                peers.insert(*id);
    }
    CloseQuery();
    return peers;
}

std::wstring CHistoryReader::DocumentPath(DocumentKind kind) const
{
    // Windows: ".\skin\history_skin\root.xml" below the program folder.
    return kind == kRootDocument ? m_appDir + L"skin/history_skin/root.xml" : m_dataFolder + L"org.xml";
}

CXmlDocument* CHistoryReader::Document(DocumentKind kind)
{
    std::unique_ptr<CXmlDocument>& slot = kind == kRootDocument ? m_rootDoc : m_orgDoc;
    if (!slot) {
        std::wstring text;
        if (!ReadUtf16File(DocumentPath(kind), text))
            return nullptr;
        auto doc = std::make_unique<CXmlDocument>(text);
        doc->Load();
        if (!doc->IsLoaded())
            return nullptr;
        slot = std::move(doc);
    }
    return slot.get();
}

void CHistoryReader::ReleaseDocument(DocumentKind kind) { (kind == kRootDocument ? m_rootDoc : m_orgDoc).reset(); }

void CHistoryReader::LoadDirectory()
{
    CXmlDocument* doc = Document(kOrgDocument);
    if (!doc)
        return;
    const XmlNode root = doc->Root();
    if (std::string_view(root.name()) != "iq")
        return;
    for (const XmlNode group : root.child("structure").children("group"))
        LoadGroup(group);
}

void CHistoryReader::LoadGroup(XmlNode top)
{
    // The group and the groups beneath it, parent before children, with a
    // list of its own rather than recursion.
    std::vector<XmlNode> pending{top};
    while (!pending.empty()) {
        const XmlNode group = pending.back();
        pending.pop_back();
        std::set<std::wstring> members;
        for (const XmlNode user : group.children("user")) {
            HistoryContact contact{GetNodeAttribute(user, L"uid"), GetNodeAttribute(user, L"name"),
                                GetNodeAttribute(user, L"nickname")};
            members.insert(contact.uid);
            m_contacts[contact.uid] = std::move(contact);
        }
        m_groups[GetNodeAttribute(group, L"id")] = std::move(members);
        const size_t firstChild = pending.size();
        for (const XmlNode child : group.children("group"))
            pending.push_back(child);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
    }
}

const HistoryContact* CHistoryReader::FindContact(const std::wstring& uid) const
{
    const auto it = m_contacts.find(uid);
    return it == m_contacts.end() ? nullptr : &it->second;
}

const std::set<std::wstring>* CHistoryReader::FindGroup(const std::wstring& id) const
{
    const auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : &it->second;
}

std::wstring CHistoryReader::GetDisplayName(const std::wstring& uid) const
{
    const HistoryContact* contact = FindContact(uid);
    if (!contact)
        return uid;
    if (!contact->name.empty())
        return contact->name;
    if (!contact->nickname.empty())
        return contact->nickname;
    return uid;
}

std::wstring CHistoryReader::OwnDisplayName(const std::wstring& account) const
{
    if (FindContact(account))
        return GetDisplayName(account);
    // The client's per-user settings: one section per account, the own
    // card's name under "nickname" (UTF-8).
    CSimpleIniA ini(true, false, false);
    if (account.empty() || ini.LoadFile(platform::W2UTF8(m_dataFolder + L"userset.ini").c_str()) < 0)
        return account;
    const char* nickname = ini.GetValue(platform::W2UTF8(account).c_str(), "nickname", "");
    return nickname && *nickname ? platform::UTF82W(nickname) : account;
}

// The export is written whole or not at all: the text goes to a temporary
// file beside the chosen one (named as the program's other temporaries, so
// it reads as one), which replaces the chosen file only once every record is
// written and synced. A failure on the way (a full disk) leaves a file the
// user had there untouched and no part-written file behind.
bool CHistoryReader::ExportText(const std::wstring& path)
{
    // One body at a time, each parsed where it lies.
    if (!OpenQuery(0, history::bodies::apart))
        return false;
    platform::AtomicFileWriter out;
    if (!out.Open(platform::W2UTF8(path))) {
        CloseQuery();
        HistoryLog().Write(6, L"export file %ls cannot be created", path.c_str());
        return false;
    }

    CHistoryMsgParser parser;
    parser.SetPictures(false);
    parser.SetTimeFormat(L"%Y-%m-%d %H:%M:%S");
    const std::wstring type = m_filter.type;
    const bool known = type == L"single" || type == L"multi" || type == L"system" || type == L"room";
    bool ok = true;
    while (known && ok) {
        const his_feild_st* record = ReadNext();
        if (!record)
            break;
        // The record's own type decides how its body reads; the filter's
        // type decides the layout.
        std::string body;
        if (type != L"room")
            ReadBody(body);
        MsgRecord msg = parser.ToRecord(*record, std::move(body));
        std::wstring text = record->from + L"   " + msg.time + L"\n";
        if (type == L"system" || type == L"room")
            text += L"主题：" + record->subject + L"\n";
        if (type == L"room") {
            text += L"参与者：\n" + record->to;
        } else {
            for (const BodyItem& item : msg.items)
                text += item.text;
        }
        text += L"\n\n";
        ok = out.Write(ToGbkLines(text));
    }
    CloseQuery();
    ok = out.Commit() && ok;
    if (!ok) {
        HistoryLog().Write(6, L"export file %ls not written", path.c_str());
    }
    return ok;
}
