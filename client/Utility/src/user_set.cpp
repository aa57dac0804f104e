/*
 * Keeps one account's client settings as a section of an INI file shared by several accounts, and
 * holds a set of named permissions in memory. Tables pair each INI key with a member of CUserSet,
 * and Load and Save both walk them, so a setting is read and written under the same key. Load
 * fills the object from a given section, while Save merges the object into the existing file under
 * the section named by `account`, which must be set first. Permissions arrive through SetOption
 * and are answered by the getters; neither Load nor Save touches them.
 */
#include "utility/user_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/ini_helper.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// One row ties a key to a bool member through a member pointer. A switch added as a row is picked
// up by the loops in Load and Save with no further code.
struct SwitchKey {
    const char* key;
    bool CUserSet::*field;
};

// In the order of their bits, which is also the order they are written in.
const SwitchKey kUserSwitches[] = {
    {"bNodgeTip", &CUserSet::bNodgeTip},
    {"bOnlineTip", &CUserSet::bOnlineTip},
    {"bEmailTip", &CUserSet::bEmailTip},
    {"bSaveHistoryPath", &CUserSet::bSaveHistoryPath},
    {"bShowOnline", &CUserSet::bShowOnline},
    {"bDetail", &CUserSet::bDetail},
    {"bShowCard", &CUserSet::bShowCard},
    {"bAutoRun", &CUserSet::bAutoRun},
    {"bCtrlEnter", &CUserSet::bCtrlEnter},
    {"bmailOrgset", &CUserSet::bmailOrgset},
    {"bMsnLogIn", &CUserSet::bMsnLogIn},
    {"bVote", &CUserSet::bVote},
    {"bAutoReply", &CUserSet::bAutoReply},
    {"bTipChangestate", &CUserSet::bTipChangestate},
    {"bShowTipClose", &CUserSet::bShowTipClose},
    {"bCloseSetMin", &CUserSet::bCloseSetMin},
    {"bShowFriendList", &CUserSet::bShowFriendList},
    {"bShowProclaim", &CUserSet::bShowProclaim},
    {"bShowCanledar", &CUserSet::bShowCanledar},
    {"bShowMsn", &CUserSet::bShowMsn},
    {"bShowWebLogin", &CUserSet::bShowWebLogin},
    {"bShowPanelMgr", &CUserSet::bShowPanelMgr},
    {"bPopupMsg", &CUserSet::bPopupMsg},
    {"bTopMost", &CUserSet::bTopMost},
};

// Unlike the user switches, these do not keep their old value when the key is absent: Load first
// puts them through resetFeatureSwitches.
const SwitchKey kFeatureSwitches[] = {
    {"enable_autolog", &CUserSet::enable_autolog},
    {"enable_mailsso", &CUserSet::enable_mailsso},
    {"enable_msn", &CUserSet::enable_msn},
    {"enable_multivideo", &CUserSet::enable_multivideo},
    {"enable_remote_assist", &CUserSet::enable_remote_assist},
    {"enable_sendfile", &CUserSet::enable_sendfile},
    {"enable_sendmail", &CUserSet::enable_sendmail},
    {"enable_sendsms", &CUserSet::enable_sendsms},
    {"enable_skinchange", &CUserSet::enable_skinchange},
    {"enable_sns", &CUserSet::enable_sns},
    {"enable_struct", &CUserSet::enable_struct},
    {"enable_video", &CUserSet::enable_video},
    {"enable_voice", &CUserSet::enable_voice},
    {"enable_voice_message", &CUserSet::enable_voice_message},
    {"enable_webstore_sso", &CUserSet::enable_webstore_sso},
    {"enable_show_weibo", &CUserSet::enable_show_weibo},
    {"enable_show_oa", &CUserSet::enable_show_oa},
    {"enabled_show_mail_addr", &CUserSet::enabled_show_mail_addr},
    {"enabled_show_pho", &CUserSet::enabled_show_pho},
    {"enabled_show_tel", &CUserSet::enabled_show_tel},
};

struct StringKey {
    const char* key;
    std::wstring CUserSet::*field;
};
// A key missing from the file leaves its member empty after Load, not at its earlier value;
// sendMailType alone then gets a default.
const StringKey kStrings[] = {
    {"nickname", &CUserSet::nickname},         {"md5", &CUserSet::avatarId},
    {"mood", &CUserSet::mood},                 {"sendmailtype", &CUserSet::sendMailType},
    {"department", &CUserSet::department},     {"gender", &CUserSet::gender},
};

struct NumberKey {
    const char* key;
    int32_t CUserSet::*field;
};
// The order Save writes them in.
const NumberKey kNumbers[] = {
    {"hk_sendmsg", &CUserSet::hkSendMsg},         {"hk_closechatdlg", &CUserSet::hkCloseChatDlg},
    {"hk_getmsg", &CUserSet::hkGetMsg},           {"hk_snap", &CUserSet::hkSnap},
    {"hk_showmainwnd", &CUserSet::hkShowMainWnd}, {"hk_lockmainwnd", &CUserSet::hkLockMainWnd},
    {"FRDOrderBY", &CUserSet::frdOrderBy},        {"FRDViewLabel", &CUserSet::frdViewLabel},
    {"ORGOrderBY", &CUserSet::orgOrderBy},        {"ORGViewLabel", &CUserSet::orgViewLabel},
};

// Used when the file cannot be opened or was moved aside as damaged. A readable file without reply
// texts gives an empty list instead.
const wchar_t* const kBuiltInAutoReplies[] = {
    L"您好，我现在有事不在，一会再和您联系。",
    L"工作中，请勿打扰。",
    L"我去吃饭了，一会再联系。",
};

// Load reads the keys numbered 0 to 9, and the duplicate check in Save looks at the same range.
constexpr size_t kAutoReplyKeys = 10;
constexpr size_t kFaceNameMax = 31;

// Leading digits as a decimal number (with sign and leading blanks), 0 when
// there are none; out-of-range values are clamped rather than wrapped.
int32_t ToInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    // strtoll stops at the first character that is not a digit, so "12px" gives 12. The 64-bit
    // result leaves room to clamp: "3000000000" becomes 2147483647 instead of a negative number.
    long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

std::string AutoReplyKey(size_t index) { return "AutoReplyString" + std::to_string(index); }

// Binds a document to one section, whose name is converted to UTF-8 once. It holds the document by
// reference, so the document must outlive it.
class SectionReader {
public:
    SectionReader(IniDocument& ini, const std::wstring& section) : m_ini(ini), m_section(platform::W2UTF8(section)) {}
    // Null when the key is absent.
    const char* get(const char* key) const { return m_ini.GetValue(m_section.c_str(), key, nullptr); }

private:
    IniDocument& m_ini;
    std::string m_section;
};

} // namespace

CUserSet::CUserSet() = default;

// The name is appended without a separator, so the folder string has to end with one.
std::wstring CUserSet::FilePath() { return platform::GetPersonalDir() + L"userset.ini"; }

// The existence test comes first, so a missing file answers false without reaching LoadIni. A
// section of size zero still counts as present.
bool CUserSet::HasSection(const std::wstring& section)
{
    const std::wstring path = FilePath();
    if (::access(platform::W2UTF8(path).c_str(), F_OK) != 0)
        return false;
    IniPtr ini = CreateIni();
    return ini && LoadIni(path, ini.get()) && ini->GetSectionSize(platform::W2UTF8(section).c_str()) >= 0;
}

// Everything in the table goes off before skin changing is turned back on; in the other order the
// loop would clear it again.
void CUserSet::resetFeatureSwitches()
{
    for (const auto& s : kFeatureSwitches)
        this->*s.field = false;
    enable_skinchange = true;
}

// Returns true once the file has been parsed, even if it has no such section: strings then come
// out empty, while numbers and user switches keep their values. On a false return, no member but
// autoReplyTexts can have changed.
bool CUserSet::Load(const std::wstring& section)
{
    const std::wstring path = FilePath();
    const std::string narrowPath = platform::W2UTF8(path);
    // The descriptor serves just to learn whether the file opens and how large it is; LoadIni
    // reads it again by path.
    int fd = ::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        autoReplyTexts.assign(std::begin(kBuiltInAutoReplies), std::end(kBuiltInAutoReplies));
        return false;
    }
    struct stat info {};
    // A failed fstat is treated like a size of zero.
    bool empty = ::fstat(fd, &info) != 0 || info.st_size == 0;
    ::close(fd);
    IniPtr ini = CreateIni();
    if (empty) {
        // The program never writes the file without settings: emptied, it
        // lost them. The user is told, as of a damaged file, and the empty
        // file is set aside; what is in memory stays.
        if (ini)
            LoadIni(path, ini.get(), IniEmptyFile::Damaged);
        return false;
    }
    if (!ini)
        return false;
    if (!LoadIni(path, ini.get())) {
        // A damaged file was moved aside: as with no file at all.
        if (::access(narrowPath.c_str(), F_OK) != 0)
            autoReplyTexts.assign(std::begin(kBuiltInAutoReplies), std::end(kBuiltInAutoReplies));
        return false;
    }
    SectionReader read(*ini, section);

    for (const auto& s : kStrings) {
        const char* value = read.get(s.key);
        this->*s.field = value ? platform::UTF82W(value) : std::wstring();
    }
    if (sendMailType.empty())
        sendMailType = L"1124";

    for (const auto& n : kNumbers)
        if (const char* value = read.get(n.key))
            this->*n.field = ToInt(value);

    // Anything but exactly "0" means on, so "false" or an empty value also switches it on. An
    // absent key keeps the current value.
    for (const auto& s : kUserSwitches)
        if (const char* value = read.get(s.key))
            this->*s.field = std::string_view(value) != "0";

    // The effects become exactly the four bits the file gives.
    const struct {
        const char* key;
        uint32_t bit;
    } effects[] = {{"bold", CFE_BOLD}, {"italic", CFE_ITALIC}, {"strikeout", CFE_STRIKEOUT}, {"underline", CFE_UNDERLINE}};
    uint32_t bits = 0;
    for (const auto& e : effects) {
        const char* value = read.get(e.key);
        if (value && std::string_view(value) != "0")
            bits |= e.bit;
    }
    // Assigned, not merged: an effect whose key is absent is cleared, and so are any other effect
    // bits set before.
    charFormat.dwEffects = bits;
    charFormat.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    if (const char* value = read.get("height"))
        charFormat.yHeight = ToInt(value);
    // Parsed as unsigned because ToInt would clamp values above 2147483647.
    if (const char* value = read.get("color"))
        charFormat.crTextColor = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    const char* face = read.get("fontname");
    // Cut after decoding, so the limit counts wide characters and cannot split a UTF-8 sequence.
    charFormat.szFaceName = face && *face ? platform::UTF82W(face).substr(0, kFaceNameMax) : L"宋体";

    resetFeatureSwitches();
    for (const auto& s : kFeatureSwitches)
        if (const char* value = read.get(s.key))
            this->*s.field = std::string_view(value) != "0";

    // Gaps and repeats are dropped and the rest move up: keys 0 to 3 holding "A", nothing, "A" and
    // "B" give the list "A", "B".
    autoReplyTexts.clear();
    for (size_t i = 0; i < kAutoReplyKeys; ++i) {
        const char* value = read.get(AutoReplyKey(i).c_str());
        if (!value || !*value)
            continue;
        std::wstring text = platform::UTF82W(value);
        if (std::find(autoReplyTexts.begin(), autoReplyTexts.end(), text) == autoReplyTexts.end())
            autoReplyTexts.push_back(std::move(text));
    }
    // An absent key passes null to ToInt and yields 0, whereas the numbers in the table keep their
    // value.
    autoReplyTip = ToInt(read.get("AutoReplyTip"));
    unreadEmail = ToInt(read.get("UnReadEmail"));
    return true;
}

bool CUserSet::Save()
{
    if (account.empty())
        return false;
    const std::wstring path = FilePath();
    IniPtr ini = CreateIni();
    if (!ini) {
        ShowIniError(L"ini init failed");
        return false;
    }
    // The existing file is loaded first so that the sections of other accounts survive the
    // rewrite.
    if (!LoadIni(path, ini.get(), IniEmptyFile::Damaged)) {
        // A missing file starts empty, and so does a damaged one, which the
        // helper has moved aside. One that exists but cannot be read is left
        // alone rather than overwritten with only this account's section.
        if (::access(platform::W2UTF8(path).c_str(), F_OK) == 0) {
            ShowIniError(path);
            return false;
        }
        ini->Reset();
    }
    // The direct calls on the document below take this UTF-8 name, while the `set` helper passes
    // the wide `account`; both must mean the same section.
    const std::string section = platform::W2UTF8(account);
    auto set = [&](const char* key, std::wstring_view value) {
        SetIniValue(ini.get(), value, platform::UTF82W(key), account);
    };
    auto setFlag = [&](const char* key, bool on) { set(key, on ? L"1" : L"0"); };
    // Taking long long lets the unsigned text color be written without turning negative.
    auto setNumber = [&](const char* key, long long value) { set(key, std::to_wstring(value)); };

    for (const auto& s : kStrings)
        set(s.key, this->*s.field);
    for (const auto& s : kUserSwitches)
        setFlag(s.key, this->*s.field);
    for (const auto& n : kNumbers)
        setNumber(n.key, this->*n.field);
    for (const auto& s : kFeatureSwitches)
        setFlag(s.key, this->*s.field);
    // The masked bit converts to bool, so any nonzero result is written as "1".
    setFlag("bold", charFormat.dwEffects & CFE_BOLD);
    setFlag("italic", charFormat.dwEffects & CFE_ITALIC);
    setFlag("strikeout", charFormat.dwEffects & CFE_STRIKEOUT);
    setFlag("underline", charFormat.dwEffects & CFE_UNDERLINE);
    setNumber("height", charFormat.yHeight);
    setNumber("color", charFormat.crTextColor);
    set("fontname", charFormat.szFaceName.substr(0, kFaceNameMax));

    // The old list goes first, up to its first gap, so a shorter list leaves
    // no stale texts behind.
    for (size_t i = 0;; ++i) {
        std::string key = AutoReplyKey(i);
        const char* value = ini->GetValue(section.c_str(), key.c_str(), nullptr);
        if (!value || !*value)
            break;
        ini->Delete(section.c_str(), key.c_str());
    }
    for (size_t k = 0; k < autoReplyTexts.size(); ++k) {
        const std::wstring& text = autoReplyTexts[k];
        if (text.empty())
            continue;
        const std::string utf8 = platform::W2UTF8(text);
        bool present = false;
        // Compares in UTF-8 with what the section already holds. A text is stored under its list
        // position, so "A", "A", "B" writes keys 0 and 2, and Load skips the gap.
        for (size_t i = 0; i < kAutoReplyKeys && !present; ++i) {
            const char* value = ini->GetValue(section.c_str(), AutoReplyKey(i).c_str(), nullptr);
            present = value && utf8 == value;
        }
        if (!present)
            set(AutoReplyKey(k).c_str(), text);
    }

    // Corrects the member as well as the file, so both agree afterwards: 10 is kept, 11 becomes 0.
    if (autoReplyTip < 0 || autoReplyTip > 10)
        autoReplyTip = 0;
    setNumber("AutoReplyTip", autoReplyTip);
    setNumber("UnReadEmail", unreadEmail);
    // The personal settings are the user's alone.
    if (!SaveIni(path, ini.get(), 0600)) {
        platform::Write_LogA(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, "userset.ini was not saved");
        return false;
    }
    return true;
}

// For a name already held, just `enable` and `limit` are replaced; the rest of the stored item
// stays as first added.
void CUserSet::SetOption(const PermissionItem& item)
{
    auto it = m_permissions.find(item.name);
    if (it == m_permissions.end()) {
        m_permissions.emplace(item.name, item);
    } else {
        it->second.enable = item.enable;
        it->second.limit = item.limit;
    }
}

// An unknown name is denied, and so is any `enable` text other than exactly "yes".
bool CUserSet::HasPermission(const std::wstring& name) const
{
    auto it = m_permissions.find(name);
    return it != m_permissions.end() && it->second.enable == L"yes";
}

// For a known but disabled permission `text` is still filled although the result is false; for an
// unknown name it is left alone.
bool CUserSet::GetPermissionText(const std::wstring& name, std::wstring& text) const
{
    auto it = m_permissions.find(name);
    if (it == m_permissions.end())
        return false;
    text = it->second.limit;
    return it->second.enable == L"yes";
}

// `limit` is written only when the permission is enabled. A limit text without leading digits
// gives 0 and still returns true.
bool CUserSet::GetPermissionLimit(const std::wstring& name, int32_t& limit) const
{
    std::wstring text;
    if (!GetPermissionText(name, text))
        return false;
    limit = ToInt(platform::W2UTF8(text).c_str());
    return true;
}

// With an empty avatarId the result is the avatar folder itself, not a file.
std::wstring CUserSet::GetAvatarPath() const { return platform::GetAvatarDir() + avatarId; }
