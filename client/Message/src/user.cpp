/*
 * Carries out the user's own requests (fetching and setting avatars, sending vCard and business
 * card) and handles incoming presence stanzas. A request that expects an answer registers a
 * handler under its packet id in m_replies, sends the stanza and takes the handler back if sending
 * fails. Presence records that name an avatar lead to GetUserAvatar, which shows the cached
 * picture or requests it, and OnGetUserAvatarResult stores what arrives. Results reach the windows
 * through process-wide named signals and the friend list through m_contacts, which may be null.
 * m_mutex guards the login fields, while SettingsMutex() guards the values read and written
 * through m_userset.
 */
#include "message/user.h"

#include "common/codec.h"
#include "common/sigslot.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "message/avatar_cache.h"
#include "message/im_config.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/file_map.h"
#include "utility/user_set.h"

#include <memory>
#include <sys/stat.h>

namespace {

// The file and line logged are those of this helper, not of the caller, so the text alone has to
// identify the failure. Passing it through %s keeps a percent sign in it from being taken as a
// format.
void LogError(const char* text) { platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "%s", text); }

// True for regular files only: an empty path, a directory or a failing stat gives false.
bool FileExists(const std::wstring& path)
{
    struct stat info {};
    return !path.empty() && ::stat(platform::W2UTF8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A document with one root element carrying the attributes, in order.
XmlNode MakeRoot(pugi::xml_document& doc, const wchar_t* tag,
                 std::initializer_list<std::pair<const wchar_t*, std::wstring>> attributes)
{
    XmlNode root = CreateXmlElement(doc, tag);
    AppendXmlChild(doc, root);
    for (const auto& [name, value] : attributes)
        SetNodeAttribute(value, root, name);
    return root;
}

// The element is appended whatever the text is, so an empty value still appears in the stanza as
// an element.
void AddTextChild(pugi::xml_document& doc, XmlNode parent, const wchar_t* tag, const std::wstring& text)
{
    XmlNode child = CreateXmlElement(doc, tag);
    AppendXmlChild(parent, child);
    SetNodeText(child, text);
}

// The id ties the reply to the handler registered under the same number. For id 12 and uid u1 the
// iq has type get, to u1, method avatar and id 12.
std::wstring AvatarGetPack(int id, const std::wstring& uid)
{
    pugi::xml_document doc;
    XmlNode iq = MakeRoot(doc, L"iq", {{L"type", L"get"}, {L"to", uid}, {L"method", L"avatar"}, {L"id", std::to_wstring(id)}});
    return GetNodeXml(iq);
}

} // namespace

// The signals are added here because HasReceiver and EmitSignal look them up by name and do
// nothing for a name they cannot find.
CUser::CUser(const std::wstring& account, const std::wstring& password, uint8_t loginFlag)
    : m_account(account), m_password(password), m_loginFlag(loginFlag)
{
    sigslot::NamedSignalMap& signals = sigslot::GetNamedSignalMap();
    sigslot::AddNamedSignal(signals, SIGNAL_ADD_USER_RET);
    sigslot::AddNamedSignal(signals, SIGNAL_SHOW_POPWND);
    sigslot::AddNamedSignal(signals, SIGNAL_SHOW_HEADUI);
}

// The named-signal map is the process's and outlives every user; the reply
// handlers go with m_replies, waiting for one under way.
CUser::~CUser() { m_replies.dropAll(); }

int CUser::SetLoginInfo(const wchar_t* account, const wchar_t* password, const wchar_t* thirdText, int presence,
                        uint8_t loginFlag)
{
    // Tested before any member is assigned, since building a wstring from a null pointer is
    // undefined. On return 1 the earlier login data is unchanged.
    if (!account || !password || !thirdText) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    std::lock_guard lock(m_mutex);
    m_account = account;
    m_password = password;
    m_thirdText = thirdText;
    m_presence = presence;
    m_loginFlag = loginFlag;
    return 0;
}

// Returns a copy made under the lock, so the caller can use it while SetAccount or SetLoginInfo
// replaces the member.
std::wstring CUser::Account() const
{
    std::lock_guard lock(m_mutex);
    return m_account;
}

void CUser::SetAccount(const std::wstring& account)
{
    std::lock_guard lock(m_mutex);
    m_account = account;
}

int CUser::Presence() const
{
    std::lock_guard lock(m_mutex);
    return m_presence;
}

// A sender set in m_sender takes the place of SendPacket. Callers treat a negative result as
// failure.
int CUser::Send(std::wstring_view stanza) { return m_sender ? m_sender(stanza) : SendPacket(stanza); }

bool CUser::HasReceiver(const wchar_t* name)
{
    bool found = false;
    sigslot::NamedSignal* signal = sigslot::FindNamedSignal(sigslot::GetNamedSignalMap(), name, found);
    return signal && signal->connected();
}

// What the two numbers mean depends on the signal. For SIGNAL_ADD_USER_RET and SIGNAL_SHOW_POPWND
// the second is a pointer to a heap copy that the receiver takes over, so those callers check
// HasReceiver first.
void CUser::EmitSignal(const wchar_t* name, std::uintptr_t first, std::intptr_t second)
{
    bool found = false;
    if (sigslot::NamedSignal* signal = sigslot::FindNamedSignal(sigslot::GetNamedSignalMap(), name, found))
        signal->emit(first, second);
}

void CUser::ShowAvatar(const std::wstring& uid, const std::wstring& avatarId)
{
    EmitSignal(SIGNAL_SHOW_HEADUI, 0, 0);
    if (m_contacts) {
        m_contacts->UpdateFriendAvatar(uid, avatarId);
        m_contacts->RefreshChatPeer(uid);
    }
}

// Returns 1 only when the arguments are refused. Later failures are logged and still give 0, so 0
// does not promise that a picture will arrive.
int CUser::GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId)
{
    if (uid.empty() || avatarId.empty()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // The id names a file: anything but an MD5 text is refused.
    const std::wstring path = AvatarCachePath(avatarId);
    if (path.empty()) {
        LogError("avatar id refused");
        return 1;
    }
    if (CachedAvatarMatches(avatarId)) {
        // The first of the three steps emits the repaint; the friend list and
        // the chat window follow.
        ShowAvatar(uid, avatarId);
        return 0;
    }
    const int id = NextPacketId();
    const std::wstring pack = AvatarGetPack(id, uid);
    if (pack.empty()) {
        LogError("GetUserAvatarPack 失败");
        return 0;
    }
    // Registered before sending, so that a quick reply already finds its handler. The lambda
    // captures this; tying it to m_replies lets the destructor drop it before the object is gone.
    if (RegIQResult(id, [this](CXmlDocument& reply) { return OnGetUserAvatarResult(reply); }, &m_replies) != 0) {
        LogError("注册OnGetUserAvatarResult失败");
        return 0;
    }
    if (Send(pack) < 0) {
        LogError("发送strAvatarPack失败");
        // Nothing went out, so no reply will come to use up the handler.
        platform::UnReg_IQ_Result(id);
    }
    return 0;
}

bool CUser::OnGetUserAvatarResult(CXmlDocument& reply)
{
    std::wstring type;
    if (reply.GetRootNodeAttribute(L"type", type) != 0)
        return false;
    if (!m_userset) {
        LogError("pUserSet is null");
        return false;
    }
    const std::wstring account = Account();
    std::wstring from;
    if (type != L"ok") {
        int32_t code = -1;
        UnPackErrorCode(reply, code);
        // A failed fetch repaints the header only when the picture was the user's own; for a
        // contact nothing changes on screen.
        if (reply.GetRootNodeAttribute(L"from", from) == 0 && from == account)
            EmitSignal(SIGNAL_SHOW_HEADUI, 0, 0);
        return false;
    }
    if (reply.GetRootNodeAttribute(L"from", from) != 0)
        return false;
    std::wstring avatarId, data;
    // No return is needed here: UnPackAvatar assigns data last, so a failed read leaves it empty
    // and the next test ends the handler.
    if (!UnPackAvatar(reply, avatarId, data))
        LogError("UnPackAvatar error");
    if (data.empty()) {
        LogError("Avatar data is null");
        return false;
    }
    // The server's id becomes a file name, and the file is what every window
    // shows for it: only an MD5 text, and only bytes that hash to it.
    if (!IsValidAvatarId(avatarId)) {
        LogError("avatar id refused");
        return false;
    }
    const std::string bytes = Base64DecodeString(data);
    if (!StoreAvatarBytes(avatarId, bytes)) {
        LogError("avatar data does not match its id or cannot be stored");
        return false;
    }
    if (from == account) {
        {
            // The exclusive lock covers the assignment alone and is released before the signal, so
            // a receiver can lock the settings itself.
            std::unique_lock lock(SettingsMutex());
            m_userset->avatarId = avatarId;
        }
        EmitSignal(SIGNAL_SHOW_HEADUI, 0, 0);
    } else if (m_contacts) {
        m_contacts->UpdateFriendAvatar(from, avatarId);
        m_contacts->RefreshChatPeer(from);
    }
    return true;
}

// Returns 1 only if the picture could not be stored. Once it is stored avatarId is set, and a
// failed upload is logged but still returns 0. The settings are not touched, so recording the new
// id in them is left to the caller.
int CUser::SetUserAvatar(std::wstring& avatarId, const std::wstring& user, const std::wstring& pictureFile)
{
    (void)user;
    avatarId.clear();
    const std::wstring stored = StoreAvatarFile(pictureFile);
    if (stored.empty())
        return 1;
    avatarId = stored;

    const int id = NextPacketId();
    const std::wstring path = AvatarCachePath(stored);
    if (!FileExists(path))
        return 0;
    // The upload is read from the cached copy rather than from pictureFile, so the data sent is
    // what is stored under that id.
    const std::wstring data = ReadFileAsBase64(path);
    if (data.empty()) {
        LogError("SetUserAvatarPack 失败");
        return 0;
    }
    // Joining strings without escaping works because an MD5 text and Base64 contain no character
    // that is special in XML.
    const std::wstring pack = L"<iq type=\"set\" method=\"avatar\" id=\"" + std::to_wstring(id) + L"\"><md5>" + stored
                              + L"</md5><data>" + data + L"</data></iq>";
    if (RegIQResult(id, [this](CXmlDocument& reply) { return OnSetUserAvatarPackResult(reply); }, &m_replies) != 0) {
        LogError("注册OnSetUserAvatarPackResult失败");
        return 0;
    }
    if (Send(pack) < 0) {
        LogError("发送strPack失败");
        platform::UnReg_IQ_Result(id);
    }
    return 0;
}

// Announces the picture to others once the upload is answered. The id comes from the settings and
// not from the reply, so the new one must be stored there by then.
bool CUser::OnSetUserAvatarPackResult(CXmlDocument& reply)
{
    if (!m_userset) {
        LogError("SetUserAvatarMD5Pack 失败");
        return false;
    }
    std::wstring md5;
    {
        // The id is copied under a shared lock, which is released before Send so that network work
        // does not hold up the settings.
        std::shared_lock lock(SettingsMutex());
        md5 = m_userset->avatarId;
    }
    // The id comes from userset.ini and goes into a stanza: an MD5 text, or
    // nothing for a user without a picture.
    if (!md5.empty() && !IsValidAvatarId(md5)) {
        LogError("SetUserAvatarMD5Pack 失败");
        return false;
    }
    if (Send(L"<presence><avatar>" + md5 + L"</avatar></presence>") < 0) {
        LogError("发送strPack失败");
        return false;
    }
    std::wstring type, from;
    if (reply.GetRootNodeAttribute(L"type", type) != 0 || reply.GetRootNodeAttribute(L"from", from) != 0)
        return false;
    // The local signal is raised only when from was read and is empty.
    if (from.empty())
        m_userset->AvatarChanged.emit();
    return true;
}

// Sends the nickname and gender as the settings hold them now, so change the settings before
// calling this.
void CUser::SetUserVCard()
{
    // Without the settings there is nothing to send: an empty vCard would
    // clear the name the server has.
    if (!m_userset) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    std::wstring nickname, gender;
    {
        // Both values are copied under one lock, so a writer cannot change one of them in between.
        std::shared_lock lock(SettingsMutex());
        nickname = m_userset->nickname;
        gender = m_userset->gender;
    }
    const int id = NextPacketId();
    // Stays empty if building the document throws, so the single test after the try block covers
    // that failure as well.
    std::wstring pack;
    try {
        pugi::xml_document doc;
        XmlNode iq = MakeRoot(doc, L"iq", {{L"type", L"set"}, {L"method", L"vcard"}});
        AddTextChild(doc, iq, L"name", nickname);
        AddTextChild(doc, iq, L"gender", gender);
        pack = GetNodeXml(iq);
    } catch (const XmlError&) {
    }
    if (pack.empty()) {
        LogError("SetUserVCardPack 失败");
        return;
    }
    // The stanza carries no id, so this handler is never called; it is kept
    // with the user's other handlers and dropped with them.
    if (RegIQResult(id, [](CXmlDocument&) { return true; }, &m_replies) != 0) {
        LogError("注册SetUserVCardPackResult失败");
        return;
    }
    if (Send(pack) < 0)
        LogError("发送strPack失败");
}

// Sends another user's card, addressed by uid. All seven fields go out, empty ones included, so
// pass the complete card and not just the changes. No reply handler is registered: true means the
// stanza was sent, not that the server accepted it.
bool CUser::SetBusinessCard(const std::wstring& uid, const std::wstring& department, const std::wstring& realname,
                            const std::wstring& name, const std::wstring& duty, const std::wstring& email,
                            const std::wstring& telephone, const std::wstring& mobilephone)
{
    std::wstring pack;
    try {
        pugi::xml_document doc;
        XmlNode iq = MakeRoot(doc, L"iq", {{L"type", L"set"}, {L"to", uid}, {L"method", L"vcard"}});
        AddTextChild(doc, iq, L"department", department);
        AddTextChild(doc, iq, L"realname", realname);
        AddTextChild(doc, iq, L"name", name);
        AddTextChild(doc, iq, L"duty", duty);
        AddTextChild(doc, iq, L"email", email);
        AddTextChild(doc, iq, L"telephone", telephone);
        AddTextChild(doc, iq, L"mobilephone", mobilephone);
        pack = GetNodeXml(iq);
    } catch (const XmlError&) {
    }
    if (pack.empty()) {
        LogError("SetBusinessCardPack 错误");
        return false;
    }
    if (Send(pack) < 0) {
        LogError("sendSetBusinessCardPack 错误");
        return false;
    }
    return true;
}

void CUser::NotifyUserSetChanged()
{
    if (m_userset)
        m_userset->SettingsChanged.emit();
}

// Returns true on every path, even for a root it does not handle.
bool CUser::OnHandleUserPresence(CXmlDocument& document)
{
    std::wstring root;
    if (document.GetRootNodeName(root) != 0)
        return true;
    if (root == L"presence") {
        std::wstring type;
        // The result is not tested: a presence whose type is none of the three below is treated as
        // a status update.
        document.GetRootNodeAttribute(L"type", type);
        if (type == L"subscribe" || type == L"both" || type == L"cancel") {
            // The copy belongs to the receiver: make one only when there is one.
            if (!HasReceiver(SIGNAL_ADD_USER_RET))
                return true;
            // The receiver gets its own document, rebuilt from the XML text and parsed again, so
            // it does not depend on the lifetime of the one being handled.
            auto copy = std::make_unique<CXmlDocument>(document.GetXml());
            copy->Load();
            // release() gives up ownership: the receiver must cast the number back to a
            // CXmlDocument pointer and delete it.
            EmitSignal(SIGNAL_ADD_USER_RET, 0, reinterpret_cast<std::intptr_t>(copy.release()));
        } else {
            UpdatePresences(document);
        }
    } else if (root == L"error") {
        int32_t code = -1;
        UnPackStanzaError(document, code);
        // An error stanza ends the session through a logout event; code starts at -1 for the case
        // that the reader sets nothing.
        PostLoginEvent(EVENT_LOGOUT, EVENT_SUB_PRESENCE_ERROR, code);
    }
    return true;
}

void CUser::UpdatePresences(CXmlDocument& document)
{
    std::vector<PresenceRecord> pending;
    if (!UnPackPresenceList(document, pending))
        return;
    // A push of one presence (no "user" element) is a contact's change; a
    // list of "user" elements tells who is there. The receivers announce
    // only the former (the first argument: 1 single, 0 list).
    std::uintptr_t single = 0;
    try {
        // One value serves the whole stanza: a push without a user element gives 1, while a list
        // of three users gives 0 for each of its three signals. If the lookup throws it stays 0,
        // so nothing is announced by mistake.
        single = GetSubNode(GetSubNode(document.Document(), L"presence"), L"user") ? 0 : 1;
    } catch (const XmlError&) {
    }
    for (const PresenceRecord& record : pending) {
        // Done before the receiver test, so avatars are refreshed even when no window listens for
        // presence.
        if (!record.avatar.empty())
            GetUserAvatar(record.from, record.avatar);
        // Skips only the signal; leaving the loop here would lose the avatars of the remaining
        // records.
        if (!HasReceiver(SIGNAL_SHOW_POPWND))
            continue;
        // Each record is copied to the heap because pending ends with this method. The receiver
        // owns the copy and must delete it.
        auto copy = std::make_unique<PresenceRecord>(record);
        EmitSignal(SIGNAL_SHOW_POPWND, single, reinterpret_cast<std::intptr_t>(copy.release()));
    }
}

int CUser::AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group)
{
    // Without a friend list nothing is added.
    if (!m_contacts)
        return 0;
    return m_contacts->AddFriend(uid, name, group);
}

// Kind 1 looks in the organisation, kind 2 in the friend list, and other kinds give an empty
// string. When no name is found the uid stands in: kind 2 with an unknown u7 returns u7, while
// kind 3 returns nothing.
std::wstring CUser::GetDisplayName(const std::wstring& uid, int kind)
{
    if (uid.empty())
        return {};
    std::wstring name;
    if (kind == 1) {
        // Cleared on failure so that text left behind by the lookup cannot pass for a name.
        if (!m_contacts || !m_contacts->FindOrgUserName(uid, name))
            name.clear();
    } else if (kind == 2) {
        IUserContacts::Friend entry;
        if (m_contacts && m_contacts->FindFriend(uid, entry))
            name = entry.name;
    } else {
        return {};
    }
    return name.empty() ? uid : name;
}

// An empty result means either that the uid is not a friend or that the friend's entry has no
// avatar.
std::wstring CUser::GetFriendAvatar(const std::wstring& uid)
{
    IUserContacts::Friend entry;
    if (!m_contacts || !m_contacts->FindFriend(uid, entry))
        return {};
    return entry.avatar;
}

// Empty means no such friend, which callers must keep apart from F: a friend found but not marked
// male is reported as F.
std::wstring CUser::GetFriendGender(const std::wstring& uid)
{
    IUserContacts::Friend entry;
    if (!m_contacts || !m_contacts->FindFriend(uid, entry))
        return {};
    return entry.male ? L"M" : L"F";
}
