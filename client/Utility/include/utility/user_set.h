// What the client remembers per account (profile texts, settings-page
// switches, hot keys, chat font, auto-reply texts, server-pushed feature
// switches and permission items), kept in userset.ini in the personal folder,
// one section per account.
// UI thread; the configuration reply's reader fills the feature switches and
// permission items on the parse thread while the UI is idle after sign-in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/sigslot.h"

// Mask and effect bits of the chat font, as the rich edit numbers them.
inline constexpr uint32_t CFM_BOLD = 0x00000001;
inline constexpr uint32_t CFM_ITALIC = 0x00000002;
inline constexpr uint32_t CFM_UNDERLINE = 0x00000004;
inline constexpr uint32_t CFM_STRIKEOUT = 0x00000008;
inline constexpr uint32_t CFM_FACE = 0x20000000;
inline constexpr uint32_t CFM_COLOR = 0x40000000;
inline constexpr uint32_t CFM_SIZE = 0x80000000;
inline constexpr uint32_t CFE_BOLD = 0x00000001;
inline constexpr uint32_t CFE_ITALIC = 0x00000002;
inline constexpr uint32_t CFE_UNDERLINE = 0x00000004;
inline constexpr uint32_t CFE_STRIKEOUT = 0x00000008;
inline constexpr uint32_t CFE_AUTOCOLOR = 0x40000000;

// The chat font in the rich edit's character-format layout.
struct ChatCharFormat {
    uint32_t cbSize = 92;
    uint32_t dwMask = CFM_SIZE | CFM_COLOR;
    uint32_t dwEffects = CFE_AUTOCOLOR;
    int32_t yHeight = 200; // twips
    int32_t yOffset = 0;
    uint32_t crTextColor = 0; // 0x00BBGGRR
    uint8_t bCharSet = 0;
    uint8_t bPitchAndFamily = 0;
    std::wstring szFaceName = L"微软雅黑"; // at most 31 characters
};

// One permission item of the server's configuration reply.
struct PermissionItem {
    std::wstring name;
    std::wstring enable; // "yes" grants
    std::wstring limit;  // decimal limit where the item has one
};

class CUserSet {
public:
    CUserSet();

    // Reads the account's section of userset.ini. False when the file is
    // missing (the three built-in auto-reply texts are then put in), empty
    // or unreadable; keys the section lacks keep the values in memory.
    bool Load(const std::wstring& section);
    // True when userset.ini of the current personal folder has the section.
    static bool HasSection(const std::wstring& section);
    // Writes every stored field to the account's section; false (writing
    // nothing) for an empty account or when the file cannot be written.
    bool Save();

    // Adds the item, or updates the enable and limit texts of the one
    // already known by that name.
    void SetOption(const PermissionItem& item);
    bool HasPermission(const std::wstring& name) const;
    // The item's limit text into `text` when it exists (else untouched);
    // true when its enable text is exactly "yes".
    bool GetPermissionText(const std::wstring& name, std::wstring& text) const;
    // The limit as a decimal number when GetPermissionText gives true.
    bool GetPermissionLimit(const std::wstring& name, int32_t& limit) const;
    const std::map<std::wstring, PermissionItem>& PermissionItems() const { return m_permissions; }

    // The avatar folder followed by the avatar id.
    std::wstring GetAvatarPath() const;

    // userset.ini in the current personal folder.
    static std::wstring FilePath();

    std::wstring account; // the section name
    std::wstring password; // memory only
    std::wstring nickname;
    std::wstring avatarId; // md5 of the avatar file
    std::wstring mood;
    std::wstring sendMailType = L"1124";
    std::wstring department;
    std::wstring gender;
    int32_t unreadEmail = 0;
    int32_t frdOrderBy = 2;
    int32_t frdViewLabel = 2;
    int32_t orgOrderBy = 1;
    int32_t orgViewLabel = 1;
    // Hot keys as virtual-key codes (upper-case letters).
    int32_t hkSendMsg = 83;
    int32_t hkCloseChatDlg = 67;
    int32_t hkGetMsg = 88;
    int32_t hkSnap = 68;
    int32_t hkShowMainWnd = 66;
    int32_t hkLockMainWnd = 73;

    // User switches.
    bool bNodgeTip = true;
    bool bOnlineTip = true;
    bool bEmailTip = true;
    bool bSaveHistoryPath = true;
    bool bShowOnline = false;
    bool bDetail = false;
    bool bShowCard = true;
    bool bAutoRun = false;
    bool bCtrlEnter = false;
    bool bmailOrgset = false;
    bool bMsnLogIn = false;
    bool bVote = false;
    bool bAutoReply = true;
    bool bTipChangestate = false;
    bool bShowTipClose = true;
    bool bCloseSetMin = true;
    bool bShowFriendList = true;
    bool bShowProclaim = false;
    bool bShowCanledar = false;
    bool bShowMsn = false;
    bool bShowWebLogin = false;
    bool bShowPanelMgr = false;
    bool bPopupMsg = false;
    bool bTopMost = true;

    // Feature switches the server pushes.
    bool enable_autolog = false;
    bool enable_mailsso = false;
    bool enable_msn = false;
    bool enable_multivideo = false;
    bool enable_remote_assist = false;
    bool enable_sendfile = false;
    bool enable_sendmail = false;
    bool enable_sendsms = false;
    bool enable_skinchange = true;
    bool enable_sns = false;
    bool enable_struct = false;
    bool enable_video = false;
    bool enable_voice = false;
    bool enable_voice_message = false;
    bool enable_webstore_sso = false;
    bool enable_show_weibo = false;
    bool enable_show_oa = false;
    bool enabled_show_mail_addr = false;
    bool enabled_show_pho = false;
    bool enabled_show_tel = false;

    // The mail signature: 0 none, 1 the user's own, 2 the business card.
    // Memory only: every sign-in starts without a signature.
    int32_t mailSignature = 0;
    // The mail notice interval in seconds ("30", "60", "90", "120" or
    // empty), chosen on the general settings page. Memory only.
    std::wstring mailNoticeInterval;

    ChatCharFormat charFormat;
    std::vector<std::wstring> autoReplyTexts;
    int32_t autoReplyTip = 0; // 0 to 10

    // Single sign-on secrets of the configuration reply: memory only.
    std::wstring mailLoginSecret;
    std::wstring mailLoginApiSecret;
    std::wstring mailLoginAuthKey;

    sigslot::signal0 AvatarChanged;
    sigslot::signal0 SettingsChanged;

private:
    void resetFeatureSwitches();

    std::map<std::wstring, PermissionItem> m_permissions;
};
