// Interfaces through which the program hands the application singleton the
// parts it makes itself: the contact card (with CRecordedCard, the card of a
// main window without widgets), the skin resources (IAppSkin, with
// CPlainSkin for a singleton without a skin) and the mail-account record
// the singleton keeps for the mail checker. UI thread.
#pragma once

#include "app/pop_wnd.h"
#include "cards/contact_card.h"
#include "common/xml_document.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The contact card while no window shows one (the main window without
// widgets, and its tests): it remembers whom it would show. UI thread.
class CRecordedCard : public IContactCard {
public:
    int ShowUser(const UserEntry& entry) override
    {
        m_uid = entry.uid;
        m_shown = true;
        return 1;
    }
    void Close() override { m_shown = false; }
    bool IsShown() const override { return m_shown; }
    const std::wstring& ShownUid() const override { return m_uid; }

private:
    std::wstring m_uid;
    bool m_shown = false;
};

// The mail-account record: four words and a flag byte, zero until the
// mail checker fills it.
struct CImapUer {
    uint32_t words[4] = {0, 0, 0, 0};
    uint8_t flag = 0;
};


// The skin resources as the start-up uses them: open the skin and choose the
// skin index. The program wraps its skin engine's resources in this; without
// one the singleton uses CPlainSkin, which opens nothing. UI thread.
class IAppSkin {
public:
    virtual ~IAppSkin() = default;
    // 0 when the skin could be opened.
    virtual int Open() = 0;
    // Keeps the current index as the previous one and takes `index`.
    virtual void SelectSkin(int index) = 0;
    virtual int CurrentSkin() const = 0;
    virtual int PreviousSkin() const = 0;
    // Icons for the tray extension's icon table: of the skin image with this
    // id, and of a picture file; 0 when there is none. DestroyIcon gives
    // one back.
    virtual intptr_t CreateSkinIcon(int image) { (void)image; return 0; }
    virtual intptr_t CreateAvatarIcon(const std::wstring& path) { (void)path; return 0; }
    virtual void DestroyIcon(intptr_t icon) { (void)icon; }
};

class CPlainSkin : public IAppSkin {
public:
    int Open() override { return 0; }
    void SelectSkin(int index) override
    {
        m_previous = m_current;
        m_current = index;
    }
    int CurrentSkin() const override { return m_current; }
    int PreviousSkin() const override { return m_previous; }

private:
    int m_current = 0;
    int m_previous = -1;
};

// Makes the singleton's skin resources with a naming style; none set:
// CPlainSkin. Set before the singleton is built.
using AppSkinFactory = std::function<std::shared_ptr<IAppSkin>(int namingStyle)>;
void SetAppSkinFactory(AppSkinFactory factory);
