/*
 * Holds what the history window shows, without any drawing: the conversation tree, the current
 * page of records and the views to return to. A tree node, search or room becomes a filter in
 * m_page, and StartPaging hands it to the reader, works out the pages and loads one through
 * LoadPage. SaveView moves the whole page state onto m_back and Back takes it off again without a
 * new query. A search may get its count later: the request carries a ticket, and CountArrived
 * matches it to the current page or a saved one. The reader's filter has to follow m_page.filter,
 * because LoadPage queries with whatever the reader holds.
 */
#include "history/history_browser.h"

#include "history/log_file.h"

#include "platform/text.h"

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace {

constexpr int64_t kDay = 86400;

// The start of a stored body that a log line can hold: formatting a body of
// megabytes whole only to cut it would cost the window thread as much as
// reading it. Cut where a character starts.
std::wstring LoggedBody(std::string_view body)
{
    size_t end = std::min(body.size(), CLogFile::kMaxLineChars);
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at offset
    // 1022, the byte at 1023 is such a one, so the cut moves back to 1022 and the character is
    // left out whole.
    if (end < body.size())
        while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
            --end;
    std::wstring text = platform::UTF82W(body.substr(0, end));
    if (text.size() > CLogFile::kMaxLineChars)
        text.resize(CLogFile::kMaxLineChars);
    return text;
}

bool Contains(const std::wstring& text, std::wstring_view part)
{
    return text.find(part) != std::wstring::npos;
}

// The tree model nests as the file does; the file's depth is bounded when it
// is loaded (kXmlMaxDepth), so these walks and the model stay shallow.
void WalkFolders(XmlNode parent, TreeNodeModel& node, bool leafChildren)
{
    for (const XmlNode type : parent.children("type")) {
        TreeNodeModel child;
        child.data = GetNodeAttribute(type, L"key");
        child.text = GetNodeAttribute(type, L"name");
        child.folder = !leafChildren;
        // Age folders under "mul_msg" and "sys_msg" stay leaves whatever
        // the file gives below them.
        if (!leafChildren)
            WalkFolders(type, child, false);
        node.children.push_back(std::move(child));
    }
}

// Only the groups become nodes here; their members are added later through CGroupFiller, under the
// id kept in data.
void WalkGroups(XmlNode parent, std::vector<TreeNodeModel>& out)
{
    for (const XmlNode group : parent.children("group")) {
        TreeNodeModel node;
        node.data = GetNodeAttribute(group, L"id");
        node.text = GetNodeAttribute(group, L"name");
        node.folder = true;
        WalkGroups(group, node.children);
        out.push_back(std::move(node));
    }
}

int DaysOfAgeFolder(const std::wstring& key)
{
    static const std::pair<const wchar_t*, int> kDays[] = {
        {L"mul_week", 7},   {L"sys_week", 7},   {L"mul_onem", 30},  {L"sys_onem", 30},
        {L"mul_threem", 90}, {L"sys_threem", 90}, {L"mul_sixm", 180}, {L"sys_sixm", 180},
        {L"mul_year", 360}, {L"sys_year", 360}, {L"mul_all", 7200}, {L"sys_all", 7200}};
    for (const auto& [name, days] : kDays)
        if (key == name)
            return days;
    // A key that is not in the table counts as one day.
    return 1;
}

// The lower time bound of an age folder: now less its days, never below 0.
int64_t AgeFolderStart(int64_t now, const std::wstring& key)
{
    // With now at 1000000, "mul_week" gives 1000000 - 604800 = 395200, while the 2592000 seconds
    // of "mul_onem" would go below zero and give 0.
    return std::max<int64_t>(0, now - int64_t{DaysOfAgeFolder(key)} * kDay);
}

} // namespace

// Builds the folders from root.xml first and then fills two of them from other sources. A missing
// or wrong root.xml ends the build with a status, whereas an unreadable org.xml only leaves the
// organisation folder without groups. CollectPeers changes the reader's filter, so a page must set
// its own again before it queries, as StartPaging does.
ConversationTree BuildConversationTree(CHistoryReader& reader, const std::wstring& ownAccount)
{
    ConversationTree tree;
    CXmlDocument* rootDoc = reader.Document(CHistoryReader::kRootDocument);
    if (!rootDoc) {
        tree.status = ConversationTree::kRootMissing;
        return tree;
    }
    const XmlNode root = rootDoc->Root();
    if (std::string_view(root.name()) != "his_root") {
        tree.status = ConversationTree::kRootMalformed;
        return tree;
    }
    for (const XmlNode type : root.children("type")) {
        TreeNodeModel folder;
        folder.data = GetNodeAttribute(type, L"key");
        folder.text = GetNodeAttribute(type, L"name");
        folder.folder = true;
        // Inside these two folders the children are leaves, which OpenNode opens as age ranges.
        WalkFolders(type, folder, folder.data == L"mul_msg" || folder.data == L"sys_msg");
        tree.top.push_back(std::move(folder));
    }

    for (TreeNodeModel& folder : tree.top) {
        if (folder.data == L"frd_msg") {
            // The prefix before the star tells OpenNode that the rest is a uid; the same person
            // can thus appear under "frd_msg*" and "org_msg*" and open the same conversation.
            for (const std::wstring& uid : reader.CollectPeers(ownAccount))
                folder.children.push_back({reader.GetDisplayName(uid), L"frd_msg*" + uid, false, {}});
        } else if (folder.data == L"org_msg") {
            if (CXmlDocument* org = reader.Document(CHistoryReader::kOrgDocument)) {
                const XmlNode iq = org->Root();
                if (std::string_view(iq.name()) == "iq")
                    WalkGroups(iq.child("structure"), folder.children);
                // The nodes hold copies of the texts, so the document can go; root.xml stays
                // cached in the reader.
                reader.ReleaseDocument(CHistoryReader::kOrgDocument);
            }
        }
    }
    return tree;
}

// Gives a group's members the first time its id is asked for and an empty list after that, so
// opening a group again does not add them twice. An id without a group is marked as done as well.
std::vector<TreeNodeModel> CGroupFiller::TakeMembers(const CHistoryReader& reader, const std::wstring& id)
{
    std::vector<TreeNodeModel> members;
    if (!m_done.insert(id).second)
        return members;
    const std::set<std::wstring>* group = reader.FindGroup(id);
    if (!group)
        return members;
    for (const std::wstring& uid : *group) {
        const HistoryContact* contact = reader.FindContact(uid);
        // A uid in the group without a contact entry gets no node.
        if (!contact)
            continue;
        // The nickname comes first here, unlike GetDisplayName, which prefers the name.
        std::wstring text = !contact->nickname.empty() ? contact->nickname
                            : !contact->name.empty()   ? contact->name
                                                       : uid;
        members.push_back({std::move(text), L"org_msg*" + uid, false, {}});
    }
    return members;
}

// Null means the keyword can be searched for; otherwise the result is the text that tells the user
// why not. The empty keyword is caught before the check of its contents.
const wchar_t* KeywordRefusal(const std::wstring& keyword)
{
    if (keyword.empty())
        return kEmptyKeywordText;
    switch (CheckHistoryKeyword(keyword)) {
    case KeywordFault::kHoldsNul:
        return kNulKeywordText;
    case KeywordFault::kTooLong:
        return kLongKeywordText;
    case KeywordFault::kNone:
        break;
    }
    return nullptr;
}

// A kind that matches none of the four leaves the type unset, so the search is not narrowed by
// kind. roomMode is an output that is set on every call: true makes LoadPage put a heading row
// before each conversation's records.
his_feild_st MakeSearchFilter(const SearchChoice& choice, const std::wstring& currentContact, int64_t now,
                              bool& roomMode)
{
    his_feild_st filter;
    roomMode = false;
    if (choice.kind == L"当前联系人") {
        filter.type = L"single";
        filter.from = currentContact;
    } else if (choice.kind == L"单人会话") {
        filter.type = L"single";
    } else if (choice.kind == L"多人会话") {
        filter.type = L"multi";
        roomMode = true;
    } else if (choice.kind == L"系统消息") {
        filter.type = L"system";
    }
    int days = 0;
    if (choice.range == L"最近一个月")
        days = 31;
    else if (choice.range == L"最近三个月")
        days = 91;
    else if (choice.range == L"最近一年")
        days = 366;
    // The bound lies 1800 seconds earlier than the whole days: for the last month, now - 31 *
    // 86400 - 1800 = now - 2680200. Any other range sets no time bound.
    if (days > 0)
        filter.time = now - days * kDay - 1800;
    filter.content = choice.keyword;
    return filter;
}

// Turns the user's choice into a filter for Remove, with time as the lower and ct as the upper
// bound. Only "all" for both kind and age asks for everything; "all" ages of one kind gives 0
// days, so the limit is now. An age that is not listed counts as 1095 days.
DeleteRequest MakeDeleteRequest(const DeleteChoice& choice, int64_t now)
{
    DeleteRequest request;
    if (choice.kind == L"全部" && choice.age == L"全部") {
        request.everything = true;
        request.filter.string = L"DEL_ALL";
        return request;
    }
    int days = 1095;
    if (choice.age == L"一月之前的消息")
        days = 30;
    else if (choice.age == L"三月之前的消息")
        days = 91;
    else if (choice.age == L"半年之前的消息")
        days = 183;
    else if (choice.age == L"一年之前的消息")
        days = 365;
    else if (choice.age == L"全部")
        days = 0;
    // With now at 10000000 and an age of one month, records up to 10000000 - 2592000 = 7408000 are
    // selected.
    const int64_t limit = std::max<int64_t>(0, now - days * kDay);

    if (choice.kind == L"单人会话")
        request.filter.type = L"single";
    else if (choice.kind == L"多人会话")
        request.filter.type = L"room";
    else if (choice.kind == L"系统消息")
        request.filter.type = L"system";
    else
        request.filter.string = L"DEL_TIMESPAN";
    request.filter.time = 0;
    request.filter.ct = limit;
    return request;
}

CHistoryBrowser::CHistoryBrowser(CHistoryReader& reader, const CHistoryMsgParser& parser, std::wstring ownAccount,
                                 std::function<int64_t()> now, CountRequest countRequest)
    : m_reader(reader),
      m_parser(parser),
      m_own(std::move(ownAccount)),
      m_now(std::move(now)),
      m_countRequest(std::move(countRequest))
{
}

void CHistoryBrowser::ResetPage()
{
    m_page = PageState();
}

// Opens the view of a tree node and drops the views to return to, since a node starts afresh. The
// two top folders only group others and are turned away before any state changes. A node without a
// known prefix, such as an organisation group, also gives false, but by then the page has been
// emptied.
bool CHistoryBrowser::OpenNode(const std::wstring& data)
{
    if (data == L"sys_msg" || data == L"mul_msg")
        return false;
    m_back.clear();
    ResetPage();
    m_search = false;
    m_roomMode = false;
    m_highlight = false;

    if (Contains(data, L"sys_")) {
        m_page.mode = VIEW_SYSTEM;
        m_page.filter.type = L"system";
        m_page.filter.time = AgeFolderStart(m_now(), data);
    } else if (Contains(data, L"mul_")) {
        m_page.mode = VIEW_ROOMS;
        m_page.filter.type = L"room";
        m_page.filter.time = AgeFolderStart(m_now(), data);
    } else {
        size_t star = std::wstring::npos;
        for (const wchar_t* prefix : {L"frd_msg*", L"org_msg*"}) {
            const size_t at = data.find(prefix);
            // For "frd_msg*alice" the prefix is found at 0 and is 8 characters long, so the
            // contact is what starts at 8, "alice".
            if (at != std::wstring::npos) {
                star = at + std::wcslen(prefix);
                break;
            }
        }
        if (star == std::wstring::npos)
            return false;
        m_contact = data.substr(star);
        m_page.mode = VIEW_CONTACT;
        m_page.filter.type = L"single";
        m_page.filter.from = m_contact;
    }
    StartPaging();
    return true;
}

// Begins paging over m_page.filter, which the caller sets together with the mode, m_search and
// m_roomMode before calling.
void CHistoryBrowser::StartPaging()
{
    m_page.entries.clear();
    m_page.counting = false;
    m_page.countTicket = 0;
    m_reader.SetFilter(m_page.filter);
    // A search opens on its first page, which needs no count: it is shown
    // first, and the count, which for a common word reads much of the file,
    // follows.
    if (m_page.mode == VIEW_SEARCH && m_countRequest) {
        LoadFirstSearchPage();
        return;
    }
    const int count = std::max(0, m_reader.Count());
    // Rounds up: kPageSize records make one page, one more makes two, none makes zero. A failed
    // count below zero was raised to 0 above.
    m_page.pageCount = (count + kPageSize - 1) / kPageSize;
    // Ordinary views open on their last page. With m_search set it is the first, which also holds
    // for a room opened out of a search, as OpenRoom leaves that flag alone.
    m_page.page = m_page.pageCount == 0 ? 0 : (m_search ? 1 : m_page.pageCount);
    if (m_page.page > 0)
        LoadPage(m_page.page);
}

void CHistoryBrowser::LoadFirstSearchPage()
{
    const int read = LoadPage(1);
    if (read < kPageSize) {
        // A page that is not full holds every record found: that is the count.
        SetCount(m_page, read);
        m_page.page = m_page.pageCount == 0 ? 0 : 1;
        return;
    }
    // A full page may or may not have more behind it, so one page stands until the count arrives;
    // until then Next and Last stay on page 1.
    m_page.pageCount = 1;
    m_page.counting = true;
    // The number is raised before use, so a real ticket is not 0, the value that means no count is
    // awaited.
    m_page.countTicket = ++m_lastTicket;
    m_countRequest(m_page.countTicket, m_page.filter);
}

void CHistoryBrowser::SetCount(PageState& page, int count)
{
    page.counting = false;
    page.countTicket = 0;
    page.pageCount = (std::max(0, count) + kPageSize - 1) / kPageSize;
    // A count that failed (or met a store replaced since) says fewer pages
    // than the one on screen: the pager keeps to what is shown.
    if (!page.entries.empty())
        page.pageCount = std::max(page.pageCount, page.page);
}

// True only when the page on screen changed and its pager needs redrawing. A result for a saved
// view is stored there for Back to bring up, and a ticket that no view waits for has no effect.
bool CHistoryBrowser::CountArrived(uint64_t ticket, int count)
{
    if (ticket == 0)
        return false;
    if (m_page.counting && m_page.countTicket == ticket) {
        SetCount(m_page, count);
        return true;
    }
    for (PageState& saved : m_back)
        if (saved.counting && saved.countTicket == ticket)
            SetCount(saved, count);
    return false;
}

// Replaces the entries with those of a 1-based page and returns how many records were read, which
// is not the number of entries when headings are added. Page 0 stands for an empty view: it clears
// the entries and queries nothing. LoadFirstSearchPage relies on a result below kPageSize meaning
// that the records ended.
int CHistoryBrowser::LoadPage(int page)
{
    m_page.entries.clear();
    m_page.page = page;
    // One body at a time, as stored: the parser keeps of each only what the
    // page shows, so a body of megabytes is never held whole in wide text.
    if (page < 1 || !m_reader.OpenQuery((page - 1) * kPageSize, history::bodies::apart))
        return 0;
    int64_t previousCid = 0;
    bool first = true;
    int read = 0;
    std::string body;
    for (; read < kPageSize; ++read) {
        const his_feild_st* raw = m_reader.ReadNext();
        if (!raw)
            break;
        m_reader.ReadBody(body);
        // A log line holds at most a log line's room of the body.
        const std::wstring logged = LoggedBody(body);
        MsgEntry entry;
        entry.record = m_parser.ToRecord(*raw, std::move(body));
        // The moved-from string is put back to a known empty state for the next record.
        body = std::string();
        LogRecord(entry.record, logged);
        // Conversation ids 7, 7, 9 give headings before the first 7 and before the 9: five entries
        // for three records read. The first flag gives the first record its heading even when its
        // id is 0, the starting value of previousCid. A conversation that runs on from the page
        // before gets a heading again.
        if (m_roomMode && (first || entry.record.cid != previousCid)) {
            MsgEntry room;
            room.record.type = L"room";
            // The heading carries the conversation's id as its own, the number by which OpenRoom
            // selects a room's messages.
            room.record.id = entry.record.cid;
            room.record.time = entry.record.ct;
            room.record.from = entry.record.cr;
            room.record.to = entry.record.to;
            room.record.subject = entry.record.subject;
            m_page.entries.push_back(std::move(room));
        }
        first = false;
        previousCid = entry.record.cid;
        m_page.entries.push_back(std::move(entry));
    }
    m_reader.CloseQuery();
    return read;
}

void CHistoryBrowser::LogRecord(const MsgRecord& record, const std::wstring& body) const
{
    const wchar_t* format =
        m_roomMode ? L"id=%lld, type=%ls, from =%ls, to=%ls, time= %ls, \t\t\t\t\t\t  cid = %lld, cr = %ls"
                     L", ct = %ls, sub = %ls \t\t\t\t\t\t  content = %ls"
                   : L"id=%lld, type=%ls, from =%ls, to=%ls, time= %ls, \t\t\t\t\t\t\t\t\tcid = %lld, cr = %ls"
                     L", ct = %ls, sub = %ls \t\t\t\t\t\t\t\t\tcontent = %ls";
    // Both formats take the same arguments in the same order. The casts are needed because %lld
    // expects long long, while int64_t may be plain long.
    HistoryLog().Write(6, format, static_cast<long long>(record.id), record.type.c_str(), record.from.c_str(),
                       record.to.c_str(), record.time.c_str(), static_cast<long long>(record.cid), record.cr.c_str(),
                       record.ct.c_str(), record.subject.c_str(), body.c_str());
}

void CHistoryBrowser::First()
{
    m_page.firstVisible = 0;
    // Without pages this is page 0, which LoadPage shows as empty.
    LoadPage(std::min(1, m_page.pageCount));
}

void CHistoryBrowser::Next()
{
    m_page.firstVisible = 0;
    LoadPage(std::min(m_page.page + 1, m_page.pageCount));
}

void CHistoryBrowser::Prev()
{
    // On page 1 the result stays 1; without pages it is max(0, -1) = 0.
    LoadPage(std::max(std::min(1, m_page.pageCount), m_page.page - 1));
}

void CHistoryBrowser::Last()
{
    LoadPage(m_page.pageCount);
}

void CHistoryBrowser::GoTo(const std::wstring& typed)
{
    // Read as strtol reads: blanks, a sign, digits; a number past the range
    // stands at its end, so far too many digits go to the last page.
    const long value = std::wcstol(typed.c_str(), nullptr, 10);
    if (m_page.pageCount == 0)
        return;
    const int page = static_cast<int>(std::clamp<long>(value, 1, m_page.pageCount));
    m_page.firstVisible = 0;
    LoadPage(page);
}

// False means there is no earlier page and nothing was loaded, so the caller can tell a turned
// page from a key without effect. NextPageKey does the same at the other end.
bool CHistoryBrowser::PreviousPageKey()
{
    if (m_page.page <= 1)
        return false;
    Prev();
    return true;
}

bool CHistoryBrowser::NextPageKey()
{
    if (m_page.page >= m_page.pageCount)
        return false;
    Next();
    return true;
}

// The entries move along with the filter, page number and any awaited ticket, so the saved view is
// complete and its count can still reach it. The reset then gives the moved-from page defined
// values.
void CHistoryBrowser::SaveView(int firstVisible)
{
    m_page.firstVisible = firstVisible;
    m_back.push_back(std::move(m_page));
    ResetPage();
}

void CHistoryBrowser::OpenRoom(int64_t roomId, int firstVisible)
{
    SaveView(firstVisible);
    m_page.mode = VIEW_ROOM_MESSAGES;
    m_roomMode = false;
    m_highlight = false;
    m_page.filter.type = L"multi";
    // With the type "multi" the store takes the id as the room's, so this selects the room's
    // messages and not a single record.
    m_page.filter.id = roomId;
    StartPaging();
}

bool CHistoryBrowser::Back()
{
    if (m_back.empty())
        return false;
    m_page = std::move(m_back.back());
    m_back.pop_back();
    // The entries are already there, but turning pages, counting or exporting from here on works
    // with the reader's filter.
    m_reader.SetFilter(m_page.filter);
    m_search = m_page.mode == VIEW_SEARCH;
    m_highlight = m_search;
    return true;
}

void CHistoryBrowser::RunSearch(const SearchChoice& choice, int firstVisible)
{
    // A search started from another search replaces it instead of being saved, so Back leads to
    // the view before the first one and not through each search in turn. A count still running for
    // the replaced page finds no matching ticket.
    if (!m_search)
        SaveView(firstVisible);
    else
        m_page = PageState();
    m_search = true;
    m_page.mode = VIEW_SEARCH;
    m_highlight = true;
    m_keyword = choice.keyword;
    m_page.filter = MakeSearchFilter(choice, m_contact, m_now(), m_roomMode);
    StartPaging();
}

bool CHistoryBrowser::RunDelete(const DeleteChoice& choice)
{
    const DeleteRequest request = MakeDeleteRequest(choice, m_now());
    if (request.everything) {
        // The page is emptied whatever Remove returns; the partial delete below keeps the page
        // when nothing was removed and otherwise counts and loads it anew.
        m_reader.Remove(request.filter);
        ResetPage();
        return true;
    }
    if (m_reader.Remove(request.filter) <= 0)
        return false;
    StartPaging();
    return true;
}

// Removes one shown record and then takes it out of the lists in memory, without reading the page
// again. On failure the lists stay as they are.
bool CHistoryBrowser::DeleteEntry(const std::wstring& type, int64_t id)
{
    his_feild_st filter;
    filter.type = type;
    filter.id = id;
    if (type == L"multi") {
        // With the kind "multi" the store reads the id as the room's, which
        // would remove a whole conversation (possibly another one). Without
        // a kind it names the record itself; the sender narrows it further,
        // and the delete goes ahead only when exactly this one record
        // matches.
        filter.type.clear();
        for (const MsgEntry& entry : m_page.entries)
            if (entry.record.type == type && entry.record.id == id)
                filter.from = entry.record.from;
        m_reader.SetFilter(filter);
        const int matches = m_reader.Count();
        // Counting needed the narrowed filter in the reader; the page's own is put back before
        // either outcome, so a refused delete leaves paging intact.
        m_reader.SetFilter(m_page.filter);
        if (matches != 1) {
            HistoryLog().Write(6, L"数据库删除错误\n");
            return false;
        }
    }
    if (m_reader.Remove(filter) < 1) {
        HistoryLog().Write(6, L"数据库删除错误\n");
        return false;
    }
    const auto drop = [&](std::vector<MsgEntry>& entries) {
        // The type is compared as well because a heading's id is a conversation's: a "room" row
        // with id 7 must stay when the "multi" record 7 goes.
        std::erase_if(entries, [&](const MsgEntry& e) { return e.record.type == type && e.record.id == id; });
    };
    drop(m_page.entries);
    // Saved views come back without a query, so a removed record would otherwise reappear on Back.
    for (PageState& saved : m_back)
        drop(saved.entries);
    // The store may still hold a query over the old filter; keep it current.
    m_reader.SetFilter(m_page.filter);
    // A count still to come may have been taken before the removal.
    if (m_page.counting) {
        // The new ticket makes CountArrived ignore the older result. Counting is only switched on
        // where m_countRequest exists, so it can be called here without a test.
        m_page.countTicket = ++m_lastTicket;
        m_countRequest(m_page.countTicket, m_page.filter);
    }
    return true;
}

// Selects everything with this contact from time 0 up to now. DeleteContact and
// CountContactRecords share it, so the number given to the user and the delete use the same
// selection, apart from the time that passes between the two calls.
his_feild_st CHistoryBrowser::ContactFilter(const std::wstring& uid) const
{
    his_feild_st filter;
    filter.type = L"single";
    filter.from = uid;
    filter.time = 0;
    filter.ct = m_now();
    return filter;
}

void CHistoryBrowser::DeleteContact(const std::wstring& uid)
{
    m_reader.Remove(ContactFilter(uid));
    ResetPage();
}

int CHistoryBrowser::CountContactRecords(const std::wstring& uid)
{
    // CountMatching leaves the current filter in place, so asking does not disturb the page on
    // screen; a failed count is given as 0.
    return std::max(0, m_reader.CountMatching(ContactFilter(uid)));
}

PagerLook CHistoryBrowser::Pager() const
{
    PagerLook look;
    look.returnVisible = m_page.mode == VIEW_ROOM_MESSAGES || m_page.mode == VIEW_SEARCH;
    if (m_page.counting) {
        // The first page is shown; how many follow is not known yet.
        look.sumLabel = kCountingLabel;
        look.pageText = std::to_wstring(m_page.page);
        look.hasPages = true;
        return look;
    }
    // On page 1 of 3 the label ends in 3, the page field can be edited, and only next and last are
    // enabled. With a single page the field is read-only and all four buttons are off.
    look.sumLabel = L"页/" + std::to_wstring(m_page.pageCount) + L"页";
    look.pageText = std::to_wstring(m_page.page);
    look.pageReadOnly = m_page.pageCount < 2;
    look.hasPages = m_page.pageCount > 0;
    look.firstPrevEnabled = m_page.page > 1;
    look.nextLastEnabled = m_page.page < m_page.pageCount;
    return look;
}
