// The tip application's core: the tray icon, the store of pending tips fed
// by the relay link, and what the tray notification and the tip list do.
#pragma once

#include "relay_link.h"
#include "tip_store.h"
#include "tray_icon.h"

#include <memory>

// The UI thread calls it; the relay link's dispatch thread calls
// OnTipDocument. The store and the tray guard themselves.
class TipAppCore : public TipSink {
public:
    // `tray` may be null (then the tray operations do nothing).
    TipAppCore(RelayLinkSlot& slot, IconOps& icons, std::unique_ptr<CTrayIcon> tray, IconHandle normalIcon);
    ~TipAppCore() override;
    TipAppCore(const TipAppCore&) = delete;
    TipAppCore& operator=(const TipAppCore&) = delete;

    void OnTipDocument(const CXmlDocument& document) override;
    // 1 when the tip was added or removed, 0 otherwise.
    int HandleTipMessage(const CXmlDocument& document);
    // Flickers with the oldest tip's icon (the normal icon when it has none);
    // stops the flicker when no tip is pending.
    void RefreshTray();

    // Attaches to the library's relay link; false when there is none.
    bool AddToSockApp();
    void Detach();
    bool Login();
    bool SendTipAll(bool show);
    // Sends the return text of the pending tip with this key.
    bool SendTipReturn(const std::wstring& key);
    // Opens the oldest tip: its return text goes out and it is removed.
    void OpenOldest();

    int RegDefaultIcon(const std::wstring& name, IconHandle icon);

    TipStore& Store() { return m_store; }
    CTrayIcon* Tray() { return m_tray.get(); }
    IconOps& Icons() { return m_icons; }
    IconHandle NormalIcon() const { return m_normalIcon; }

private:
    RelayLinkSlot& m_slot;
    IconOps& m_icons;
    std::unique_ptr<CTrayIcon> m_tray;
    IconHandle m_normalIcon;
    TipStore m_store;
};
