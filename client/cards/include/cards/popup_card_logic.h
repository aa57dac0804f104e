// The hover contact card's decisions, without widgets: whom it shows, what
// its business-card page holds, when the cache serves and when the server
// is asked, and which vCard replies may fill it. The widgets draw what this
// holds. UI thread, except QueryVCard (the session's parse thread), which
// only hands its result over through the poster.
#pragma once

#include "cards/card_cache.h"
#include "common/window_place.h"
#include "common/xml_document.h"
#include "directory/user_store.h"
#include "message/records.h"
#include "platform/result_registry.h"
#include "platform/sync.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The per-user settings the card reads.
struct CardSettings {
    std::wstring ownAccount;
    bool enableSns = false;
    bool enableSendmail = false;
    bool showMailAddr = false;   // enabled_show_mail_addr
    bool showTel = false;        // enabled_show_tel
    bool showPho = false;        // enabled_show_pho
    std::wstring sendmailType = L"1124";
};

// The built-in composer's setting value; anything else means webmail.
inline constexpr wchar_t kBuiltInComposer[] = L"1124";

// How the e-mail row shows the address.
enum class MailRowMode {
    Unchanged,  // the address is not shown: visibility left alone
    Link,       // a link that asks the page to send a mail
    Plain,      // plain text
};

// What the business-card page shows.
struct CardPageTexts {
    std::wstring name;        // "&" doubled
    std::wstring department;  // unchanged
    std::wstring duty;        // "&" doubled
    std::wstring mailLink;
    std::wstring mailText;
    std::wstring telephone;
    std::wstring extension;
    std::wstring mobile;
};

// What a click on the mail link does.
enum class MailAction {
    None,            // not allowed by the settings
    NoSettings,      // the settings are missing (the handler answers -1)
    Composer,        // the built-in composer for `mailAddress`
    WebmailInbox,    // the address is the own account
    WebmailCompose,  // a new webmail to `mailAddress`
};

// Where the hover card stands: beside the main window, level with the row
// it tells of (moved up inside the work area near the bottom), on the left
// or, without room there, on the right; never over the main window and so
// never under the pointer resting on the row, which would take the card
// away again the moment it moved. Of the two sides the first that no
// window on top covers; without such a side the first that fits, over the
// windows there. Only a main window too wide for either side leaves the
// card over part of it, on the side with more room. Plain values: frames
// in screen pixels.
struct CardPlace {
    windowplace::Box rect;
    // No window on top covers it: it may stand among the others.
    bool clear = true;
};
CardPlace PlaceCardBeside(const windowplace::Box& area, const windowplace::Box& main, int rowTop, int width, int height,
                          const std::vector<windowplace::Box>& onTop);

class CPopupCardLogic {
public:
    // The hooks the card needs from the session; tests replace them.
    struct Peer {
        std::function<int()> nextId;                                         // NextPacketId
        std::function<int(int id, platform::ResultHandler, platform::ResultOwner*)> registerResult;  // RegIQResult
        std::function<void(int id)> unregister;                              // drops a handler whose send failed
        std::function<int(const std::wstring& text)> send;                   // SendPacket; -1 failed
        std::function<std::wstring(const std::wstring& uid, int id)> buildRequest;  // BuildVCardRequest
    };
    // Runs a function on the UI thread later.
    using Poster = std::function<void(std::function<void()>)>;
    using SettingsSource = std::function<std::optional<CardSettings>()>;

    CPopupCardLogic(std::wstring cacheFile, SettingsSource settings, Peer peer, Poster poster,
                    const platform::Clock& clock = WallClock::instance());
    ~CPopupCardLogic();
    CPopupCardLogic(const CPopupCardLogic&) = delete;
    CPopupCardLogic& operator=(const CPopupCardLogic&) = delete;

    // Fills the card for a contact: 1 filled or skipped (the own account);
    // 0 for a null entry, the contact the visible card already shows, or
    // missing settings. `visible`: whether the card is on screen now.
    int ShowUser(const UserEntry* entry, bool visible);

    // The cache section of the current contact when it is fresh; fills the page.
    bool ReadCardCache();
    // Asks the server for the current contact's card; false when nothing was sent.
    bool RequestVCard();
    // The reply handler of request `requestId` (any thread; registered by
    // RequestVCard): parses (the parser refreshes the cache) and hands the
    // card to the UI thread, where it is shown only if it still answers the
    // current request. False when the reply is not a card.
    bool QueryVCard(CXmlDocument& reply, int requestId);
    // UI thread: a parsed reply for `uid` to request `requestId`.
    void OnVCardReply(int requestId, const std::wstring& uid, const SevenStringRecord& card);
    void OnVCardError(int requestId);
    void ShowVCard(const SevenStringRecord& card);
    void ClearDetails();

    MailAction OnMailLink() const;

    const std::wstring& CurrentUid() const { return m_currentUid; }
    const std::wstring& NameText() const { return m_nameText; }
    const std::wstring& StateText() const { return m_stateText; }
    const std::wstring& MoodText() const { return m_moodText; }
    const std::wstring& MailAddress() const { return m_mailAddress; }
    const CardPageTexts& Texts() const { return m_texts; }
    MailRowMode MailMode() const;
    // The id of the request whose reply the card waits for (0: none).
    int PendingRequest() const { return m_pendingId; }
    // The avatar to show: an empty path means the offline picture.
    bool Offline() const { return m_offline; }
    bool Male() const { return m_male; }
    const std::wstring& AvatarName() const { return m_avatar; }
    // Changes whenever the card's content changes, so the widgets know to repaint.
    uint64_t Revision() const { return m_revision; }
    // Called when the card or its space page must start loading `uid`.
    std::function<void(const std::wstring& uid)> onStartSnsLoad;
    // Called after every change of the content.
    std::function<void()> onChanged;

private:
    static bool HandleReply(CXmlDocument& reply, const std::weak_ptr<CPopupCardLogic*>& alive, const Poster& poster,
                            const std::wstring& account, int id);
    void SetMailAddress(const std::wstring& address, const std::optional<CardSettings>& settings);
    void Changed();

    std::wstring m_cacheFile;
    SettingsSource m_settings;
    Peer m_peer;
    Poster m_poster;
    const platform::Clock& m_clock;
    platform::ResultOwner m_owner;
    std::shared_ptr<CPopupCardLogic*> m_alive;

    std::wstring m_currentUid;
    std::wstring m_nameText;
    std::wstring m_stateText;
    std::wstring m_moodText;
    std::wstring m_avatar;
    bool m_offline = true;
    bool m_male = false;
    std::wstring m_mailAddress;
    CardPageTexts m_texts;
    int m_pendingId = 0;
    uint64_t m_revision = 0;
};
