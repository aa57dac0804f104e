// The protocol side of announcements: asks the server for the ids of the
// current announcements, fetches the details of every id the announcement
// list dialog does not show yet, marks each read or unread from the local
// announcement store, hands it to the dialog, publishes and deletes.
//
// Reply handlers only read the reply on the session's parse thread; what
// follows (the pending ids, the calls into the dialog) runs on the UI thread
// through a queued call. Handlers belong to the module: when it goes away
// they are removed, and a reply still in flight reaches nobody.
#pragma once

#include "message/records.h"
#include "modules/ui_queue.h"
#include "platform/result_registry.h"
#include "platform/winmsg.h"

#include <memory>
#include <string>
#include <vector>

// What the module needs of the announcement list dialog. UI thread.
class IProclaimDialog {
public:
    virtual ~IProclaimDialog() = default;
    // Is this announcement already listed?
    virtual bool HasProclaim(const std::wstring& id) = 0;
    // Is this announcement recorded as read in the local announcement store?
    virtual bool IsProclaimRead(const std::wstring& id) = 0;
    // Takes a fetched announcement: s1 id, s2 sender, s3 publishing time,
    // s4 expiry time, s5 subject, s6 body, s7 read flag ("1" or "0").
    virtual void OnProclaimItem(std::unique_ptr<SevenStringRecord> record, int flag) = 0;
    // A fresh packet id and a new list request.
    virtual void RefreshList() = 0;
    // The outcome of DeleteProclaim: true once the server confirmed it;
    // false when it refused, or the request could not be sent.
    virtual void OnProclaimDeleted(const std::wstring& id, bool deleted)
    {
        (void)id;
        (void)deleted;
    }
};

// UI thread (made, used and destroyed there).
class CProclaimModule {
public:
    CProclaimModule();
    ~CProclaimModule();
    CProclaimModule(const CProclaimModule&) = delete;
    CProclaimModule& operator=(const CProclaimModule&) = delete;

    // The dialog sets itself up as the receiver when it initialises.
    void Init(platform::WindowHandle ownerWindow, IProclaimDialog* dialog);

    // `packetId` is the decimal id the caller took from the packet counter.
    void RequestProclaimList(const std::wstring& packetId);
    // 1 when the request was handed to the session, else 0.
    int SendProclaim(const std::wstring& expireTime, const std::wstring& packetId, const std::wstring& to,
                     const std::wstring& subject, const std::wstring& body);
    void RequestProclaimDetail(const std::wstring& id);
    // The outcome reaches the dialog's OnProclaimDeleted, always queued: the
    // announcement leaves the list only once the server has deleted it, and
    // a refused or unsent deletion is told rather than looking done.
    void DeleteProclaim(const std::wstring& id);

    // Ids whose details were asked for and not answered yet.
    const std::vector<std::wstring>& PendingIds() const { return m_pending; }
    platform::WindowHandle OwnerWindow() const { return m_ownerWindow; }

private:
    // The reply handlers read their reply on the session's thread and finish
    // here, on the UI thread, with what they read.
    void GetProclaimListResult(const std::vector<std::wstring>& ids);
    void GetProclaimItemResult(const std::wstring& requestedId, std::unique_ptr<SevenStringRecord> record);
    void dropPending(const std::wstring& id);

    platform::WindowHandle m_ownerWindow = 0;
    IProclaimDialog* m_dialog = nullptr;
    std::vector<std::wstring> m_pending;
    UiQueue m_queue;
    platform::ResultOwner m_handlers; // dropped first on destruction
};
