/*
 * Connects the relay's tip documents to the tray icon and sends the user's answers back. An
 * incoming document is parsed, changes the store, and the tray is then set from whichever tip is
 * oldest. Outgoing calls run on the link under the slot's lock and give false when there is no
 * link. Tips reach this object only between AddToSockApp and Detach.
 */
#include "tip_app_core.h"

#include "common/xml_document.h"

TipAppCore::TipAppCore(RelayLinkSlot& slot, IconOps& icons, std::unique_ptr<CTrayIcon> tray, IconHandle normalIcon)
    : m_slot(slot)
    , m_icons(icons)
    , m_tray(std::move(tray))
    , m_normalIcon(normalIcon)
    , m_store(icons)
{
}

TipAppCore::~TipAppCore()
{
    // No tip may arrive while the parts go away.
    Detach();
    if (m_tray)
        m_tray->StopFlick();
    // The tray goes before the store frees its icons, since the flicker may have been showing one
    // of them.
    m_tray.reset();
    m_store.Clear();
}

void TipAppCore::OnTipDocument(const CXmlDocument& document)
{
    HandleTipMessage(document);
}

int TipAppCore::HandleTipMessage(const CXmlDocument& document)
{
    TipMessage message;
    if (!ReadTipMessage(document, message)) {
        DebugOutput("tip程序未知的消息类型。\n");
        return 0;
    }
    switch (message.method) {
    case TipMethod::Add:
        m_store.Add(message.record);
        break;
    case TipMethod::Del:
        m_store.Remove(message.record.key);
        break;
    case TipMethod::Other:
        DebugOutput("tip程序未知的操作方法类型。\n");
        return 0;
    }
    // A del for a key that is not pending also gets here and returns 1.
    RefreshTray();
    return 1;
}

void TipAppCore::RefreshTray()
{
    if (!m_tray)
        return;
    const std::wstring oldest = m_store.Oldest();
    if (oldest.empty()) {
        m_tray->StopFlick();
        return;
    }
    IconHandle icon = m_store.IconOf(oldest);
    m_tray->StartFlick(icon ? icon : m_normalIcon);
}

bool TipAppCore::AddToSockApp()
{
    return m_slot.With([this](RelayLink& link) {
        link.SetSink(this);
        return true;
    });
}

void TipAppCore::Detach()
{
    m_slot.With([this](RelayLink& link) {
        // Another receiver may have attached itself since AddToSockApp; it is left in place.
        if (link.Sink() == this)
            link.SetSink(nullptr);
        return true;
    });
}

bool TipAppCore::Login()
{
    return m_slot.With([](RelayLink& link) { return link.SendTipLogin(); });
}

bool TipAppCore::SendTipAll(bool show)
{
    return m_slot.With([show](RelayLink& link) { return link.SendTipAll(show); });
}

bool TipAppCore::SendTipReturn(const std::wstring& key)
{
    // This is a copy, so the dispatch thread may remove the tip while its text is being sent.
    auto record = m_store.RecordOf(key);
    if (!record)
        return false;
    const std::wstring body = BuildTranslateBody(DecodeTipReturn(record->retXml));
    return m_slot.With([&body](RelayLink& link) { return link.SendBody(body); });
}

void TipAppCore::OpenOldest()
{
    const std::wstring oldest = m_store.Oldest();
    if (oldest.empty())
        return;
    // Sending comes before the removal because the return text is read from the store. The result
    // is ignored: the tip goes away even when nothing could be sent.
    SendTipReturn(oldest);
    m_store.Remove(oldest);
    RefreshTray();
}

int TipAppCore::RegDefaultIcon(const std::wstring& name, IconHandle icon)
{
    // A null name is refused by the caller; an empty one is a name like any
    // other, the one a tip without default_icon looks up.
    if (icon == 0)
        return 0;
    return m_store.RegisterDefault(name, icon) ? 1 : 0;
}
