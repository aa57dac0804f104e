/*
 * Answers a chat client's requests the way a real server would, from an organisation read out of
 * XML files. Load fills the accounts, the department tree and the contact lists; Install then
 * routes incoming stanzas to OnStanza, which finds who signed in on the connection and hands over
 * to one handler per kind of request. Sessions, statuses, rooms and held messages are shared
 * between connections and guarded by m_mutex. Handlers change or copy that state under the lock,
 * release it, and only then send. Methods ending in Locked expect the caller to hold the lock,
 * while account, Canonical, ConnectionsOf and PresenceItem take it themselves and are called
 * without it.
 */
#include "imtest/sample_org.h"

#include "common/codec.h"
#include "common/frame.h"
#include "sample_xml.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace imtest {

namespace {

// The message joins the path and pugixml's description, so a caller that loads several files can
// tell which one failed. On success *error keeps whatever it held before, and a null error means
// the caller only wants the result.
bool LoadFile(pugi::xml_document& doc, const std::string& path, std::string* error)
{
    pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result && error)
        *error = path + ": " + result.description();
    return static_cast<bool>(result);
}

} // namespace

std::string SampleOrganisation::DefaultFolder()
{
    // The environment variable is looked at first and wins over the path fixed when the program
    // was built, so a built binary can be pointed at another source tree. The two differ in depth:
    // the variable names the root of the tree, the built-in path the folder that holds the sample
    // directly.
    if (const char* dir = std::getenv("OVIK_SOURCE_DIR"))
        return std::string(dir) + "/tests/support/sample";
    return std::string(OVIK_IMSERVER_SOURCE_DIR) + "/sample";
}

bool SampleOrganisation::Load(const std::string& folder, std::string* error)
{
    // All three files are parsed into local documents before the lock is taken and before a member
    // is touched, so a missing or malformed file leaves the organisation as it was. The checks
    // stop at the first failure, and that is the file the error names.
    pugi::xml_document accounts, structure, rosters;
    if (!LoadFile(accounts, folder + "/accounts.xml", error) || !LoadFile(structure, folder + "/structure.xml", error) ||
        !LoadFile(rosters, folder + "/rosters.xml", error))
        return false;
    std::lock_guard lock(m_mutex);
    m_domain = accounts.document_element().attribute("domain").value();
    m_accounts.clear();
    m_order.clear();
    for (pugi::xml_node a : accounts.document_element().children("account")) {
        SampleAccount account;
        account.uid = a.attribute("uid").value();
        account.password = a.attribute("password").value();
        account.name = a.attribute("name").value();
        account.realname = a.attribute("realname").value();
        account.gender = a.attribute("gender").value();
        account.department = a.attribute("department").value();
        account.duty = a.attribute("duty").value();
        account.email = a.attribute("email").value();
        account.telephone = a.attribute("telephone").value();
        account.extension = a.attribute("extension").value();
        account.mobilephone = a.attribute("mobilephone").value();
        account.mood = a.attribute("mood").value();
        account.birthday = a.attribute("birthday").value();
        account.unreadMail = a.attribute("unread-mail").as_int();
        std::istringstream rights(a.attribute("rights").value());
        // Extraction with >> splits the attribute at white space, so several rights may stand in
        // one attribute and an empty one gives none. RightBit returns 0 for a word it doesn't
        // know, which leaves the mask unchanged instead of failing the load. It takes no lock, so
        // it may be called here.
        for (std::string right; rights >> right;)
            account.rights |= RightBit(right);
        if (account.uid.empty())
            continue;
        // m_order keeps the order of the file, which the sorted account map would lose; accounts()
        // hands out this list. Entries without a uid have been skipped by now, as nothing could
        // look them up.
        m_order.push_back(account.uid);
        m_accounts[account.uid] = account;
    }
    // The file's root is the structure element the reply carries.
    m_structure = Serialise(structure.document_element());
    m_structureDoc.reset();
    // The tree is kept in two forms: m_structure is the text StructureReply pastes into its
    // answer, m_structureDoc the nodes the status queries walk. The element is copied because
    // `structure` is a local document whose nodes end with this call. The two forms must be
    // replaced together, and StructureChanged called after them, or the replies would disagree.
    m_structureDoc.append_copy(structure.document_element());
    StructureChanged();
    m_rosters.clear();
    for (pugi::xml_node r : rosters.document_element().children("roster")) {
        std::vector<RosterGroup>& groups = m_rosters[r.attribute("uid").value()];
        for (pugi::xml_node g : r.children("group")) {
            RosterGroup group{g.attribute("name").value(), g.attribute("type").value(), g.attribute("pos").value(), {}};
            for (pugi::xml_node i : g.children("item"))
                group.items.push_back(
                    {i.attribute("uid").value(), i.attribute("name").value(), i.attribute("realname").value()});
            groups.push_back(std::move(group));
        }
    }
    // This is checked last, once the members have been replaced: a file that parses but has no
    // account with a uid makes Load return false with an organisation that is already empty of
    // accounts.
    if (m_accounts.empty()) {
        if (error)
            *error = folder + "/accounts.xml: no accounts";
        return false;
    }
    return true;
}

std::string SampleOrganisation::EncodePassword(const std::string& password)
{
    const std::wstring encoded = Base64EncodeString(std::string_view(password));
    // Base64 text is plain ASCII, so copying each wide character into a char loses nothing. OnAuth
    // compares this result with the password text of the stanza, so the stored password is encoded
    // for the comparison and the received one is never decoded.
    return std::string(encoded.begin(), encoded.end());
}

std::vector<std::string> SampleOrganisation::accounts() const
{
    std::lock_guard lock(m_mutex);
    return m_order;
}

// Returns a pointer into the account map, or null for a name that fits no account. The lock is
// released on return, so a caller that reads fields a client can change copies the account under
// the lock first, as VCardReply and PresenceItem do. Because it locks m_mutex itself, it is called
// before the caller takes that lock.
const SampleAccount* SampleOrganisation::account(const std::string& uid) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_accounts.find(uid);
    // An account may also be named by the local part of its address
    // ("alice" for "alice@example.org"); the uid stays the full address.
    if (it == m_accounts.end() && !m_domain.empty() && uid.find('@') == std::string::npos)
        it = m_accounts.find(uid + "@" + m_domain);
    return it == m_accounts.end() ? nullptr : &it->second;
}

// Gives the full address for either form of a name and an empty string for an unknown one.
// Sessions, statuses, rooms and held messages are keyed by the full address, so names taken from a
// stanza go through here before they are compared or looked up.
std::string SampleOrganisation::Canonical(const std::string& name) const
{
    const SampleAccount* a = account(name);
    return a ? a->uid : std::string();
}

std::map<std::string, std::string> SampleOrganisation::signedIn() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::string SampleOrganisation::ConfigReply(const std::string& id) const { return ConfigReplyFor(id, std::string()); }

namespace {

// Every permission the client asks for, with the limit sent when granted
// (sizes in megabytes, as the client reads them; 12 is the largest offline
// file the client accepts).
const std::pair<const char*, const char*> kPermissions[] = {
    {"allow_muc_invite", ""},          {"limit_muc_invite", "50"},
    {"allow_send_offline_file", ""},   {"limit_offline_file", "12"},
    {"limit_send_picture", "2"},    {"allow_file_transfers", ""},
    {"allow_file_transfers_designated_groups", ""}, {"allow_sendfile_ingroup", ""},
    {"limit_file_transfers", "2048"}, {"allow_system_message", ""},
    {"allow_department_message", ""},  {"allow_send_phone_message", ""},
    {"allow_muc_send_file", ""},       {"limit_muc_send_file", "10"},
    {"allow_edit_avatar", ""},         {"allow_edit_nick", ""},
    {"allow_edit_vcard", ""},          {"allow_send_proclaim", ""},
    {"allow_userdepartment_proclaim", ""}, {"allow_alldepartment_vote", ""},
    {"allow_userdepartment_vote", ""},
};

// The configuration reply's panel switches in its order, each with its
// default: the features the sample has no service for start off. The card
// fields the organisation keeps (mail address, office and mobile numbers)
// are all shown: the contact card hides a number whose switch is off.
const std::pair<const char*, bool> kPanelSwitches[] = {
    {"enabled_structure", true},       {"enabled_sendmail", true},   {"enabled_show_mail_addr", true},
    {"enabled_show_tel", true},        {"enabled_sendfile", true},   {"enabled_skinchange", true},
    {"enabled_autologin", true},       {"enabled_sns", false},       {"enabled_mail_sso", false},
    {"enabled_voice_message", false},  {"enabled_webstore_sso", false}, {"enabled_show_weibo", false},
    {"enabled_show_oa", false},        {"enabled_show_pho", true},   {"enabled_video", false},
    {"enabled_sendsms", false},        {"enabled_msn", false},       {"enabled_multivideo", false},
    {"enabled_remote_assist", false},  {"enabled_voice", false},
};

} // namespace

const std::vector<std::string>& SampleOrganisation::Permissions()
{
    // Built once, at the first call, and shared from then on; the language makes that first
    // initialisation safe against several threads. The position of a name in this list is its bit
    // number in SampleAccount::rights, so the list must keep the order of kPermissions.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& [name, limit] : kPermissions)
            out.push_back(name);
        return out;
    }();
    return names;
}

uint32_t SampleOrganisation::RightBit(const std::string& name)
{
    const std::vector<std::string>& names = Permissions();
    const auto it = std::find(names.begin(), names.end(), name);
    // The bit is the position in the permission list: limit_offline_file is the fourth entry,
    // index 3, so its bit is 1 shifted by 3, which is 8. An unknown name gives 0, which HasRight
    // reads as not granted. The result has 32 bits, so the table can hold at most 32 entries; it
    // has 21.
    return it == names.end() ? 0 : 1u << (it - names.begin());
}

bool SampleOrganisation::HasRight(const std::string& uid, const std::string& right) const
{
    const SampleAccount* a = account(uid);
    return a && (a->rights & RightBit(right)) != 0;
}

// Port 0 means there is no relay: ConfigReplyFor then sends both host and port empty, whatever
// host was given here. A change shows only in configuration replies made afterwards, as nothing is
// pushed to clients already signed in.
void SampleOrganisation::SetFileRelay(const std::string& host, uint16_t port)
{
    std::lock_guard lock(m_mutex);
    m_relayHost = host;
    m_relayPort = port;
}

bool SampleOrganisation::SetPanelSwitch(const std::string& name, bool on)
{
    const auto known = std::find_if(std::begin(kPanelSwitches), std::end(kPanelSwitches),
                                    [&](const auto& entry) { return name == entry.first; });
    // Only names in kPanelSwitches are accepted, since ConfigReplyFor walks that table and would
    // never send another one. The table keeps the defaults; m_panel holds just the switches that
    // were set, and an entry there wins over the default.
    if (known == std::end(kPanelSwitches))
        return false;
    std::lock_guard lock(m_mutex);
    m_panel[name] = on;
    return true;
}

std::string SampleOrganisation::ConfigReplyFor(const std::string& id, const std::string& uid) const
{
    pugi::xml_document doc;
    pugi::xml_node iq = doc.append_child("iq");
    iq.append_attribute("type") = "ok";
    iq.append_attribute("id") = id.c_str();
    iq.append_attribute("method") = "imset";
    AddText(iq, "domain", m_domain);
    AddText(iq, "idle_time_for_away_status", "300");
    pugi::xml_node imserver = iq.append_child("imserver");
    AddText(imserver, "wb_server_host", "127.0.0.1");
    AddText(imserver, "wb_server_port", "9100");
    AddText(imserver, "httpd_port", "8000");
    AddText(imserver, "stress_test_count", "4");
    AddText(imserver, "stress_test_period", "60");
    AddText(imserver, "stress_test_strategy", "1");
    pugi::xml_node mail = iq.append_child("mail");
    AddText(mail, "mail_version", "v5");
    AddText(mail, "smtp_host", "127.0.0.1");
    AddText(mail, "smtp_port", "25");
    AddText(mail, "imap_host", "127.0.0.1");
    AddText(mail, "imap_port", "143");
    AddText(mail, "web_mail_host", "127.0.0.1");
    AddText(mail, "web_mail_port", "80");
    pugi::xml_node panel = iq.append_child("panel");
    {
        // The lock covers only the switches and ends with this block, because account() further
        // down takes the same mutex. Holding it over the whole reply would make the thread wait
        // for itself.
        std::lock_guard lock(m_mutex);
        for (const auto& [name, on] : kPanelSwitches) {
            const auto set = m_panel.find(name);
            AddText(panel, name, (set == m_panel.end() ? on : set->second) ? "yes" : "no");
        }
    }
    AddText(iq.append_child("custom"), "domain_logo_name", "示例公司");
    // Rights by name: a "limit_" entry is granted with its number when the
    // account holds it; everything the account lacks goes out as "no".
    const SampleAccount* a = uid.empty() ? nullptr : account(uid);
    pugi::xml_node permission = iq.append_child("permission");
    for (const auto& [name, limit] : kPermissions) {
        // Without an account, as when ConfigReply passes an empty uid, everything is granted.
        // Otherwise the account's bit decides. The limit is written in both cases, so a refused
        // entry still carries its number and it is the enable attribute that tells the client
        // whether the entry applies.
        const bool granted = a ? (a->rights & RightBit(name)) != 0 : true;
        pugi::xml_node item = permission.append_child("item");
        item.append_attribute("enable") = granted ? "yes" : "no";
        AddText(item, "name", name);
        AddText(item, "limit", limit);
    }
    // The site's social-network, microblog and office servers: a server
    // sends these groups whether or not the features are switched on.
    pugi::xml_node sns = iq.append_child("sns");
    AddText(sns, "web_sns_host", "");
    AddText(sns, "web_sns_key", "");
    pugi::xml_node weibo = iq.append_child("weibo");
    AddText(weibo, "web_weibo_host", "");
    AddText(weibo, "web_weibo_key", "");
    pugi::xml_node oa = iq.append_child("oa");
    AddText(oa, "web_oa_host", "");
    AddText(oa, "web_oa_key", "");
    iq.append_child("SSO");
    // The file relay node that offline and relayed transfers meet at.
    pugi::xml_node ftserver = iq.append_child("ftserver");
    {
        std::lock_guard lock(m_mutex);
        AddText(ftserver, "host", m_relayPort ? m_relayHost : std::string());
        AddText(ftserver, "port", m_relayPort ? std::to_string(m_relayPort) : std::string());
    }
    for (const char* group : {"sysmsg", "stun"})
        iq.append_child(group);
    AddText(iq, "AutoLogin", "yes");
    return Serialise(iq);
}

std::string SampleOrganisation::RosterReply(const std::string& uid) const
{
    return "<iq type=\"ok\" id=\"2\" method=\"roster\">" + RosterXml(Canonical(uid)) + "</iq>";
}

// Returns a copy, so RosterXml can walk the groups without holding the lock. A user without a
// roster, or an unknown one, gets an empty list rather than an error. Canonical locks for itself
// and therefore comes before the lock.
std::vector<RosterGroup> SampleOrganisation::roster(const std::string& uid) const
{
    const std::string canonical = Canonical(uid);
    std::lock_guard lock(m_mutex);
    auto it = m_rosters.find(canonical);
    return it == m_rosters.end() ? std::vector<RosterGroup>() : it->second;
}

std::string SampleOrganisation::RosterXml(const std::string& uid) const
{
    pugi::xml_document doc;
    for (const RosterGroup& group : roster(uid)) {
        pugi::xml_node g = doc.append_child("group");
        g.append_attribute("name") = group.name.c_str();
        if (!group.type.empty())
            g.append_attribute("type") = group.type.c_str();
        g.append_attribute("pos") = group.pos.c_str();
        for (const RosterGroup::Item& item : group.items) {
            pugi::xml_node i = g.append_child("item");
            i.append_attribute("uid") = item.uid.c_str();
            i.append_attribute("name") = item.name.c_str();
            i.append_attribute("realname") = item.realname.c_str();
        }
    }
    // The groups are separate top-level nodes of the document, with no element around them. They
    // are printed one after another, and the caller supplies the enclosing element, as RosterReply
    // does. An empty roster gives an empty string.
    std::string out;
    for (pugi::xml_node g : doc.children())
        out += Serialise(g);
    return out;
}

std::string SampleOrganisation::VCardReply(const std::string& id, const std::string& uid) const
{
    const SampleAccount* a = account(uid);
    pugi::xml_document doc;
    pugi::xml_node iq = doc.append_child("iq");
    iq.append_attribute("type") = a ? "ok" : "error";
    iq.append_attribute("id") = id.c_str();
    iq.append_attribute("method") = "vcard";
    // An unknown uid gets an error reply with the same id and method, so the client can match it
    // to its request. From here on `a` is not null.
    if (!a) {
        AddText(iq, "error", std::to_string(kUnknownAccount));
        return Serialise(iq);
    }
    std::string md5;
    // The account is copied under the lock because other connections may change its fields while
    // this reply is built. The pointer is then turned to the copy, so the lines below read the
    // snapshot and not the shared account.
    SampleAccount card;
    {
        std::lock_guard lock(m_mutex);
        card = *a;
        if (auto it = m_avatarOf.find(a->uid); it != m_avatarOf.end())
            md5 = it->second;
    }
    a = &card;
    pugi::xml_node vcard = iq.append_child("vcard");
    AddText(vcard, "uid", a->uid);
    AddText(vcard, "name", a->name);
    AddText(vcard, "gender", a->gender);
    // The picture the user set last (by an avatar set or a presence), so a
    // client that signs in again keeps it.
    AddText(vcard.append_child("avatar"), "md5", md5);
    AddText(vcard, "department", a->department);
    AddText(vcard, "realname", a->realname);
    AddText(vcard, "duty", a->duty);
    AddText(vcard, "email", a->email);
    AddText(vcard, "telephone", a->telephone);
    AddText(vcard, "extension", a->extension);
    AddText(vcard, "mobilephone", a->mobilephone);
    AddText(vcard, "birthday", a->birthday);
    return Serialise(iq);
}

std::string SampleOrganisation::StructureReply(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    // m_structure is already serialised and goes in as it stands, which spares printing the whole
    // tree for each request. The lock is held until the text is joined, since the member may be
    // replaced meanwhile.
    return "<iq type=\"ok\" id=\"" + id + "\" method=\"structure\">" + m_structure + "</iq>";
}

namespace {

// Every department of the organisation, breadth first (an explicit queue, so
// a deep fixture cannot exhaust the stack).
std::vector<pugi::xml_node> Departments(const pugi::xml_node& structure)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node group : structure.children("group"))
        out.push_back(group);
    // `out` is both the result and the queue: the loop reads entry i while adding its children at
    // the end, and stops once no entry is left unread. With departments A and B at the top and C
    // inside A, the list grows from A, B to A, B, C. It goes by index because push_back may move
    // the vector's storage, which would invalidate iterators.
    for (size_t i = 0; i < out.size(); ++i)
        for (pugi::xml_node child : out[i].children("group"))
            out.push_back(child);
    return out;
}

// The attributes are added as type, id, method. DepartmentStatusReply writes the same root by hand
// for its text reply, so a change here has to be made there too.
pugi::xml_node ReplyRoot(pugi::xml_document& doc, const std::string& id, const char* type)
{
    pugi::xml_node iq = doc.append_child("iq");
    iq.append_attribute("type") = type;
    iq.append_attribute("id") = id.c_str();
    iq.append_attribute("method") = "structure";
    return iq;
}

} // namespace

std::string SampleOrganisation::OnlineMembersReply(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    pugi::xml_document doc;
    pugi::xml_node iq = ReplyRoot(doc, id, "ok");
    for (pugi::xml_node group : Departments(m_structureDoc.document_element()))
        for (pugi::xml_node user : group.children("user")) {
            // Members without an entry in m_status are offline and left out; the reply has no
            // "unavailable" lines. A member listed in two departments appears twice, each time
            // with that department's id.
            auto it = m_status.find(user.attribute("uid").value());
            if (it == m_status.end())
                continue;
            pugi::xml_node item = iq.append_child("user");
            item.append_attribute("uid") = it->first.c_str();
            item.append_attribute("status") = it->second.c_str();
            item.append_attribute("groupid") = group.attribute("id").value();
        }
    return Serialise(iq);
}

std::string SampleOrganisation::OnlineCountReply(const std::string& id, const std::vector<std::string>& path) const
{
    std::lock_guard lock(m_mutex);
    pugi::xml_document doc;
    pugi::xml_node iq = ReplyRoot(doc, id, "ok");
    const std::vector<pugi::xml_node> all = Departments(m_structureDoc.document_element());
    pugi::xml_node parent = iq;
    // The path runs from the outside in, and each id becomes a child of the one before, so the
    // reply mirrors the nesting of the request. Each level is counted on its own: with two members
    // online directly in a department and one in a team below it, the department shows 3 and the
    // team 1. An id that isn't in the structure still gets its element, with 0.
    for (const std::string& groupId : path) {
        int online = 0;
        for (pugi::xml_node group : all) {
            if (groupId != group.attribute("id").value())
                continue;
            // Members signed in anywhere below the department.
            std::vector<pugi::xml_node> below{group};
            for (size_t i = 0; i < below.size(); ++i) {
                for (pugi::xml_node child : below[i].children("group"))
                    below.push_back(child);
                for (pugi::xml_node user : below[i].children("user"))
                    online += m_status.count(user.attribute("uid").value()) ? 1 : 0;
            }
            break;
        }
        pugi::xml_node node = parent.append_child("group");
        node.append_attribute("id") = groupId.c_str();
        node.append_attribute("online") = online;
        parent = node;
    }
    return Serialise(iq);
}

void SampleOrganisation::StructureChanged()
{
    // Rebuilds the text DepartmentStatusReply pastes together, so it must run after each change of
    // m_structureDoc. It takes no lock: Load and Generate call it while holding m_mutex. Clearing
    // first matters, as try_emplace below would otherwise keep the entries of the old structure.
    m_memberText.clear();
    // The first department of each id, breadth first, keeps the id.
    for (pugi::xml_node group : Departments(m_structureDoc.document_element())) {
        const auto [place, added] = m_memberText.try_emplace(group.attribute("id").value());
        if (!added)
            continue;
        for (pugi::xml_node user : group.children("user")) {
            MemberText member;
            member.uid = user.attribute("uid").value();
            // The head is everything of the member's element up to the opening quote of the status
            // value, with uid and name escaped once here. Only the status and the closing
            // characters remain to be added for each reply. The realname sent comes from the name
            // attribute of the structure.
            member.head = "<user uid=\"";
            AppendEscaped(member.head, member.uid);
            member.head += "\" realname=\"";
            AppendEscaped(member.head, user.attribute("name").value());
            member.head += "\" status=\"";
            place->second.push_back(std::move(member));
        }
    }
}

std::string SampleOrganisation::DepartmentStatusReply(const std::string& id,
                                                      const std::vector<std::string>& departments) const
{
    std::lock_guard lock(m_mutex);
    // Asked for every department of a large organisation, the reply lists
    // every member: it is written as text in one pass into room taken once,
    // with the root and attributes in the order a printed document has.
    std::vector<const std::vector<MemberText>*> asked;
    asked.reserve(departments.size());
    // An estimate for reserve only; a longer text would still come out right, just with another
    // allocation. The fixed parts of the root take 44 characters of the 64. The id gets six times
    // its length, as the XML entity for a double quote is six characters long. The 16 per member
    // below covers "unavailable" and the three closing characters, 14 in all.
    size_t size = 64 + id.size() * 6;
    for (const std::string& groupId : departments)
        if (const auto found = m_memberText.find(groupId); found != m_memberText.end()) {
            asked.push_back(&found->second);
            for (const MemberText& member : found->second)
                size += member.head.size() + 16;   // the status and the element's end
        }
    // The signed-in members looked up by hash: a reply for everyone asks
    // after each member, and the ordered map would compare a score of uids
    // each time.
    // Each status word is escaped once: thousands of signed-in members
    // share a handful of words.
    std::map<std::string_view, std::string> escaped;
    // Both sides are views, not copies: the uid points into m_status and the status into
    // `escaped`. They hold because the lock is kept to the end of the method and because a
    // std::map doesn't move its entries when others are added. Replacing `escaped` with a
    // container that moves its strings would leave these views dangling.
    std::unordered_map<std::string_view, std::string_view> statusOf;
    statusOf.reserve(m_status.size());
    for (const auto& [uid, status] : m_status) {
        const auto [word, added] = escaped.try_emplace(status);
        if (added)
            AppendEscaped(word->second, status);
        statusOf.emplace(uid, word->second);
    }
    std::string out;
    out.reserve(size);
    out += "<iq type=\"ok\" id=\"";
    AppendEscaped(out, id);
    out += "\" method=\"structure\"";
    const size_t emptyRoot = out.size();
    out += '>';
    for (const std::vector<MemberText>* members : asked)
        for (const MemberText& member : *members) {
            out += member.head;
            const auto it = statusOf.find(member.uid);
            out += it == statusOf.end() ? std::string_view("unavailable") : it->second;
            out += "\"/>";
        }
    // Nothing was added after the closing bracket of the root, because no department was known or
    // none has members. The bracket is cut off again and the element closed in its short form,
    // which is how a printed document shows an element without children.
    if (out.size() == emptyRoot + 1) {
        out.resize(emptyRoot);
        out += "/>";
    } else {
        out += "</iq>";
    }
    return out;
}

// Four requests share this method name. An online_count carries its departments nested, so the
// loop goes down one group at a time and gathers the path for OnlineCountReply. A status request
// with a status child asks for everyone online; without it, the items of its group name the
// departments wanted. Any other type gets the whole structure. The answer goes only to the
// connection that asked.
void SampleOrganisation::OnStructure(ScriptedServer& server, const Stanza& stanza)
{
    const std::string type = stanza.attr("type");
    pugi::xml_document doc;
    doc.load_buffer(stanza.xml.data(), stanza.xml.size());
    const pugi::xml_node iq = doc.document_element();
    if (type == "online_count") {
        std::vector<std::string> path;
        for (pugi::xml_node group = iq.child("group"); group; group = group.child("group"))
            path.push_back(group.attribute("id").value());
        server.send(OnlineCountReply(stanza.id(), path), stanza.connection);
    } else if (type == "status" && iq.child("status")) {
        server.send(OnlineMembersReply(stanza.id()), stanza.connection);
    } else if (type == "status") {
        std::vector<std::string> departments;
        for (pugi::xml_node item : iq.child("group").children("item"))
            departments.push_back(item.text().get());
        server.send(DepartmentStatusReply(stanza.id(), departments), stanza.connection);
    } else {
        server.send(StructureReply(stanza.id()), stanza.connection);
    }
}

std::string SampleOrganisation::PresenceItem(const std::string& uid, const std::string& status,
                                             const char* element) const
{
    // Looked up before the lock below, which account() takes itself. A uid without an account
    // isn't an error: the item is still built, with the uid standing in for the name and the other
    // account fields empty.
    const SampleAccount* known = account(uid);
    // A copy taken under the lock: presence and vCard changes write these
    // fields on other connections' threads.
    SampleAccount a;
    std::string avatar;
    {
        std::lock_guard lock(m_mutex);
        if (known)
            a = *known;
        else
            a.name = uid;
        if (auto it = m_avatarOf.find(uid); it != m_avatarOf.end())
            avatar = it->second;
    }
    // The element name is the caller's choice: a change is pushed as a presence of its own, while
    // OnPresence leaves the default name for the entries it joins into a list.
    pugi::xml_document doc;
    pugi::xml_node user = doc.append_child(element);
    user.append_attribute("from") = uid.c_str();
    user.append_attribute("awaytime") = "0";
    AddText(user, "status", status);
    AddText(user, "mood", a.mood);
    AddText(user, "avatar", avatar);
    pugi::xml_node vcard = user.append_child("vcard");
    AddText(vcard, "name", a.name);
    AddText(vcard, "gender", a.gender);
    return Serialise(user);
}

void SampleOrganisation::RefuseMessage(ScriptedServer& server, const Stanza& stanza, int code) const
{
    // A message that is not passed on (too large for a frame once the
    // sender's id is added, or more than the receiver's held messages may
    // take): the sender is told (its id, when it gave one, and the receiver
    // it named) rather than the message vanishing.
    pugi::xml_document doc;
    // The reply is a new document under the stanza's own root name, so the refused body is not
    // sent back with it. The id and the receiver are copied only when the stanza had them.
    pugi::xml_node root = doc.append_child(stanza.root.c_str());
    root.append_attribute("type") = "error";
    if (stanza.hasAttr("id"))
        root.append_attribute("id") = stanza.id().c_str();
    if (stanza.hasAttr("to"))
        root.append_attribute("to") = stanza.attr("to").c_str();
    AddText(root, "error", std::to_string(code));
    server.send(Serialise(root), stanza.connection);
}

bool SampleOrganisation::HasDepartment(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    for (pugi::xml_node group : Departments(m_structureDoc.document_element()))
        if (id == group.attribute("id").value())
            return true;
    return false;
}

// The clock set here replaces the system time in NowSeconds, which stamps the room messages, so a
// caller can make those times predictable. Setting an empty function goes back to the system time.
void SampleOrganisation::SetClock(std::function<std::time_t()> now) { m_now = std::move(now); }

std::time_t SampleOrganisation::NowSeconds() const { return m_now ? m_now() : std::time(nullptr); }

// An empty result means that nobody has signed in on this connection, and OnStanza refuses
// requests on that ground. The entry is made by OnAuth, so a connection counts as signed in before
// it has told any presence.
std::string SampleOrganisation::UserOf(int connection) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(connection);
    return it == m_sessions.end() ? std::string() : it->second;
}

std::vector<int> SampleOrganisation::ConnectionsOf(const std::string& uid) const
{
    std::lock_guard lock(m_mutex);
    return ConnectionsOfLocked(uid);
}

// The caller holds m_mutex. This form exists for callers that must read the connections and change
// other state in one step, as OnMessage and OnDisconnect do; the others use ConnectionsOf. One
// account may have several connections, so all sessions are looked through.
std::vector<int> SampleOrganisation::ConnectionsOfLocked(const std::string& uid) const
{
    std::vector<int> out;
    for (const auto& [c, u] : m_sessions)
        if (u == uid)
            out.push_back(c);
    return out;
}

std::string SampleOrganisation::AccountStatusLocked(const std::string& uid) const
{
    // m_sessionOrder has the session that told its status last at the end, and the walk goes
    // backwards, so the newest status speaks for the account. If connection 4 says available and
    // then 7 says away, the account is away; when 7 leaves, it is available again. An empty result
    // means no session of the account has a status. The caller holds the lock.
    for (auto c = m_sessionOrder.rbegin(); c != m_sessionOrder.rend(); ++c) {
        auto session = m_sessions.find(*c);
        auto status = m_sessionStatus.find(*c);
        if (session != m_sessions.end() && session->second == uid && status != m_sessionStatus.end())
            return status->second;
    }
    return {};
}

void SampleOrganisation::ForgetSessionStatusLocked(int connection)
{
    m_sessionStatus.erase(connection);
    // The map and the order list must lose the connection together. OnPresence calls this before
    // it adds the connection again, which keeps each connection in the list at most once and moves
    // it to the end.
    m_sessionOrder.erase(std::remove(m_sessionOrder.begin(), m_sessionOrder.end(), connection), m_sessionOrder.end());
}

// One handler takes every stanza and OnStanza sorts them out. The handlers keep this object and
// the server by address, so both must stay alive as long as the server may call them. The address
// in m_server is what Push sends through.
void SampleOrganisation::Install(ScriptedServer& server)
{
    {
        std::lock_guard lock(m_mutex);
        m_server = &server;
    }
    server.on(Expect::Any(), [this](ScriptedServer& s, const Stanza& stanza) { OnStanza(s, stanza); });
    server.onDisconnect([this, &server](int connection) { OnDisconnect(server, connection); });
}

bool SampleOrganisation::Push(const std::string& uid, const std::string& xml, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    // The text is parsed only to reject what isn't XML; the caller's original text is what gets
    // sent. This comes before the look at the connections, so bad XML is reported as such even for
    // a user who isn't signed in.
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8) || !doc.document_element())
        return fail("not one XML element");
    ScriptedServer* server = nullptr;
    {
        std::lock_guard lock(m_mutex);
        server = m_server;
    }
    const std::vector<int> connections = ConnectionsOf(Canonical(uid));
    if (!server || connections.empty())
        return fail("not signed in");
    bool sent = false;
    // The send stands on the left of the || so that it runs for each connection. The other way
    // round, the first success would skip the remaining sessions. One connection that took the
    // text is enough for success.
    for (int c : connections)
        sent = server->send(xml, c) || sent;
    return sent ? true : fail("connection closed");
}

namespace {

std::string ErrorReply(const char* root, const std::string& id, const std::string& method, int code)
{
    // The root name is the request's own, so the error comes back as the kind of stanza that was
    // sent. The method is left out when it is empty, as for stanzas that carry none.
    std::string out = std::string("<") + root + " type=\"error\" id=\"" + id + "\"";
    if (!method.empty())
        out += " method=\"" + method + "\"";
    return out + "><error>" + std::to_string(code) + "</error></" + root + ">";
}

} // namespace

void SampleOrganisation::OnStanza(ScriptedServer& server, const Stanza& stanza)
{
    // Sign-in and keepalive come before the session check because they are valid on a connection
    // nobody has signed in on. Everything after it works with the uid recorded for the connection,
    // not with a sender the stanza claims.
    const std::string method = stanza.attr("method");
    if (stanza.root == "iq" && method == "auth")
        return OnAuth(server, stanza);
    if (stanza.root == "iq" && method == "keepalive")
        return; // no reply expected
    const std::string uid = UserOf(stanza.connection);
    if (uid.empty()) {
        // Only a request with an id gets the error, as the client could not match a reply without
        // one. Others are dropped silently, and the connection stays open.
        if (stanza.hasAttr("id"))
            server.send(ErrorReply(stanza.root.c_str(), stanza.id(), method, kNotSignedIn), stanza.connection);
        return;
    }
    const std::string type = stanza.attr("type");
    if (stanza.root == "presence") {
        if (type == "subscribe" || type == "both" || type == "cancel")
            return OnContactRequest(server, stanza, uid);
        return OnPresence(server, stanza, uid);
    }
    if (stanza.root == "message") {
        if (type == "sys")
            return OnSystemMessage(server, stanza, uid);
        if (type == "sms")
            return OnSms(server, stanza, uid);
        return OnMessage(server, stanza, uid);
    }
    if (stanza.root == "ciq")
        return OnRoomRequest(server, stanza, uid);
    if (stanza.root == "cpresence")
        return OnRoomPresence(server, stanza, uid);
    if (stanza.root == "cmessage")
        return OnRoomMessage(server, stanza, uid);
    if (stanza.root != "iq")
        return;
    // The order of the tests matters: a vcard request of type set must be caught before the plain
    // vcard one, or a change would be answered as a read. A vcard request without a receiver asks
    // for the user's own card. A method nobody handles gets an error only if it has an id.
    if (method == "imset")
        server.send(ConfigReplyFor(stanza.id(), uid), stanza.connection);
    else if (method == "roster")
        server.send(RosterReply(uid), stanza.connection);
    else if (method == "vcard" && type == "set")
        OnVCardSet(server, stanza, uid);
    else if (method == "vcard")
        server.send(VCardReply(stanza.id(), stanza.hasAttr("to") ? stanza.attr("to") : uid), stanza.connection);
    else if (method == "avatar")
        OnAvatar(server, stanza, uid);
    else if (method == "structure")
        OnStructure(server, stanza);
    else if (method == "user" && type == "find")
        OnSearch(server, stanza, uid);
    else if (method == "group")
        OnGroupChange(server, stanza, uid);
    else if (method == "proclamation")
        OnProclamation(server, stanza, uid);
    else if (method == "vote")
        OnVote(server, stanza, uid);
    else if (stanza.hasAttr("id"))
        server.send(ErrorReply("iq", stanza.id(), method, kUnknownRequest), stanza.connection);
}

// Checks the account first and the password second, so the client can tell an unknown name from a
// wrong password by the code. Success only ties the connection to the account: it isn't online for
// others until its first presence reaches OnPresence.
void SampleOrganisation::OnAuth(ScriptedServer& server, const Stanza& stanza)
{
    const std::string uid = stanza.text("username");
    const SampleAccount* a = account(uid);
    int code = 0;
    if (!a)
        code = kUnknownAccount;
    else if (stanza.text("password") != EncodePassword(a->password))
        code = kBadPassword;
    if (code != 0) {
        server.send("<iq method=\"auth\" type=\"error\" id=\"" + stanza.id() + "\" from=\"\"><error>" +
                        std::to_string(code) + "</error></iq>",
                    stanza.connection);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The full address is stored even if the user signed in with the short name, as the other
        // handlers compare sessions by it. The entry is made before the ok goes out, so a client
        // that answers at once is already known.
        m_sessions[stanza.connection] = a->uid;
    }
    server.send("<iq method=\"auth\" type=\"ok\" id=\"" + stanza.id() + "\" from=\"\"></iq>", stanza.connection);
}

// Records one session's status, works out the account's from all its sessions, and tells the
// others if needed. The state changes in one locked step, which also copies what the sending
// needs; PresenceItem and ConnectionsOf lock for themselves, so the sending comes after it. The
// session that brings the account online also gets the mail count, the held messages and the
// broadcasts it missed.
void SampleOrganisation::OnPresence(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    // A presence without a status (the own avatar's presence) keeps the
    // status the user has; one without a mood keeps the mood.
    std::string status = stanza.text("status");
    pugi::xml_document doc;
    doc.load_buffer(stanza.xml.data(), stanza.xml.size(), pugi::parse_default, pugi::encoding_utf8);
    const pugi::xml_node moodNode = doc.document_element().child("mood");
    // Whether the element is there is kept apart from its text, because an empty mood clears the
    // old one while a missing element leaves it alone. The text alone could not tell the two
    // apart.
    const bool hasMood = static_cast<bool>(moodNode);
    const std::string mood = moodNode.child_value();
    std::map<std::string, std::string> others;
    // Filled only when the account comes online. The insert into `reached` succeeds the first time
    // for a uid, so a later sign-in doesn't collect the same broadcast again. The copies leave
    // their own `reached` empty, as only the department and the text are used below.
    std::vector<Broadcast> broadcasts;
    bool signingIn = false;
    // What the others are told: the account's status, which is this
    // session's unless the session leaves while another stays online.
    std::string accountStatus;
    // Suppose connection 4 is available and 7 then said away, so the account is away. If 4 goes
    // unavailable, the account is still away and nobody is told. If 7 goes instead, the account
    // changes from away to available, and the others hear that.
    bool told = true;
    {
        std::lock_guard lock(m_mutex);
        signingIn = m_status.count(uid) == 0;
        const std::string before = signingIn ? std::string("unavailable") : m_status[uid];
        if (status.empty()) {
            auto own = m_sessionStatus.find(stanza.connection);
            // The fallback goes from near to far: the status this session told before, then
            // "available" if the account was offline, else the account's present status. A second
            // session that first sends just its picture so takes over "away" when the account is
            // away.
            status = own != m_sessionStatus.end() ? own->second : signingIn ? std::string("available") : before;
        }
        if (const std::string md5 = stanza.text("avatar"); !md5.empty())
            m_avatarOf[uid] = md5;
        if (hasMood)
            if (auto it = m_accounts.find(uid); it != m_accounts.end())
                it->second.mood = mood;
        ForgetSessionStatusLocked(stanza.connection);
        if (status != "unavailable") {
            m_sessionStatus[stanza.connection] = status;
            m_sessionOrder.push_back(stanza.connection);
        }
        accountStatus = AccountStatusLocked(uid);
        if (accountStatus.empty()) {
            accountStatus = "unavailable";
            m_status.erase(uid);
            // m_away marks an account that may still be connected but has gone offline. OnMessage
            // holds chat messages for it instead of sending them to the open connections, until a
            // presence brings it back.
            m_away.insert(uid);
        } else {
            m_status[uid] = accountStatus;
            m_away.erase(uid);
            // Broadcasts to all users sent while this user was not online
            // (see OnSystemMessage): taken in the same step as the user
            // becomes online, so none is missed or given twice.
            if (signingIn)
                for (Broadcast& b : m_broadcasts)
                    if (b.reached.insert(uid).second)
                        broadcasts.push_back(Broadcast{b.department, b.xml, {}});
        }
        // A session that leaves while another stays changes nothing the
        // others see, unless the account's status changes with it.
        told = status != "unavailable" || accountStatus != before;
        others = m_status;
    }
    if (stanza.hasAttr("id"))
        server.send("<presence type=\"ok\" id=\"" + stanza.id() + "\"/>", stanza.connection);
    // Tell everyone else, and tell the newcomer who is there already.
    // A change is pushed as one presence; the newcomer gets a list.
    const std::string change = PresenceItem(uid, accountStatus, "presence");
    // The list is gathered even when the others aren't told, as it is meant for this session. The
    // user's own uid is skipped, so other sessions of the same account get neither the change nor
    // an entry for themselves.
    std::string list;
    for (const auto& [other, otherStatus] : others) {
        if (other == uid)
            continue;
        if (told)
            for (int c : ConnectionsOf(other))
                server.send(change, c);
        list += PresenceItem(other, otherStatus);
    }
    // The test is this session's status and not signingIn, so a second session of an account
    // already online also learns who is there. A session that leaves gets no list.
    if (!list.empty() && status != "unavailable")
        server.send("<presence type=\"list\">" + list + "</presence>", stanza.connection);
    if (signingIn && status != "unavailable") {
        SendMailCount(server, uid, stanza.connection);
        HeldMessages held;
        {
            // The messages are moved out and their entry erased under one lock, so no other
            // session can take them a second time. They are sent after the lock is released, in
            // the order they were held, and only to the connection that brought the account
            // online.
            std::lock_guard lock(m_mutex);
            if (auto it = m_held.find(uid); it != m_held.end()) {
                held = std::move(it->second);
                m_held.erase(it);
            }
        }
        for (const std::string& message : held.stanzas)
            server.send(message, stanza.connection);
        std::set<std::string> departments;
        bool departmentsRead = false;
        for (const Broadcast& b : broadcasts) {
            // The departments are looked up at most once, and only if a missed broadcast names
            // one. A broadcast without a department goes to everybody; the others only to users
            // who belong to the one named.
            if (!b.department.empty() && !departmentsRead) {
                departments = DepartmentsOf(uid);
                departmentsRead = true;
            }
            if (b.department.empty() || departments.count(b.department))
                server.send(b.xml, stanza.connection);
        }
    }
}

void SampleOrganisation::SetPresence(ScriptedServer& server, const std::string& name, const std::string& status)
{
    const std::string canonical = Canonical(name);
    // A name without an account is used as it stands, so a presence can be shown for a uid the
    // organisation doesn't know. The status goes straight into m_status without a session behind
    // it, and a later presence from a real session of that account replaces it.
    const std::string& uid = canonical.empty() ? name : canonical;
    // The connections of everyone else signed in with a presence; members
    // signed in elsewhere have none, so many of them cost no more than one.
    std::vector<int> others;
    {
        std::lock_guard lock(m_mutex);
        if (status == "unavailable")
            m_status.erase(uid);
        else
            m_status[uid] = status;
        for (const auto& [connection, user] : m_sessions)
            if (user != uid && m_status.count(user))
                others.push_back(connection);
    }
    // Without a listener the presence text isn't built at all, while the new status is already
    // stored and will show in later lists and counts. PresenceItem takes the lock itself, which is
    // why it runs after the block above.
    if (others.empty())
        return;
    const std::string change = PresenceItem(uid, status, "presence");
    for (int c : others)
        server.send(change, c);
}

// Passes a one-to-one message on under the sender's true uid. A receiver who is online gets it on
// each connection, a chat message to one who isn't is held, and anything else for somebody without
// a connection is dropped without a reply.
void SampleOrganisation::OnMessage(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    // An error message is the server's word alone: one a client sends is
    // passed to nobody.
    if (stanza.attr("type") == "error")
        return;
    const std::string to = stanza.attr("to");
    pugi::xml_document doc;
    if (!doc.load_buffer(stanza.xml.data(), stanza.xml.size()))
        return;
    pugi::xml_node root = doc.document_element();
    // The sender is who signed in on this connection, whatever the stanza says.
    if (pugi::xml_attribute from = root.attribute("from"))
        from.set_value(uid.c_str());
    else
        root.prepend_attribute("from") = uid.c_str();
    // Printed after the sender was set, because that may lengthen the stanza: the size that counts
    // for the frame limit and for the store is that of the text really sent, not of the one
    // received.
    const std::string relayed = Serialise(root);
    if (relayed.size() > kMaxFrameBodyLength)
        return RefuseTooLarge(server, stanza);
    const std::string receiver = Canonical(to);
    std::vector<int> connections;
    bool refused = false;
    {
        // A receiver who is not online (not connected, or gone offline while
        // connected) gets a chat message (an offline file travels in one)
        // when next online, as a server's offline store gives it; notices
        // such as typing are for the moment only. The receiver's connections
        // are read under the same lock as the message is held, so a sign-in
        // on another connection either comes first (and the message goes to
        // it) or finds the message held when its presence arrives.
        std::lock_guard lock(m_mutex);
        connections = ConnectionsOfLocked(receiver);
        if (stanza.attr("type") == "chat" && !receiver.empty() && m_accounts.count(receiver) &&
            (connections.empty() || m_away.count(receiver))) {
            // An entry in m_held appears with the first message and goes when OnPresence delivers
            // them. The byte test compares with the room left: with 100 bytes free, a message of
            // 100 is kept and one of 101 refused. The held total so never passes the limit, and
            // the subtraction can't go below zero.
            HeldMessages& held = m_held[receiver];
            // What the store cannot take is refused, never made room for by
            // dropping a message held already.
            if (held.stanzas.size() >= kMaxHeldMessages || relayed.size() > kMaxHeldBytes - held.bytes) {
                // Only noted here; the refusal is sent once the lock is released, like the other
                // replies.
                refused = true;
            } else {
                held.stanzas.push_back(relayed);
                held.bytes += relayed.size();
                return;
            }
        }
    }
    if (refused)
        return RefuseMessage(server, stanza, kOfflineStoreFull);
    for (int c : connections)
        server.send(relayed, c);
}

namespace {
// Declared ahead because OnDisconnect needs it before its definition further down. Both stand in
// the unnamed namespace of the same source, so they are the same function; the signatures must
// stay alike.
std::string RoomEvent(const std::vector<std::pair<const char*, std::string>>& attributes);
} // namespace

void SampleOrganisation::OnDisconnect(ScriptedServer& server, int connection)
{
    // The account stays online while another of its sessions is, with the
    // status that session told; the others hear only of a change.
    std::string uid;
    std::string accountStatus;
    std::map<std::string, std::string> others;
    // The rooms the account leaves with its last session, each with the
    // members who stay and are told.
    std::vector<std::pair<std::string, std::vector<std::string>>> leftRooms;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(connection);
        if (it == m_sessions.end())
            return;
        uid = it->second;
        // The session and its status go first, so that the questions below about the account's
        // connections and status see only what remains. A connection that never signed in has left
        // already, as there is nothing to undo for it.
        m_sessions.erase(it);
        ForgetSessionStatusLocked(connection);
        if (ConnectionsOfLocked(uid).empty())
            for (auto& [number, room] : m_rooms)
                if (auto member = std::find(room.members.begin(), room.members.end(), uid);
                    member != room.members.end()) {
                    room.members.erase(member);
                    // The members are copied after the user was taken out, so only those who stay
                    // are told. The user leaves the rooms with the last connection; while another
                    // session is open, membership is untouched.
                    leftRooms.emplace_back(number, room.members);
                }
        auto was = m_status.find(uid);
        // The old status is copied as text because the entry it comes from may be erased or
        // overwritten a few lines below, and the comparison at the end still needs it.
        const std::string before = was == m_status.end() ? std::string("unavailable") : was->second;
        accountStatus = AccountStatusLocked(uid);
        if (accountStatus.empty()) {
            accountStatus = "unavailable";
            m_status.erase(uid);
            // Sessions still connected without a presence hold the
            // account's chat messages until one tells its status.
            if (ConnectionsOfLocked(uid).empty())
                m_away.erase(uid);
            else
                m_away.insert(uid);
        } else {
            m_status[uid] = accountStatus;
        }
        if (accountStatus != before)
            others = m_status;
    }
    // Sent after the block because SendToUsers takes the lock for each uid. Room members are told
    // whether or not the account's status changed, since an account can be in a room without
    // having told a presence.
    for (const auto& [number, members] : leftRooms)
        SendToUsers(server, members, RoomEvent({{"from", uid}, {"type", "leave"}, {"muc", number}}));
    if (others.empty())
        return;
    const std::string change = PresenceItem(uid, accountStatus, "presence");
    for (const auto& [other, status] : others)
        if (other != uid)
            for (int c : ConnectionsOf(other))
                server.send(change, c);
}

// ---- Rooms ----

namespace {

// A room event: <cpresence> with the attributes given, in order.
std::string RoomEvent(const std::vector<std::pair<const char*, std::string>>& attributes)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("cpresence");
    for (const auto& [name, value] : attributes)
        root.append_attribute(name) = value.c_str();
    return Serialise(root);
}

std::vector<std::string> SplitMembers(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Cuts the list at semicolons and drops empty parts: "alice;;bob;" gives alice and bob. At the
    // second semicolon start and end are both 6, so nothing is added. Without a further semicolon
    // the rest of the text is the last name, and start then passes the end and stops the loop.
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// Asks for the connections of one uid at a time, each time under the lock, so the caller must have
// released it. A uid without a connection is passed over, and nothing is kept for it, unlike a
// chat message in OnMessage.
void SampleOrganisation::SendToUsers(ScriptedServer& server, const std::vector<std::string>& uids,
                                     const std::string& xml) const
{
    for (const std::string& uid : uids)
        for (int c : ConnectionsOf(uid))
            server.send(xml, c);
}

void SampleOrganisation::OnRoomRequest(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    if (stanza.attr("method") == "muc" && stanza.attr("type") == "set") {
        // A new room: the creator is its moderator and first member.
        std::string number, subject = stanza.attr("subject");
        {
            std::lock_guard lock(m_mutex);
            // Counting up and storing the room under one lock gives two users who create rooms at
            // the same moment different numbers. The client gets the number first in the reply to
            // its request and then in the event that makes it moderator.
            number = std::to_string(++m_lastRoom);
            m_rooms[number] = Room{subject, uid, {uid}};
        }
        server.send("<ciq type=\"ok\" id=\"" + stanza.id() + "\" muc=\"" + number + "\"/>", stanza.connection);
        server.send(RoomEvent({{"from", uid}, {"role", "moderator"}, {"muc", number}, {"subject", subject}}),
                    stanza.connection);
        return;
    }
    if (stanza.attr("type") != "invite")
        return;
    // Invitations: every invited user signed in and not yet in the room
    // joins; the newcomer first learns who is there.
    const std::string number = stanza.attr("muc");
    for (const std::string& named : SplitMembers(stanza.attr("to"))) {
        const std::string invited = Canonical(named);
        // Invited names are handled one by one, and one that can't join is skipped without
        // stopping the rest or telling the inviter. That covers unknown names and users who aren't
        // signed in, and below also an inviter who isn't in the room.
        if (invited.empty() || ConnectionsOf(invited).empty())
            continue;
        Room room;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_rooms.find(number);
            if (it == m_rooms.end() || !Contains(it->second.members, uid) || Contains(it->second.members, invited))
                continue;
            // Joining and copying happen under the same lock as the membership test, so a name
            // that stands twice in the list joins once: the second time it is already a member.
            // The copy includes the newcomer and is what the events below are made from.
            it->second.members.push_back(invited);
            room = it->second;
        }
        // With alice as moderator and bob in the room, an invited carol first gets one event from
        // alice, with the role, and one from bob. Then all three, carol included, get the event
        // that carol has joined.
        for (const std::string& member : room.members) {
            if (member == invited)
                continue;
            std::vector<std::pair<const char*, std::string>> join{{"from", member}};
            if (member == room.moderator)
                join.emplace_back("role", "moderator");
            join.emplace_back("muc", number);
            join.emplace_back("subject", room.subject);
            SendToUsers(server, {invited}, RoomEvent(join));
        }
        SendToUsers(server, room.members, RoomEvent({{"from", invited}, {"muc", number}, {"subject", room.subject}}));
    }
}

void SampleOrganisation::OnRoomPresence(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    const std::string number = stanza.attr("muc");
    const std::string removed = Canonical(stanza.attr("to"));
    const std::string type = stanza.attr("type");
    std::vector<std::string> told;
    std::string event;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_rooms.find(number);
        // An unknown room and a user who isn't a member are both ignored without a reply, so each
        // change below can count on the sender being in the room.
        if (it == m_rooms.end() || !Contains(it->second.members, uid))
            return;
        Room& room = it->second;
        if (type == "modify") {
            room.subject = stanza.attr("subject");
            event = RoomEvent({{"from", uid}, {"type", "modify"}, {"muc", number}, {"subject", room.subject}});
            told = room.members;
        } else if (type == "kickout") {
            // Only the moderator removes, and only a member.
            if (uid != room.moderator || !Contains(room.members, removed))
                return;
            event = RoomEvent({{"from", uid}, {"type", "kickout"}, {"to", removed}, {"muc", number}});
            // The list is copied before the member is erased, so the one removed hears of it as
            // well. For a leave below it is the other way round: the copy comes after the erase,
            // and only those who stay are told.
            told = room.members;
            room.members.erase(std::find(room.members.begin(), room.members.end(), removed));
        } else if (type == "leave") {
            room.members.erase(std::find(room.members.begin(), room.members.end(), uid));
            event = RoomEvent({{"from", uid}, {"type", "leave"}, {"muc", number}});
            told = room.members;
        } else {
            return;
        }
    }
    // The event was built under the lock with the room's data of that moment; sending waits until
    // here, because SendToUsers locks for itself.
    SendToUsers(server, told, event);
}

void SampleOrganisation::OnRoomMessage(ScriptedServer& server, const Stanza& stanza, const std::string& uid)
{
    // In a room message the receiver is the room's number, not a uid. The members other than the
    // sender are copied under the lock, so a change of the room during the sending doesn't matter.
    // The sender's own other sessions get no copy either.
    const std::string number = stanza.attr("to");
    std::vector<std::string> others;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_rooms.find(number);
        if (it == m_rooms.end() || !Contains(it->second.members, uid))
            return;
        for (const std::string& member : it->second.members)
            if (member != uid)
                others.push_back(member);
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(stanza.xml.data(), stanza.xml.size()))
        return;
    pugi::xml_node root = doc.document_element();
    // The sender is who signed in on this connection; the time is the server's.
    root.remove_attribute("from");
    // A time the client sent is removed before the server's is added, as append_attribute would
    // otherwise leave two attributes of the same name. The new value is in whole seconds from
    // NowSeconds.
    root.remove_attribute("time");
    root.prepend_attribute("from") = uid.c_str();
    root.append_attribute("time") = std::to_string(NowSeconds()).c_str();
    const std::string relayed = Serialise(root);
    // Measured after sender and time were put in, as both add to the length. A message that is too
    // large goes to no member at all, and its sender is told.
    if (relayed.size() > kMaxFrameBodyLength)
        return RefuseTooLarge(server, stanza);
    SendToUsers(server, others, relayed);
}

} // namespace imtest
