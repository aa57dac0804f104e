// The history manager's access to one account's past conversations: the
// history store of the data folder with the current query filter, paging,
// counting, deleting and the text export, and the organisation file org.xml
// read into a contact map and a group map for display names.
#pragma once

#include "common/xml_document.h"
#include "platform/history_store.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

struct HistoryContact {
    std::wstring uid;
    std::wstring name;
    std::wstring nickname;
};

// UI thread only; no locking. At most one query is open at a time.
class CHistoryReader {
public:
    enum DocumentKind { kRootDocument = 1, kOrgDocument = 3 };

    // Opens dataFolder + "history.db" (a store that fails to open gives empty
    // views) and reads org.xml of the data folder. `appDir` is the program
    // folder (GetAppDir() when empty), where the skin's root.xml lives.
    explicit CHistoryReader(const std::wstring& dataFolder, const std::wstring& appDir = {});
    ~CHistoryReader();
    CHistoryReader(const CHistoryReader&) = delete;
    CHistoryReader& operator=(const CHistoryReader&) = delete;

    // Copies type, string, time, int, id, from, to, content and subject of
    // the record into the current filter; ct, cid and cr stay unset.
    void SetFilter(const his_feild_st& filter);
    const his_feild_st& Filter() const { return m_filter; }

    // Opens a query with the current filter at the 0-based offset, closing
    // any query still open; false when the store gives no query. With
    // bodies apart the records come without their content, which ReadBody
    // gives one record at a time.
    bool OpenQuery(int offset, history::bodies bodies = history::bodies::wide);
    // The next record or null at the end; valid until the next call.
    const his_feild_st* ReadNext();
    // The body (UTF-8, as stored) of the record ReadNext gave last, for a
    // query with bodies apart; false (and `body` empty) when there is none.
    bool ReadBody(std::string& body);
    void CloseQuery();
    int Count();
    // How many records the caller's filter selects, counted as Remove would
    // select them (the current filter stays).
    int CountMatching(const his_feild_st& filter);
    // Removes the records the caller's filter selects; the number removed
    // (at least 1 counts as success), below 1 on failure.
    int Remove(const his_feild_st& filter);

    // The peers of one-to-one history (both sides of every conversation),
    // ordered by uid, without the own account. Sets the current filter.
    std::set<std::wstring> CollectPeers(const std::wstring& ownAccount);

    // The cached root.xml or org.xml, loaded on first use (UTF-16LE files);
    // null when the file cannot be read or is not well formed.
    CXmlDocument* Document(DocumentKind kind);
    void ReleaseDocument(DocumentKind kind);

    const HistoryContact* FindContact(const std::wstring& uid) const;
    const std::set<std::wstring>* FindGroup(const std::wstring& id) const;
    // Name, else nickname, else the uid itself.
    std::wstring GetDisplayName(const std::wstring& uid) const;
    // The own account's label: its display name when org.xml knows it, else
    // the nickname the client keeps for the account in userset.ini of the
    // data folder, else the account.
    std::wstring OwnDisplayName(const std::wstring& account) const;
    const std::map<std::wstring, HistoryContact>& Contacts() const { return m_contacts; }
    const std::map<std::wstring, std::set<std::wstring>>& Groups() const { return m_groups; }

    // Writes the records of the current filter to a text file in the GBK code
    // page with CR LF line ends. False when no query can be opened or the file
    // cannot be written (no file is made when the query fails).
    bool ExportText(const std::wstring& path);

    const std::wstring& StorePath() const { return m_storePath; }

    // A damaged history.db is set aside as the client does (see
    // history::set_damage_handler). The damage met since the last call, at
    // the open or at any later read, that the user has not been told of:
    // whether every damaged file was kept aside; nothing when none was met.
    std::optional<bool> TakeDamage();
    // Called on the reader's thread each time damage is met, after it was
    // recorded for TakeDamage; the window tells the user from there.
    void SetDamageNotify(std::function<void()> notify) { m_damageNotify = std::move(notify); }

private:
    void LoadDirectory();
    void LoadGroup(XmlNode group);
    std::wstring DocumentPath(DocumentKind kind) const;

    std::wstring m_dataFolder;
    std::wstring m_appDir;
    std::wstring m_storePath;
    history m_store;
    history::query_handle m_query = 0;
    his_feild_st m_filter;
    std::unique_ptr<CXmlDocument> m_rootDoc;
    std::unique_ptr<CXmlDocument> m_orgDoc;
    std::map<std::wstring, HistoryContact> m_contacts;
    std::map<std::wstring, std::set<std::wstring>> m_groups;
    std::optional<bool> m_damage;
    std::function<void()> m_damageNotify;
};
