// The hover contact card's decisions; see popup_card_logic.h.
#include "cards/popup_card_logic.h"

#include "event/client_log.h"
#include "message/stanza_readers.h"
#include "platform/log.h"

#include <algorithm>

namespace {

// Decides where a hover contact card goes and what it shows. ShowUser takes a contact, sets the
// basic texts, then fills the details from the cache file or, failing that, sends a request. The
// reply is parsed in HandleReply, away from the card, and posted back to OnVCardReply or
// OnVCardError. m_pendingId ties a posted answer to the request the card is waiting for, and
// m_alive tells posted work whether the card still exists. Settings are fetched again in each
// step, so any step has to cope with having none.
void LogLine(const char* file, int line, const char* text)
{
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    platform::Write_LogA(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, file, line, "%s", text);
}

void LogNoSettings(const char* file, int line)
{
    LogLine(file, line, "p = v");
}

} // namespace

CardPlace PlaceCardBeside(const windowplace::Box& area, const windowplace::Box& main, int rowTop, int width, int height,
                          const std::vector<windowplace::Box>& onTop)
{
    using windowplace::Box;
    int top = rowTop;
    if (!area.empty()) {
        // The bottom limit is applied before the top one, so a card taller than the area keeps its
        // top edge visible. In an area from 0 to 1000, row top 800 and height 300 give 700; height
        // 1200 gives -200, then 0.
        top = std::min(top, area.bottom - height);
        top = std::max(top, area.top);
    }
    auto at = [&](int left) { return Box{left, top, left + width, top + height}; };
    // Only left and right are tested, because the top has already been clamped.
    auto fits = [&](const Box& box) { return area.empty() || (box.left >= area.left && box.right <= area.right); };
    auto free = [&](const Box& box) {
        return std::none_of(onTop.begin(), onTop.end(), [&](const Box& w) { return windowplace::Overlap(box, w); });
    };
    std::vector<Box> sides;
    // Left is listed first, so it wins when both sides fit and are free, and also when both are
    // covered.
    for (const Box& side : {at(main.left - width), at(main.right)})
        if (fits(side))
            sides.push_back(side);
    for (const Box& side : sides)
        if (free(side))
            return CardPlace{side, true};
    if (!sides.empty())
        return CardPlace{sides.front(), false};
    // Neither side has room: the wider one, the card moved inside the area.
    const bool left = area.empty() || main.left - area.left >= area.right - main.right;
    // With an area from 0 to 1000, main from 100 to 950 and width 200, the left has 100 free and
    // the right 50. The card starts at -100 and, once moved inside, overlaps main, so the result's
    // flag is false.
    const Box placed = windowplace::FitInside(at(left ? main.left - width : main.right), area);
    return CardPlace{placed, free(placed) && !windowplace::Overlap(placed, main)};
}

// m_alive is a shared cell holding this pointer. Reply handlers keep only a weak reference to it,
// so they neither extend the card's life nor call into it once the destructor has nulled the cell.
CPopupCardLogic::CPopupCardLogic(std::wstring cacheFile, SettingsSource settings, Peer peer, Poster poster,
                                 const platform::Clock& clock)
    : m_cacheFile(std::move(cacheFile)),
      m_settings(std::move(settings)),
      m_peer(std::move(peer)),
      m_poster(std::move(poster)),
      m_clock(clock),
      m_alive(std::make_shared<CPopupCardLogic*>(this))
{
}

CPopupCardLogic::~CPopupCardLogic()
{
    // No reply handler runs past this point, and replies already posted
    // find the card gone.
    m_owner.dropAll();
    *m_alive = nullptr;
}

void CPopupCardLogic::Changed()
{
    // Raised before the callback, so a listener that reads the revision sees the new value.
    ++m_revision;
    if (onChanged)
        onChanged();
}

MailRowMode CPopupCardLogic::MailMode() const
{
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    if (!settings || !settings->showMailAddr)
        return MailRowMode::Unchanged;
    return settings->enableSendmail ? MailRowMode::Link : MailRowMode::Plain;
}

// Returns 0 for a null entry, for the contact already on a visible card and when there are no
// settings. Returns 1 once the card is filled, and also for the user's own account, which leaves
// the card untouched.
int CPopupCardLogic::ShowUser(const UserEntry* entry, bool visible)
{
    if (!entry)
        return 0;
    if (visible && entry->uid == m_currentUid)
        return 0;
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    if (settings && entry->uid == settings->ownAccount)
        return 1;
    // Must be set before ReadCardCache and RequestVCard, which both look up m_currentUid.
    m_currentUid = entry->uid;
    m_avatar = entry->avatar;
    // The status is loaded once, so the flag and the state text below cannot disagree.
    m_offline = entry->status.load() == kStatusOffline;
    m_male = entry->male != 0;
    m_nameText = entry->nickname.empty() ? entry->uid.str() : entry->nickname;
    m_stateText = m_offline ? L"离线" : L"在线";
    // A reply to an earlier request no longer belongs on this card.
    m_pendingId = 0;
    if (!settings) {
        LogNoSettings(__FILE__, __LINE__);
        Changed();
        return 0;
    }
    m_moodText = entry->mood;
    if (settings->enableSns && onStartSnsLoad)
        onStartSnsLoad(m_currentUid);
    // A cache hit has already called Changed, so the listener hears twice; after a request, the
    // details arrive in a later change.
    if (!ReadCardCache())
        RequestVCard();
    Changed();
    return 1;
}

void CPopupCardLogic::SetMailAddress(const std::wstring& address, const std::optional<CardSettings>& settings)
{
    if (settings && settings->showMailAddr) {
        if (settings->enableSendmail) {
            m_texts.mailLink = address;
        } else {
            m_texts.mailText = address;
        }
        // Kept apart from the displayed texts because OnMailLink compares it with the user's own
        // account.
        m_mailAddress = address;
    } else {
        m_texts.mailLink.clear();
        m_texts.mailText.clear();
    }
}

bool CPopupCardLogic::ReadCardCache()
{
    const std::optional<CardCacheEntry> entry = ReadCardCacheEntry(m_cacheFile, m_currentUid);
    // Returning false here leaves the texts alone and makes ShowUser ask the server.
    if (!entry || !IsCardFresh(*entry, m_clock.nowMs()))
        return false;
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    if (!settings) {
        LogNoSettings(__FILE__, __LINE__);
        return false;
    }
    m_texts.name = DoubleAmpersands(entry->name);
    m_texts.department = entry->department;
    m_texts.duty = DoubleAmpersands(entry->duty);
    SetMailAddress(entry->email.empty() ? m_currentUid : entry->email, settings);
    // A number the settings hide is overwritten with an empty string, so the previous contact's
    // number does not linger.
    m_texts.telephone = settings->showTel ? entry->telphone : std::wstring();
    m_texts.extension = settings->showTel ? entry->extension : std::wstring();
    m_texts.mobile = settings->showPho ? entry->mobphone : std::wstring();
    Changed();
    return true;
}

bool CPopupCardLogic::RequestVCard()
{
    if (!m_peer.nextId || !m_peer.registerResult || !m_peer.send || !m_peer.buildRequest)
        return false;
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    // Copied now because the handler runs on another thread and must not go through the card for
    // its settings.
    const std::wstring account = settings ? settings->ownAccount : std::wstring();
    const int id = m_peer.nextId();
    const std::wstring text = m_peer.buildRequest(m_currentUid, id);
    // The handler runs on the parse thread; it touches nothing of the card.
    std::weak_ptr<CPopupCardLogic*> alive = m_alive;
    Poster poster = m_poster;
    platform::ResultHandler handler = [alive, poster, account, id](CXmlDocument& reply) {
        return HandleReply(reply, alive, poster, account, id);
    };
    // Registered before sending, so even an immediate reply finds its handler. Zero means success,
    // and m_owner lets the destructor drop the handler.
    if (m_peer.registerResult(id, std::move(handler), &m_owner) != 0) {
        LogLine(__FILE__, __LINE__, "注册QueryVCard失败");
        return false;
    }
    m_pendingId = id;
    if (m_peer.send(text) == -1) {
        LogLine(__FILE__, __LINE__, "发送GetUserVCard失败");
        // No reply comes for a request never sent: its handler goes now
        // rather than staying registered for good.
        if (m_peer.unregister)
            m_peer.unregister(id);
        m_pendingId = 0;
        return false;
    }
    return true;
}

// Works from its arguments alone. An empty document, an unreadable card and an error reply give
// false; a posted card and any other reply type give true.
bool CPopupCardLogic::HandleReply(CXmlDocument& reply, const std::weak_ptr<CPopupCardLogic*>& alive,
                                  const Poster& poster, const std::wstring& account, int id)
{
    // It parses (the parser refreshes the cache) and hands the result to
    // the UI thread.
    const pugi::xml_node root = reply.Document().first_child();
    if (!root)
        return false;
    const std::wstring type = GetNodeAttribute(root, L"type");
    if (type == L"ok") {
        SevenStringRecord card;
        if (!UnPackBusinessCard(reply, card, account))
            return false;
        std::wstring uid;
        try {
            uid = GetSubNodeText(GetSubNode(GetSubNode(reply.Document(), L"iq"), L"vcard"), L"uid");
        } catch (const XmlError&) {
            return false;
        }
        // The task holds copies of the uid and card, so it does not depend on the reply document,
        // which may be gone when it runs.
        if (poster)
            poster([alive, id, uid, card] {
                if (auto self = alive.lock(); self && *self)
                    (*self)->OnVCardReply(id, uid, card);
            });
        return true;
    }
    if (type == L"error") {
        if (poster)
            poster([alive, id] {
                if (auto self = alive.lock(); self && *self)
                    (*self)->OnVCardError(id);
            });
        return false;
    }
    return true;
}

// Feeds a reply through the same path as a registered handler; the card changes only if requestId
// is the pending one.
bool CPopupCardLogic::QueryVCard(CXmlDocument& reply, int requestId)
{
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    return HandleReply(reply, m_alive, m_poster, settings ? settings->ownAccount : std::wstring(), requestId);
}

void CPopupCardLogic::OnVCardReply(int requestId, const std::wstring& uid, const SevenStringRecord& card)
{
    // Only the answer to the card's current request, about the contact it
    // shows, may fill it; a late reply for someone else is dropped (its
    // cache section was still refreshed by the parser).
    if (requestId != m_pendingId || uid != m_currentUid)
        return;
    // Cleared first, so a second answer to the same request no longer matches.
    m_pendingId = 0;
    ShowVCard(card);
}

void CPopupCardLogic::OnVCardError(int requestId)
{
    if (requestId != m_pendingId)
        return;
    m_pendingId = 0;
    ClearDetails();
}

// The record's order differs from the display order: s5 is the telephone, s6 the mobile and s7 the
// extension.
void CPopupCardLogic::ShowVCard(const SevenStringRecord& card)
{
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    SetMailAddress(card.s4.empty() ? m_currentUid : card.s4, settings);
    m_texts.name = DoubleAmpersands(card.s1);
    m_texts.department = card.s2;
    m_texts.duty = DoubleAmpersands(card.s3);
    // Without settings both numbers count as hidden, whereas ReadCardCache gives up in that case.
    const bool tel = settings && settings->showTel;
    const bool pho = settings && settings->showPho;
    m_texts.telephone = tel ? card.s5 : std::wstring();
    m_texts.extension = tel ? card.s7 : std::wstring();
    m_texts.mobile = pho ? card.s6 : std::wstring();
    Changed();
}

void CPopupCardLogic::ClearDetails()
{
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    // Falls back to the uid, as an empty email does elsewhere.
    if (settings && settings->showMailAddr)
        m_mailAddress = m_currentUid;
    m_texts.name.clear();
    m_texts.department.clear();
    m_texts.duty.clear();
    m_texts.telephone.clear();
    m_texts.extension.clear();
    m_texts.mobile.clear();
    Changed();
}

MailAction CPopupCardLogic::OnMailLink() const
{
    const std::optional<CardSettings> settings = m_settings ? m_settings() : std::nullopt;
    if (!settings) {
        LogNoSettings(__FILE__, __LINE__);
        return MailAction::NoSettings;
    }
    if (!settings->showMailAddr || !settings->enableSendmail)
        return MailAction::None;
    // Tested before the address, so whether the contact is the user matters only for webmail: the
    // own address opens the inbox, another one a new message.
    if (settings->sendmailType == kBuiltInComposer)
        return MailAction::Composer;
    return m_mailAddress == settings->ownAccount ? MailAction::WebmailInbox : MailAction::WebmailCompose;
}
