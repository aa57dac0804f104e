// The contact details dialog's decisions, without widgets: the texts of its
// two pages, filled first from the search row the dialog was opened for and
// then from the vCard reply, and the vCard request. The search row's values
// reach the controls together with the reply (Shown() changes only then);
// the request waits for its reply for as long as the dialog stays open.
// UI thread; the vCard reply is parsed on the parse thread and handed over
// through the poster. Registrations go with the object.
#pragma once

#include "addcontact/server_peer.h"
#include "controls/search_list.h"
#include "message/records.h"
#include "platform/result_registry.h"

#include <functional>
#include <memory>
#include <string>

struct ContactDetailsTexts {
    // Summary page: account, nickname, full name, gender, department, duty, mobile.
    std::wstring account, nickname, fullName, gender, department, duty, mobile;
    // Details page: e-mail, native place, hobbies, birthday, telephone, remark.
    std::wstring email, nativePlace, hobbies, birthday, telephone, remark;
};

class CContactDetailsLogic {
public:
    using Peer = ServerPeer;
    using Poster = std::function<void(std::function<void()>)>;

    CContactDetailsLogic(std::wstring uid, Peer peer, Poster poster);
    ~CContactDetailsLogic();
    CContactDetailsLogic(const CContactDetailsLogic&) = delete;
    CContactDetailsLogic& operator=(const CContactDetailsLogic&) = delete;

    const std::wstring& Uid() const { return m_uid; }
    // The row's nickname, full name, gender ("女" for "F", else "男") and birthday.
    void FillFromSearchRow(const SearchResultRow& row);
    // Sends the vCard request; false when nothing went out.
    bool RequestVCard();
    // UI thread: the card of a reply of type "ok".
    void RefreshFromCard(const SevenStringRecord& card);
    // Drops the registration: a later reply reaches nothing.
    void Close();

    // What the pages' members hold, and what their controls show.
    const ContactDetailsTexts& Members() const { return m_members; }
    const ContactDetailsTexts& Shown() const { return m_shown; }
    int PendingRequest() const { return m_pendingId; }

    std::function<void()> onChanged;

private:
    std::wstring m_uid;
    Peer m_peer;
    Poster m_poster;
    platform::ResultOwner m_owner;
    std::shared_ptr<CContactDetailsLogic*> m_alive;
    ContactDetailsTexts m_members;
    ContactDetailsTexts m_shown;
    int m_pendingId = 0;
};
