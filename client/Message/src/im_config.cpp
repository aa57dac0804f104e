// The server configuration reply: reading into a list of values, applying
// them to the settings, and the stress-test texts.
#include "message/im_config.h"

#include "common/xml_document.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <iterator>
#include <mutex>

namespace {

using Target = ServerConfigValue::Target;

// The panel's switch elements in reading order, with the user setting each
// one sets. The panel also carries enabled_msn, enabled_multivideo,
// enabled_remote_assist and enabled_voice; those switches keep the values of
// userset.ini and are not read.
struct PanelSwitch {
    const wchar_t* element;
    const wchar_t* setting;
};
// Each setting here must also be a key of kUserSwitches. Assign ignores a key it cannot find, so a
// misspelt setting would be read from the reply and then dropped without a trace.
constexpr PanelSwitch kPanelSwitches[] = {
    {L"enabled_structure", L"enable_struct"},
    {L"enabled_sns", L"enable_sns"},
    {L"enabled_mail_sso", L"enable_mailsso"},
    {L"enabled_sendmail", L"enable_sendmail"},
    {L"enabled_voice_message", L"enable_voice_message"},
    {L"enabled_webstore_sso", L"enable_webstore_sso"},
    {L"enabled_show_weibo", L"enable_show_weibo"},
    {L"enabled_show_oa", L"enable_show_oa"},
    {L"enabled_show_mail_addr", L"enabled_show_mail_addr"},
    {L"enabled_show_pho", L"enabled_show_pho"},
    {L"enabled_show_tel", L"enabled_show_tel"},
    {L"enabled_video", L"enable_video"},
    {L"enabled_sendfile", L"enable_sendfile"},
    {L"enabled_sendsms", L"enable_sendsms"},
    {L"enabled_skinchange", L"enable_skinchange"},
    {L"enabled_autologin", L"enable_autolog"},
};

// The CIMSet fields the reply sets, by imset.ini key.
struct ServerField {
    const wchar_t* key;
    std::wstring CIMSet::*field;
};
// The key only links a value from ReadServerConfig to its field. A new server setting needs an
// entry here as well as a read there, with the same spelling.
constexpr ServerField kServerFields[] = {
    {L"domain", &CIMSet::domain},
    {L"mailversion", &CIMSet::mailversion},
    {L"smtp_host", &CIMSet::smtp_host},
    {L"smtp_port", &CIMSet::smtp_port},
    {L"imap_host", &CIMSet::imap_host},
    {L"imap_port", &CIMSet::imap_port},
    {L"webmail_host", &CIMSet::webmail_host},
    {L"webmail_port", &CIMSet::webmail_port},
    {L"idletime", &CIMSet::idletime},
    {L"wbserver_host", &CIMSet::wbserver_host},
    {L"wbserver_port", &CIMSet::wbserver_port},
    {L"httpd_port", &CIMSet::httpd_port},
    {L"sns_host", &CIMSet::sns_host},
    {L"sns_key", &CIMSet::sns_key},
    {L"weibo_host", &CIMSet::weibo_host},
    {L"weibo_key", &CIMSet::weibo_key},
    {L"oa_host", &CIMSet::oa_host},
    {L"oa_key", &CIMSet::oa_key},
};

// The CUserSet texts and switches the reply sets, by userset key.
struct UserText {
    const wchar_t* key;
    std::wstring CUserSet::*field;
};
constexpr UserText kUserTexts[] = {
    {L"mail_login_secret", &CUserSet::mailLoginSecret},
    {L"mail_login_API_secret", &CUserSet::mailLoginApiSecret},
    {L"mail_login_AuthKey", &CUserSet::mailLoginAuthKey},
};
// Kept apart from UserText because a pointer to a bool member has another type than one to a text
// member; Assign is a template so that it can serve both tables.
struct UserSwitch {
    const wchar_t* key;
    bool CUserSet::*field;
};
constexpr UserSwitch kUserSwitches[] = {
    {L"enable_struct", &CUserSet::enable_struct},
    {L"enable_sns", &CUserSet::enable_sns},
    {L"enable_mailsso", &CUserSet::enable_mailsso},
    {L"enable_sendmail", &CUserSet::enable_sendmail},
    {L"enable_voice_message", &CUserSet::enable_voice_message},
    {L"enable_webstore_sso", &CUserSet::enable_webstore_sso},
    {L"enable_show_weibo", &CUserSet::enable_show_weibo},
    {L"enable_show_oa", &CUserSet::enable_show_oa},
    {L"enabled_show_mail_addr", &CUserSet::enabled_show_mail_addr},
    {L"enabled_show_pho", &CUserSet::enabled_show_pho},
    {L"enabled_show_tel", &CUserSet::enabled_show_tel},
    {L"enable_video", &CUserSet::enable_video},
    {L"enable_sendfile", &CUserSet::enable_sendfile},
    {L"enable_sendsms", &CUserSet::enable_sendsms},
    {L"enable_skinchange", &CUserSet::enable_skinchange},
    {L"enable_autolog", &CUserSet::enable_autolog},
};

// Searches the table from the top and stops at the first match; an unknown key changes nothing.
// The key is a std::wstring, so the comparison is by content and not by pointer.
template <class Table, class Object, class Value>
void Assign(const Table& table, Object& object, const std::wstring& key, const Value& value)
{
    for (const auto& entry : table) {
        if (key == entry.key) {
            object.*entry.field = value;
            return;
        }
    }
}

// Guards g_stress alone, so that asking for the stress-test texts never has to wait for
// SettingsMutex.
std::mutex g_stressMutex;
// These texts stand until a reply brings others; an element missing from a present imserver group
// replaces its text with an empty one.
StressTestTexts g_stress{L"4", L"60", L"1"};

// Collects values in reading order and applies none of them. That order matters, because a later
// value for the same key overwrites the earlier one when the list is applied.
class Reader {
public:
    // Keeps a reference to the list inside `config`, so the config must outlive the reader.
    explicit Reader(ServerConfig& config) : m_values(config.values) {}

    // Text of `element` below `group` (empty when the element is missing;
    // XmlError when the group is).
    void text(Target target, const wchar_t* key, XmlNode group, const wchar_t* element)
    {
        m_values.push_back(ServerConfigValue{target, key, GetSubNodeText(group, element), {}, false});
    }
    void flag(const wchar_t* key, XmlNode group, const wchar_t* element)
    {
        // Exactly "yes" switches on; anything else, or nothing, switches off.
        const bool on = GetSubNodeText(group, element) == L"yes";
        // Only `on` carries the result; the text members stay empty, as ApplyServerConfig looks at
        // nothing else for a switch.
        m_values.push_back(ServerConfigValue{Target::UserSwitch, key, {}, {}, on});
    }
    // Permissions have no fixed keys, so the item's own name travels in `key`, its enable
    // attribute in `value` and its limit in `limit`. ApplyServerConfig unpacks them in the same
    // arrangement.
    void permission(XmlNode item)
    {
        std::wstring name = GetSubNodeText(item, L"name");
        std::wstring limit = GetSubNodeText(item, L"limit");
        std::wstring enable = GetNodeAttribute(item, L"enable");
        m_values.push_back(ServerConfigValue{Target::Permission, std::move(name), std::move(enable), std::move(limit), false});
    }

private:
    std::vector<ServerConfigValue>& m_values;
};

} // namespace

// Flattens the reply into config.values. When the XML layer throws, the result is false, but the
// values read up to that point stay in the list with `complete` false, so the order of the reads
// decides what survives.
bool ReadServerConfig(CXmlDocument& document, ServerConfig& config)
{
    config.values.clear();
    config.complete = false;
    Reader read(config);
    try {
        XmlNode iq = GetSubNode(document.Document(), L"iq");
        XmlNode mail = GetSubNode(iq, L"mail");
        XmlNode permission = GetSubNode(iq, L"permission");
        XmlNode panel = GetSubNode(iq, L"panel");
        XmlNode custom = GetSubNode(iq, L"custom");
        XmlNode sns = GetSubNode(iq, L"sns");
        XmlNode weibo = GetSubNode(iq, L"weibo");
        XmlNode oa = GetSubNode(iq, L"oa");
        XmlNode imserver = GetSubNode(iq, L"imserver");

        // The custom group supplies the same key again further down and then wins on applying.
        // This value lasts only when reading stops before that point, for instance at a missing
        // panel group.
        read.text(Target::ServerSetting, L"domain", iq, L"domain");
        read.text(Target::ServerSetting, L"mailversion", mail, L"mail_version");
        read.text(Target::UserText, L"mail_login_secret", mail, L"mail_login_secret");
        read.text(Target::UserText, L"mail_login_API_secret", mail, L"mail_login_API_secret");
        read.text(Target::UserText, L"mail_login_AuthKey", mail, L"mail_login_AuthKey");
        read.text(Target::ServerSetting, L"smtp_host", mail, L"smtp_host");
        read.text(Target::ServerSetting, L"smtp_port", mail, L"smtp_port");
        read.text(Target::ServerSetting, L"imap_host", mail, L"imap_host");
        read.text(Target::ServerSetting, L"imap_port", mail, L"imap_port");
        read.text(Target::ServerSetting, L"webmail_host", mail, L"web_mail_host");
        read.text(Target::ServerSetting, L"webmail_port", mail, L"web_mail_port");
        // For example, an enabled_sns element holding "yes" becomes the key enable_sns with `on`
        // true, which ApplyServerConfig writes to CUserSet::enable_sns.
        for (const PanelSwitch& s : kPanelSwitches)
            read.flag(s.setting, panel, s.element);
        // The logo name is what the main window shows as the site's name.
        read.text(Target::ServerSetting, L"domain", custom, L"domain_logo_name");
        read.text(Target::ServerSetting, L"idletime", iq, L"idle_time_for_away_status");
        read.text(Target::ServerSetting, L"wbserver_host", imserver, L"wb_server_host");
        read.text(Target::ServerSetting, L"wbserver_port", imserver, L"wb_server_port");
        read.text(Target::ServerSetting, L"httpd_port", imserver, L"httpd_port");
        read.text(Target::StressTest, L"stress_test_count", imserver, L"stress_test_count");
        read.text(Target::StressTest, L"stress_test_period", imserver, L"stress_test_period");
        read.text(Target::StressTest, L"stress_test_strategy", imserver, L"stress_test_strategy");
        for (const XmlNode& item : SelectNodeList(permission, L"item"))
            read.permission(item);
        read.text(Target::ServerSetting, L"sns_host", sns, L"web_sns_host");
        read.text(Target::ServerSetting, L"sns_key", sns, L"web_sns_key");
        read.text(Target::ServerSetting, L"weibo_host", weibo, L"web_weibo_host");
        read.text(Target::ServerSetting, L"weibo_key", weibo, L"web_weibo_key");
        read.text(Target::ServerSetting, L"oa_host", oa, L"web_oa_host");
        read.text(Target::ServerSetting, L"oa_key", oa, L"web_oa_key");
    } catch (const XmlError&) {
        return false;
    }
    // Set only after the last read, so that it can never be true for a partly read reply.
    config.complete = true;
    return true;
}

std::shared_mutex& SettingsMutex()
{
    // A local static is constructed on first use, under the language's own guard, so the mutex is
    // ready even for a caller that runs during start-up.
    static std::shared_mutex mutex;
    return mutex;
}

// Hands out a copy, so the caller uses the texts without holding the lock.
StressTestTexts GetStressTestTexts()
{
    std::lock_guard lock(g_stressMutex);
    return g_stress;
}

// Applies the whole list under one exclusive lock, so a reader holding SettingsMutex shared never
// sees half of a reply. The caller must not hold that mutex already, as it is not recursive.
void ApplyServerConfig(const ServerConfig& config, CIMSet& imset, CUserSet& userset)
{
    std::unique_lock lock(SettingsMutex());
    for (const ServerConfigValue& v : config.values) {
        switch (v.target) {
        case Target::ServerSetting:
            Assign(kServerFields, imset, v.key, v.value);
            break;
        case Target::UserText:
            Assign(kUserTexts, userset, v.key, v.value);
            break;
        case Target::UserSwitch:
            Assign(kUserSwitches, userset, v.key, v.on);
            break;
        case Target::StressTest: {
            // Taken inside SettingsMutex. GetStressTestTexts takes this one alone, so the two
            // cannot block each other; code that needs both must keep this order.
            std::lock_guard stress(g_stressMutex);
            if (v.key == L"stress_test_count")
                g_stress.count = v.value;
            else if (v.key == L"stress_test_period")
                g_stress.period = v.value;
            else
                g_stress.strategy = v.value;
            break;
        }
        case Target::Permission:
            userset.SetOption(PermissionItem{v.key, v.value, v.limit});
            break;
        }
    }
}

// Reads, applies, then saves. A partly read reply still changes the settings in memory but returns
// false before anything is saved. False also covers a missing settings object, in which case
// nothing is read.
bool UnPackIMConfig(CXmlDocument& document, CIMSet* imset, CUserSet* userset)
{
    if (!imset || !userset)
        return false;
    ServerConfig config;
    const bool complete = ReadServerConfig(document, config);
    ApplyServerConfig(config, *imset, *userset);
    if (!complete)
        return false;
    {
        // Saving reads the fields; the windows may read alongside.
        std::shared_lock lock(SettingsMutex());
        // ApplyServerConfig has released its exclusive lock by now; taking the shared one while
        // still holding that would deadlock.
        imset->Save();
        userset->Save();
    }
    return true;
}
