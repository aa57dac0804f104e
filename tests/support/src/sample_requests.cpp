// The sample organisation's answers to the feature requests: user search,
// friend-group changes, contact requests, vCard and avatar changes, system
// messages, SMS, announcements, votes and mail notices.
#include "imtest/sample_org.h"

#include "sample_xml.h"

#include "common/frame.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace imtest {

namespace {

// True only when pugixml reports a clean parse. load_buffer works on its own copy of the text, so
// nodes taken from doc depend on doc staying alive, not on the stanza's buffer.
bool Parse(pugi::xml_document& doc, const Stanza& stanza)
{
    return static_cast<bool>(doc.load_buffer(stanza.xml.data(), stanza.xml.size(), pugi::parse_default,
                                             pugi::encoding_utf8));
}

// Builds the answer by joining text, so body goes in as markup: callers pass finished XML, from
// ErrorBody, Serialise or a literal, or nothing. The id is the request's own, which lets the
// client pair the two. An empty method leaves the attribute out, as the "message" answers do.
std::string Reply(const char* root, const std::string& id, const std::string& method, const std::string& type,
                  const std::string& body = std::string())
{
    std::string out = std::string("<") + root + " type=\"" + type + "\" id=\"" + id + "\"";
    if (!method.empty())
        out += " method=\"" + method + "\"";
    return out + ">" + body + "</" + root + ">";
}

std::string ErrorBody(int code) { return "<error>" + std::to_string(code) + "</error>"; }

// Splits at semicolons and drops empty parts. "a;;b;" gives "a" and "b": the second semicolon is
// found right at start, so nothing is added, and after "b" start equals the size and the loop
// ends. An empty list gives an empty vector, which the vote and announcement code reads as
// "everyone".
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        // The last part has no semicolon after it, so it runs to the end of the text; start then
        // lands one past the size, which ends the loop.
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// localtime_r fills a struct of the caller's, where localtime would share one between threads. The
// format used here, "%Y-%m-%d %H:%M", yields 16 characters; a longer format must still fit 31 and
// the closing null.
std::string LocalTime(std::time_t moment, const char* format)
{
    std::tm local{};
    localtime_r(&moment, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// An expiry time is decimal seconds since 1970-01-01 UTC, read from its
// leading digits (none reads as 0), as the client reads it: a time that is
// not later than now has expired, so an empty or unreadable one has too.
bool Expired(const std::string& expireTime, std::time_t now)
{
    // With now at 1000, "1000" has expired and "1001" has not. A number too large for long long is
    // clamped by strtoll to the highest value, so it reads as not expired.
    return std::strtoll(expireTime.c_str(), nullptr, 10) <= static_cast<long long>(now);
}

// Used to sort search results by status. A status outside these three, such as the "unavailable"
// OnSearch gives to users without an entry, counts as offline.
bool Online(const std::string& status) { return status == "available" || status == "away" || status == "dnd"; }

// Returns a pointer into the vector, or null when no group has exactly this name. Adding or
// erasing a group can leave the pointer dangling, so finish with it before changing the vector.
// The callers hold m_mutex meanwhile.
RosterGroup* FindGroup(std::vector<RosterGroup>& groups, const std::string& name)
{
    auto it = std::find_if(groups.begin(), groups.end(), [&](const RosterGroup& g) { return g.name == name; });
    return it == groups.end() ? nullptr : &*it;
}

// The reference points into the vector and lasts until the next group is added or erased. Adding
// may move all groups to new memory, so a pointer obtained earlier from FindGroup must not be used
// after this call.
RosterGroup& GroupOrNew(std::vector<RosterGroup>& groups, const std::string& name)
{
    if (RosterGroup* g = FindGroup(groups, name))
        return *g;
    // The size is read before the push, so the first group of an empty roster is numbered "1".
    groups.push_back(RosterGroup{name, "", std::to_string(groups.size() + 1), {}});
    return groups.back();
}

void RemoveItem(RosterGroup& group, const std::string& uid)
{
    // remove_if shifts the kept items to the front and erase cuts off the rest. A uid that is not
    // in the group leaves it unchanged.
    group.items.erase(std::remove_if(group.items.begin(), group.items.end(),
                                     [&](const RosterGroup::Item& i) { return i.uid == uid; }),
                      group.items.end());
}

// Asked before each push into a group's items, which keeps a contact from being listed twice in
// one group.
bool HasItem(const RosterGroup& group, const std::string& uid)
{
    return std::any_of(group.items.begin(), group.items.end(), [&](const RosterGroup::Item& i) { return i.uid == uid; });
}

} // namespace

// Gives the ids of the groups that list the user directly, plus the groups above them: a user in
// group 12 inside group 1 gets both 1 and 12. That is how something addressed to a department
// reaches the people below it. A user in no group gets an empty set. It locks m_mutex itself, so
// callers run it outside their own locked sections.
std::set<std::string> SampleOrganisation::DepartmentsOf(const std::string& uid) const
{
    std::set<std::string> out;
    std::lock_guard lock(m_mutex);
    std::vector<pugi::xml_node> groups;
    for (pugi::xml_node group : m_structureDoc.document_element().children("group"))
        groups.push_back(group);
    // The vector doubles as the work list: subgroups are appended while it is walked, and the size
    // is read again on each pass, so every depth is reached. Indexes are used because push_back
    // may invalidate iterators.
    for (size_t i = 0; i < groups.size(); ++i) {
        for (pugi::xml_node child : groups[i].children("group"))
            groups.push_back(child);
        if (!groups[i].find_child_by_attribute("user", "uid", uid.c_str()))
            continue;
        // Climbs from the group to its ancestors and stops at the first node that is not a
        // "group". The set absorbs ancestors shared by several of the user's groups.
        for (pugi::xml_node g = groups[i]; g && std::string_view(g.name()) == "group"; g = g.parent())
            out.insert(g.attribute("id").value());
    }
    return out;
}

// ---- User search ----

void SampleOrganisation::OnSearch(ScriptedServer& server, const Stanza& stanza, const std::string&)
{
    pugi::xml_document doc;
    if (!Parse(doc, stanza))
        return;
    const pugi::xml_node iq = doc.document_element();
    const pugi::xml_node condition = iq.child("condition");
    // "offset,count"; without a limit the first page.
    int offset = 0, count = kSearchPage;
    // "50,25" skips 50 matches and returns up to 25; "50" alone skips 50 and uses the default page
    // size. "50," reads its count from an empty text, which atoi turns into 0, so it is refused
    // below.
    if (const std::string limit = iq.child_value("limit"); !limit.empty()) {
        const size_t comma = limit.find(',');
        offset = std::atoi(limit.c_str());
        count = comma == std::string::npos ? kSearchPage : std::atoi(limit.c_str() + comma + 1);
    }
    if (offset < 0 || count <= 0) {
        server.send(Reply("iq", stanza.id(), "user", "error", ErrorBody(kBadRequest)), stanza.connection);
        return;
    }
    // Larger pages are cut down rather than refused: "0,9999" returns at most 500 items, while
    // total still reports every match.
    count = std::min(count, 500);
    // A missing condition element or field reads as an empty text, and empty texts are skipped, so
    // a search without conditions finds every account.
    auto wanted = [&](const char* name) { return std::string(condition.child_value(name)); };
    const bool onlineOnly = wanted("status") == "online";
    // A condition matches when its text is part of the account's field.
    const std::pair<const char*, std::string SampleAccount::*> fields[] = {
        {"uid", &SampleAccount::uid},           {"name", &SampleAccount::name},
        {"realname", &SampleAccount::realname}, {"email", &SampleAccount::email},
        {"telephone", &SampleAccount::telephone}, {"department", &SampleAccount::department},
        {"duty", &SampleAccount::duty},         {"gender", &SampleAccount::gender},
    };
    // Conditions on fields the organisation does not keep match nobody.
    const bool unknownField = !wanted("nativeplace").empty() || !wanted("company").empty() || !wanted("favor").empty();
    // Holds pointers into m_accounts that are read until the reply is built, so the lock taken
    // next has to last to the end of the method.
    std::vector<const SampleAccount*> found;
    std::lock_guard lock(m_mutex);
    if (!unknownField)
        for (const std::string& uid : m_order) {
            // at() throws for a missing key, so every uid in m_order must have its entry in
            // m_accounts.
            const SampleAccount& a = m_accounts.at(uid);
            // For this filter, having an entry in m_status is enough, whatever status it holds.
            bool match = !onlineOnly || m_status.count(uid) > 0;
            for (const auto& [name, field] : fields) {
                const std::string text = wanted(name);
                // All given conditions must hold; once one fails, the others are skipped. Gender
                // is compared whole, because a partial match would let "male" find "female" as
                // well. The string_view makes the name comparison one of text, not of pointers.
                if (match && !text.empty())
                    match = name == std::string_view("gender") ? a.*field == text
                                                               : (a.*field).find(text) != std::string::npos;
            }
            if (match)
                found.push_back(&a);
        }
    const std::string orderBy = wanted("order-by");
    auto status = [&](const SampleAccount* a) {
        auto it = m_status.find(a->uid);
        return it == m_status.end() ? std::string("unavailable") : it->second;
    };
    // The return type is spelled out because the status branch yields a literal and the others a
    // string. "0" sorts before "1", which puts online users first; an unknown or empty order-by
    // sorts by uid.
    auto key = [&](const SampleAccount* a) -> std::string {
        if (orderBy == "name")
            return a->name;
        if (orderBy == "realname")
            return a->realname;
        if (orderBy == "department")
            return a->department;
        if (orderBy == "gender")
            return a->gender;
        if (orderBy == "status")
            return Online(status(a)) ? "0" : "1";
        return a->uid;
    };
    // The stable sort leaves users with equal keys in m_order's order, so successive pages of one
    // search agree as long as the data does not change.
    std::stable_sort(found.begin(), found.end(), [&](const SampleAccount* x, const SampleAccount* y) {
        return key(x) < key(y);
    });
    pugi::xml_document out;
    pugi::xml_node iq2 = out.append_child("iq");
    iq2.append_attribute("type") = "ok";
    iq2.append_attribute("id") = stanza.id().c_str();
    iq2.append_attribute("method") = "user";
    pugi::xml_node result = iq2.append_child("result");
    // Counts all matches, not just this page, so the client can tell how many pages there are.
    result.append_attribute("total") = static_cast<unsigned long long>(found.size());
    // The offset was checked to be non-negative, so the cast keeps its value. An offset past the
    // end, say 100 with 30 matches, gives no items but still total 30.
    for (size_t i = static_cast<size_t>(offset); i < found.size() && i < static_cast<size_t>(offset) + count; ++i) {
        const SampleAccount* a = found[i];
        pugi::xml_node item = result.append_child("item");
        item.append_attribute("uid") = a->uid.c_str();
        item.append_attribute("name") = a->name.c_str();
        item.append_attribute("realname") = a->realname.c_str();
        item.append_attribute("department") = a->department.c_str();
        item.append_attribute("status") = status(a).c_str();
        item.append_attribute("gender") = a->gender.c_str();
        item.append_attribute("birthday") = a->birthday.c_str();
    }
    server.send(Serialise(iq2), stanza.connection);
}

// ---- Friend groups ----

void SampleOrganisation::OnGroupChange(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    const std::string type = stanza.attr("type");
    const std::string group = stanza.text("group");
    const std::string newGroup = stanza.text("new-group");
    // Both lookups come before the locked block. A null contact matters just to copy, move and
    // delete-user, which then answer kNotFound; the other types do not look at it.
    const std::string contact = Canonical(stanza.text("uid"));
    const SampleAccount* c = contact.empty() ? nullptr : account(contact);
    int code = 0;
    {
        std::lock_guard lock(m_mutex);
        // A user without a roster gets an empty one here.
        std::vector<RosterGroup>& groups = m_rosters[uid];
        RosterGroup* from = FindGroup(groups, group);
        if (type == "create") {
            // Group names are unique within a roster, since the name is the key by which every
            // request finds its group.
            if (group.empty() || FindGroup(groups, group))
                code = kBadRequest;
            else
                GroupOrNew(groups, group);
        } else if (type == "rename") {
            // A "sys" group can be neither renamed nor deleted and is reported like a missing one.
            // Renaming a group to its present name is a bad request, because the lookup of the new
            // name finds the group itself.
            if (!from || from->type == "sys")
                code = kNotFound;
            else if (newGroup.empty() || FindGroup(groups, newGroup))
                code = kBadRequest;
            else
                from->name = newGroup;
        } else if (type == "delete-group") {
            // The pointer's distance from the start of the vector is turned into the iterator that
            // erase needs.
            if (!from || from->type == "sys")
                code = kNotFound;
            else
                groups.erase(groups.begin() + (from - groups.data()));
        } else if (type == "copy" || type == "move") {
            if (!from || !c || !HasItem(*from, c->uid))
                code = kNotFound;
            else if (newGroup.empty())
                code = kBadRequest;
            else {
                // The removal must come before GroupOrNew, which may add a group and so leave from
                // dangling. It also makes a move into the same group work: A, B, C with A moved
                // becomes B, C, A, as the check below no longer finds A.
                if (type == "move")
                    RemoveItem(*from, c->uid);
                RosterGroup& to = GroupOrNew(groups, newGroup);
                if (!HasItem(to, c->uid))
                    to.items.push_back({c->uid, c->name, c->realname});
            }
        } else if (type == "delete-user") {
            if (!from || !c || !HasItem(*from, c->uid))
                code = kNotFound;
            else
                RemoveItem(*from, c->uid);
        } else {
            code = kBadRequest;
        }
    }
    // Sent after the lock is released. A code of 0 stands for success, so no error constant may be
    // 0.
    server.send(Reply("iq", stanza.id(), "group", code ? "error" : "ok", code ? ErrorBody(code) : std::string()),
                stanza.connection);
}

// ---- Contact requests ----

void SampleOrganisation::OnContactRequest(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    pugi::xml_document doc;
    if (!Parse(doc, stanza))
        return;
    pugi::xml_node root = doc.document_element();
    const std::string to = Canonical(root.attribute("to").value());
    // Without a receiver that Canonical resolves, or with the sender as receiver, the request is
    // dropped without an answer.
    if (to.empty() || to == uid)
        return;
    const std::string type = stanza.attr("type");
    {
        // An answer needs a request from the other side; a request is
        // remembered until it is answered (a bounded number of them).
        std::lock_guard lock(m_mutex);
        // Pairs are stored as asker, then asked. When A subscribes to B, (A, B) is kept; B's
        // answer arrives with uid B and to A, so it erases (A, B). A second answer finds nothing
        // to erase and goes no further. Any type other than "subscribe" counts as an answer.
        if (type == "subscribe") {
            if (m_contactRequests.size() < kMaxContactRequests)
                m_contactRequests.insert({uid, to});
        } else if (m_contactRequests.erase({to, uid}) == 0) {
            return;
        }
    }
    // The sender is who signed in on this connection, whatever the stanza
    // says; the receiver is named by its uid.
    root.remove_attribute("from");
    root.append_attribute("from") = uid.c_str();
    root.attribute("to").set_value(to.c_str());
    // In a request the item's uid is that of the asker, so it is overwritten like "from". The
    // items of an answer name roster owners and are checked one by one below.
    if (type == "subscribe")
        if (pugi::xml_node own = root.child("item").child("uid"))
            own.text().set(uid.c_str());
    if (type == "both") {
        // Each item names a roster and the group in it that takes the other
        // side; only the two people of this answer are touched.
        const SampleAccount* me = account(uid);
        const SampleAccount* other = account(to);
        // The places are gathered first, so that the rosters can then be changed in one locked
        // pass.
        std::vector<std::pair<std::string, std::string>> places;   // roster owner, group
        for (pugi::xml_node item : root.children("item")) {
            const std::string owner = Canonical(item.child_value("uid"));
            const std::string group = item.child_value("group");
            if (owner == uid || owner == to)
                places.emplace_back(owner, group.empty() ? "我的好友" : group);
        }
        std::lock_guard lock(m_mutex);
        for (const auto& [owner, group] : places) {
            if (!me || !other)
                break;
            // Each owner receives the other person: when B accepts A, an item with B's uid puts A
            // into B's group, and an item with A's uid puts B into A's.
            const SampleAccount* added = owner == uid ? other : me;
            RosterGroup& g = GroupOrNew(m_rosters[owner], group);
            if (!HasItem(g, added->uid))
                g.items.push_back({added->uid, added->name, added->realname});
        }
    }
    // Serialised after the edits above, so the receiver sees the corrected from and to. It goes to
    // each of the receiver's connections; with none, nothing is sent, but the request or roster
    // change stands.
    const std::string relayed = Serialise(root);
    for (int c : ConnectionsOf(to))
        server.send(relayed, c);
}

// ---- vCard and avatar ----

void SampleOrganisation::OnVCardSet(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    // Having a "to" attribute selects the full card, which must be the sender's own; without it
    // the request changes just name and gender. Each form has its own right.
    const bool card = stanza.hasAttr("to");
    if (card && Canonical(stanza.attr("to")) != uid) {
        if (stanza.hasAttr("id"))
            server.send(Reply("iq", stanza.id(), "vcard", "error", ErrorBody(kNotAllowed)), stanza.connection);
        return;
    }
    pugi::xml_document doc;
    if (!Parse(doc, stanza))
        return;
    const pugi::xml_node iq = doc.document_element();
    const bool mayEditNick = HasRight(uid, "allow_edit_nick");
    const bool mayEditCard = HasRight(uid, "allow_edit_vcard");
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // Throws if uid has no account, so this may run only for a user the organisation knows.
        SampleAccount& a = m_accounts.at(uid);
        // A child that is absent leaves the field alone, while an empty one clears it. The
        // comparison comes before the assignment, so resending the same values leaves changed
        // false and nobody is notified.
        auto take = [&](const char* name, std::string& field) {
            if (pugi::xml_node n = iq.child(name)) {
                changed = changed || field != n.child_value();
                field = n.child_value();
            }
        };
        if (!card && mayEditNick) {
            take("name", a.name);
            take("gender", a.gender);
        } else if (card && mayEditCard) {
            // This changes the account's text only. DepartmentsOf reads the structure document, so
            // membership for messages, votes and announcements stays as it was.
            take("department", a.department);
            take("realname", a.realname);
            take("name", a.name);
            take("duty", a.duty);
            take("email", a.email);
            take("telephone", a.telephone);
            take("mobilephone", a.mobilephone);
        }
    }
    // A request without an id gets no answer, but its changes are still made and announced.
    if (stanza.hasAttr("id"))
        server.send(Reply("iq", stanza.id(), "vcard", (card ? mayEditCard : mayEditNick) ? "ok" : "error",
                          (card ? mayEditCard : mayEditNick) ? std::string() : ErrorBody(kNotAllowed)),
                    stanza.connection);
    if (!changed)
        return;
    // Everyone else signed in learns the new name and gender as a presence
    // carrying the short vCard.
    std::map<std::string, std::string> others = signedIn();
    // The presence is built after the update, so that it can carry the new values. A user missing
    // from the signed-in list is announced as "available".
    auto self = others.find(uid);
    const std::string push = PresenceItem(uid, self == others.end() ? "available" : self->second, "presence");
    for (const auto& [other, status] : others)
        if (other != uid)
            SendToUsers(server, {other}, push);
}

void SampleOrganisation::OnAvatar(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    if (stanza.attr("type") == "set") {
        const std::string md5 = stanza.text("md5");
        const bool allowed = HasRight(uid, "allow_edit_avatar");
        if (allowed && !md5.empty()) {
            std::lock_guard lock(m_mutex);
            // Images are kept by md5 and m_avatarOf links a user to one of them, so users who send
            // the same md5 share one entry.
            m_avatars[md5] = stanza.text("data");
            m_avatarOf[uid] = md5;
        }
        // An empty "from" tells the client its own avatar was taken.
        server.send("<iq type=\"" + std::string(allowed && !md5.empty() ? "ok" : "error") + "\" id=\"" + stanza.id() +
                        "\" method=\"avatar\" from=\"\">" + (allowed ? "" : ErrorBody(kNotAllowed)) + "</iq>",
                    stanza.connection);
        return;
    }
    const std::string of = Canonical(stanza.attr("to"));
    std::string md5, data;
    {
        std::lock_guard lock(m_mutex);
        // Both values are copied out, so the reply is built and sent without the lock.
        if (auto it = m_avatarOf.find(of); it != m_avatarOf.end()) {
            md5 = it->second;
            data = m_avatars[md5];
        }
    }
    pugi::xml_document doc;
    pugi::xml_node iq = doc.append_child("iq");
    iq.append_attribute("type") = md5.empty() ? "error" : "ok";
    iq.append_attribute("id") = stanza.id().c_str();
    iq.append_attribute("method") = "avatar";
    // A name that Canonical does not resolve is returned as it was asked for, so the client can
    // still tell whose avatar was not found.
    iq.append_attribute("from") = (of.empty() ? stanza.attr("to") : of).c_str();
    if (md5.empty()) {
        AddText(iq, "error", std::to_string(kNotFound));
    } else {
        AddText(iq, "md5", md5);
        AddText(iq, "data", data);
    }
    server.send(Serialise(iq), stanza.connection);
}

// ---- System messages and SMS ----

void SampleOrganisation::OnSystemMessage(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    pugi::xml_document doc;
    if (!Parse(doc, stanza))
        return;
    pugi::xml_node root = doc.document_element();
    // "all-group" (or no group) is the whole organisation; anything else
    // names a department, which takes those below it too.
    std::string department = root.child_value("group");
    if (department == kAllGroups)
        department.clear();
    const bool onlineOnly = stanza.attr("to") == "online-user";
    // Reads the id from stanza, not from root, which is a separately parsed copy that loses its id
    // below. A request without an id is handled without an answer.
    auto answer = [&](int code) {
        if (stanza.hasAttr("id"))
            server.send(Reply("message", stanza.id(), "", code ? "error" : "ok", code ? ErrorBody(code) : std::string()),
                        stanza.connection);
    };
    // A message to the whole organisation needs one right; one to a department needs both.
    const bool allowed = HasRight(uid, "allow_system_message") &&
                         (department.empty() || HasRight(uid, "allow_department_message"));
    if (!allowed)
        return answer(kNotAllowed);
    if (!department.empty() && !HasDepartment(department))
        return answer(kNotFound);
    // Delivered as the sender's system message (without the request's id,
    // which would read as the answer) to everyone of the organisation or of
    // the department, the sender included.
    root.remove_attribute("to");
    root.remove_attribute("id");
    root.remove_attribute("from");
    root.prepend_attribute("from") = uid.c_str();
    // A time given by the sender is kept; otherwise the local time is filled in.
    if (!root.child("time") || std::string(root.child_value("time")).empty())
        AddText(root, "time", LocalTime(NowSeconds(), "%Y-%m-%d %H:%M"));
    const std::string push = Serialise(root);
    // Checked before anything is stored or sent, so a message too long for a frame is not kept for
    // later sign-ins either.
    if (push.size() > kMaxFrameBodyLength)
        return answer(kTooLarge);
    std::vector<std::string> online;
    {
        // Who is online and the broadcast kept for everyone else are taken
        // together with a sign-in's look at the kept broadcasts (OnPresence),
        // so a user signing in now gets the message exactly once.
        std::lock_guard lock(m_mutex);
        for (const auto& [member, status] : m_status)
            online.push_back(member);
        if (!onlineOnly) {
            // The stored set holds everyone online now, who are served by the loop below. A
            // message for "online-user" is not stored at all. Beyond kMaxBroadcasts the oldest are
            // dropped.
            m_broadcasts.push_back(Broadcast{department, push, std::set<std::string>(online.begin(), online.end())});
            while (m_broadcasts.size() > kMaxBroadcasts)
                m_broadcasts.pop_front();
        }
    }
    // Runs after the lock is released, because DepartmentsOf takes it. Its result includes the
    // groups above a member, so a message to group 1 also reaches someone in group 12 inside it.
    for (const std::string& member : online)
        if (department.empty() || DepartmentsOf(member).count(department))
            SendToUsers(server, {member}, push);
    answer(0);
}

void SampleOrganisation::OnSms(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    if (!HasRight(uid, "allow_send_phone_message")) {
        server.send(Reply("message", stanza.id(), "", "error", ErrorBody(kNotAllowed)), stanza.connection);
        return;
    }
    // Put into the sending list for every receiver with a mobile number.
    std::string body;
    // The answer as a whole is "ok" and each receiver has a row with its own result. An unknown
    // account, a missing mobile number or an empty content gives "error" for that row without
    // stopping the others.
    for (const std::string& receiver : SplitList(stanza.attr("to"))) {
        const SampleAccount* a = account(receiver);
        const bool queued = a && !a->mobilephone.empty() && !stanza.text("content").empty();
        pugi::xml_document doc;
        pugi::xml_node row = doc.append_child("receiver");
        row.append_attribute("result") = queued ? "ok" : "error";
        row.text().set(receiver.c_str());
        body += Serialise(row);
    }
    server.send(Reply("message", stanza.id(), "", "ok", body), stanza.connection);
}

// ---- Mail notices ----

void SampleOrganisation::SendMailCount(ScriptedServer& server, const std::string& uid, int connection)
{
    const SampleAccount* a = account(uid);
    // No count is sent when nothing is unread, so the client gets no message with a zero.
    if (!a || a->unreadMail <= 0)
        return;
    server.send("<message type=\"email\" method=\"unread\"><count>" + std::to_string(a->unreadMail) +
                    "</count></message>",
                connection);
}

// Raises the unread count, then pushes the mail notice and after it the new count. If the first
// push fails, the second is not tried. The count stays raised either way, so SendMailCount can
// report it later. The error pointer may be null for an unknown account.
bool SampleOrganisation::NotifyNewMail(const std::string& uid, const std::string& from, const std::string& subject,
                                       const std::string& body, std::string* error)
{
    const std::string canonical = Canonical(uid);
    int unread = 0;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_accounts.find(canonical);
        if (it == m_accounts.end()) {
            if (error)
                *error = "unknown account";
            return false;
        }
        unread = ++it->second.unreadMail;
    }
    pugi::xml_document doc;
    pugi::xml_node message = doc.append_child("message");
    message.append_attribute("type") = "email";
    message.append_attribute("method") = "new";
    message.append_attribute("from") = from.c_str();
    AddText(message, "subject", subject);
    AddText(message, "body", body);
    AddText(message, "time", LocalTime(NowSeconds(), "%Y-%m-%d %H:%M"));
    if (!Push(canonical, Serialise(message), error))
        return false;
    return Push(canonical,
                "<message type=\"email\" method=\"unread\"><count>" + std::to_string(unread) + "</count></message>",
                error);
}

// ---- Announcements ----

void SampleOrganisation::OnProclamation(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    const std::string type = stanza.attr("type");
    const std::string id = stanza.id();
    // Fetched before m_mutex is taken further down, since DepartmentsOf locks it as well.
    const std::set<std::string> mine = DepartmentsOf(uid);
    // Receivers may be uids or department ids, mixed. An empty list means everyone, and the sender
    // sees the announcement in any case.
    auto visible = [&](const Proclamation& p) {
        if (p.sender == uid || p.receivers.empty())
            return true;
        return std::any_of(p.receivers.begin(), p.receivers.end(),
                           [&](const std::string& r) { return r == uid || mine.count(r) > 0; });
    };
    if (type == "set") {
        if (!HasRight(uid, "allow_send_proclaim") && !HasRight(uid, "allow_userdepartment_proclaim")) {
            server.send(Reply("iq", id, "proclamation", "error", ErrorBody(kNotAllowed)), stanza.connection);
            return;
        }
        Proclamation p;
        p.sender = uid;
        p.time = std::to_string(NowSeconds());
        p.expireTime = stanza.text("expire-time");
        p.subject = stanza.text("subject");
        p.body = stanza.text("body");
        p.receivers = SplitList(stanza.attr("to"));
        std::string number;
        {
            std::lock_guard lock(m_mutex);
            // The number is copied because p is moved away on the next step, while the reply still
            // needs it. The counter just goes up, so the id of a deleted announcement is not given
            // out again.
            p.id = number = std::to_string(++m_lastProclamation);
            m_proclamations.push_back(std::move(p));
        }
        server.send(Reply("iq", id, "proclamation", "ok", "<proclamation><id>" + number + "</id></proclamation>"),
                    stanza.connection);
        return;
    }
    const std::time_t now = NowSeconds();
    std::lock_guard lock(m_mutex);
    if (type == "list") {
        std::string ids;
        // The list leaves out expired announcements, but get and del below do not check the
        // expiry, so one can still be read or deleted by its id.
        for (const Proclamation& p : m_proclamations)
            if (visible(p) && !Expired(p.expireTime, now))
                ids += "<id>" + p.id + "</id>";
        server.send(Reply("iq", id, "proclamation", "ok", "<list>" + ids + "</list>"), stanza.connection);
        return;
    }
    const std::string wanted = stanza.text("proclamation/id");
    // Visibility is part of the search, so an announcement the user may not see gives the same
    // kNotFound as one that does not exist.
    auto it = std::find_if(m_proclamations.begin(), m_proclamations.end(),
                           [&](const Proclamation& p) { return p.id == wanted && visible(p); });
    if (it == m_proclamations.end() || (type != "get" && type != "del")) {
        server.send(Reply("iq", id, "proclamation", "error", ErrorBody(kNotFound)), stanza.connection);
        return;
    }
    if (type == "del") {
        // Seeing an announcement is not enough to delete it: a receiver gets kNotAllowed here.
        if (it->sender != uid) {
            server.send(Reply("iq", id, "proclamation", "error", ErrorBody(kNotAllowed)), stanza.connection);
            return;
        }
        m_proclamations.erase(it);
        server.send(Reply("iq", id, "proclamation", "ok"), stanza.connection);
        return;
    }
    pugi::xml_document doc;
    pugi::xml_node p = doc.append_child("proclamation");
    p.append_attribute("id") = it->id.c_str();
    AddText(p, "sender", it->sender);
    AddText(p, "time", it->time);
    AddText(p, "expire-time", it->expireTime);
    AddText(p, "subject", it->subject);
    AddText(p, "body", it->body);
    server.send(Reply("iq", id, "proclamation", "ok", Serialise(p)), stanza.connection);
}

// ---- Votes ----

void SampleOrganisation::OnVote(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    const std::string type = stanza.attr("type");
    const std::string id = stanza.id();
    pugi::xml_document doc;
    if (!Parse(doc, stanza))
        return;
    // Without a vote element this is a null node whose attributes read as empty. A set then fails
    // on its title and the types that need an id on the lookup, while list does not use it.
    const pugi::xml_node vote = doc.document_element().child("vote");
    const std::set<std::string> mine = DepartmentsOf(uid);
    auto visible = [&](const Vote& v) {
        if (v.owner == uid || v.participants.empty())
            return true;
        return std::any_of(v.participants.begin(), v.participants.end(),
                           [&](const std::string& p) { return p == uid || mine.count(p) > 0; });
    };
    auto error = [&](int code) { server.send(Reply("iq", id, "vote", "error", ErrorBody(code)), stanza.connection); };
    if (type == "set") {
        if (!HasRight(uid, "allow_alldepartment_vote") && !HasRight(uid, "allow_userdepartment_vote"))
            return error(kNotAllowed);
        Vote v;
        v.owner = uid;
        v.title = vote.attribute("title").value();
        v.expireTime = vote.attribute("expire-time").value();
        // Anything but "multiple", a missing type included, makes a single-choice vote.
        v.single = std::string_view(vote.attribute("type").value()) != "multiple";
        v.createTime = std::to_string(NowSeconds());
        for (pugi::xml_node option : vote.children("option"))
            v.options.push_back(option.child_value());
        // totals runs parallel to options: the position is the option's id in get and vote, so
        // both must keep the same length and order.
        v.totals.assign(v.options.size(), 0);
        // An entry that Canonical does not resolve is kept as written, because it may be a
        // department id, which visible compares with the user's departments.
        for (const std::string& p : SplitList(stanza.attr("to"))) {
            const std::string canonical = Canonical(p);
            v.participants.push_back(canonical.empty() ? p : canonical);
        }
        // Checked before a number is drawn, so a refused vote uses none up.
        if (v.title.empty() || v.options.size() < 2)
            return error(kBadRequest);
        std::string number;
        {
            std::lock_guard lock(m_mutex);
            v.id = number = std::to_string(++m_lastVote);
            m_votes[number] = std::move(v);
        }
        server.send(Reply("iq", id, "vote", "ok", "<vote id=\"" + number + "\"/>"), stanza.connection);
        return;
    }
    const std::time_t now = NowSeconds();
    std::lock_guard lock(m_mutex);
    if (type == "list") {
        std::string ids;
        // Expired votes stay in the list, marked "y", unlike announcements.
        for (const auto& [number, v] : m_votes)
            if (visible(v))
                ids += "<vote-id is-expire=\"" + std::string(Expired(v.expireTime, now) ? "y" : "n") + "\">" + number +
                       "</vote-id>";
        server.send(Reply("iq", id, "vote", "ok", "<list>" + ids + "</list>"), stanza.connection);
        return;
    }
    auto it = m_votes.find(vote.attribute("id").value());
    if (it == m_votes.end() || !visible(it->second))
        return error(kNotFound);
    Vote& v = it->second;
    if (type == "get") {
        pugi::xml_document out;
        pugi::xml_node node = out.append_child("vote");
        node.append_attribute("id") = v.id.c_str();
        node.append_attribute("title") = v.title.c_str();
        node.append_attribute("owner") = v.owner.c_str();
        node.append_attribute("create-time") = v.createTime.c_str();
        node.append_attribute("expire-time") = v.expireTime.c_str();
        // Counts the people who voted, not the marks: two voters choosing both options of a
        // multiple vote give total 2 here and 2 on each option.
        node.append_attribute("total") = static_cast<unsigned long long>(v.voters.size());
        node.append_attribute("option") = v.single ? "single" : "multiple";
        for (size_t i = 0; i < v.options.size(); ++i) {
            pugi::xml_node option = node.append_child("option");
            option.append_attribute("id") = static_cast<unsigned long long>(i);
            option.append_attribute("total") = v.totals[i];
            option.text().set(v.options[i].c_str());
        }
        server.send(Reply("iq", id, "vote", "ok", Serialise(node)), stanza.connection);
    } else if (type == "vote") {
        // Asked before the expiry, so someone who has voted is told so even after the vote has
        // ended. A vote without an expiry time counts as expired and takes no ballots.
        if (v.voters.count(uid))
            return error(kAlreadyVoted);
        if (Expired(v.expireTime, now))
            return error(kNotAllowed);
        // The set merges repeated options, so naming option 1 twice counts once and passes as a
        // single choice. An option without an id reads as -1 and refuses the whole ballot.
        std::set<int> chosen;
        for (pugi::xml_node option : vote.children("option")) {
            const int index = option.attribute("id").as_int(-1);
            if (index < 0 || index >= static_cast<int>(v.options.size()))
                return error(kBadRequest);
            chosen.insert(index);
        }
        if (chosen.empty() || (v.single && chosen.size() > 1))
            return error(kBadRequest);
        // Counting starts after every option has been checked, so a refused ballot changes no
        // total and the user may vote again.
        for (int index : chosen)
            ++v.totals[static_cast<size_t>(index)];
        v.voters.insert(uid);
        server.send(Reply("iq", id, "vote", "ok"), stanza.connection);
    } else if (type == "del") {
        if (v.owner != uid)
            return error(kNotAllowed);
        // This ends the life of v as well as it, so neither may be used afterwards.
        m_votes.erase(it);
        server.send(Reply("iq", id, "vote", "ok"), stanza.connection);
    } else {
        error(kBadRequest);
    }
}

} // namespace imtest
