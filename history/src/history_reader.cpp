#include "history/history_reader.h"

#include <utility>

#include "history/command_line.h"
#include "history/history_export.h"
#include "history/log_file.h"
#include "history/msg_parser.h"

#include "platform/atomic_file.h"
#include "platform/simpleini.h"
#include "platform/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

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
    // Records the client left out of the search indexes are the client's
    // to add (while it runs, and at its next sign-in): the window opens as
    // fast and as small whatever backlog the store holds.
    m_store.set_index_catch_up(false);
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

// The export is written whole or not at all (see ExportHistoryText), here
// on the calling thread over the reader's own connection.
bool CHistoryReader::ExportText(const std::wstring& path)
{
    CloseQuery();
    return ExportHistoryText(m_store, m_filter, path) == ExportResult::kWritten;
}
