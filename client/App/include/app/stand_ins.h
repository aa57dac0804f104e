// Small stand-ins for the managers the application singleton and the login
// sequence hold but whose own libraries are not part of this program yet:
// the friend list, the organisation directory, the toast manager and the
// mail-account holder; and the face the start-up sees of the skin resources. Each offers the
// operations the client core calls, with the same names, so the real classes
// take their place without changes to the callers.
#pragma once

#include "common/xml_document.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A user of the friend list or the organisation directory.
struct UserEntry {
    std::wstring uid;
    std::wstring name;
    std::wstring realname;
    std::wstring avatar;
    uint8_t gender = 0; // non-zero: male
    int32_t status = 0; // 0 offline, 1 online, 2 busy, 3 away
};

// The friend-list model. LoadList runs on the parse thread, the lookups on
// any thread. Thread-safe.
class CFrindListMgr {
public:
    virtual ~CFrindListMgr() = default;
    // Reads the roster reply's groups and items; groups named "" or
    // "最近联系人" are skipped. Replaces the earlier list.
    void LoadList(CXmlDocument& roster);
    // Appends every entry of the uid; the number of entries.
    size_t GetUserEntries(const std::wstring& uid, std::vector<UserEntry>& entries) const;
    bool UpdateUserAvatar(const std::wstring& uid, const std::wstring& avatar);
    // True when added to the named group or already there; false without such a group.
    bool AddUser(const UserEntry& entry, const std::wstring& group);
    std::vector<std::wstring> GroupNames() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::wstring, std::vector<UserEntry>>> m_groups;
};

// The organisation directory's user store. Thread-safe.
class CUserStore {
public:
    // The first entry of the uid, copied into `entry`; false when none.
    bool FindUser(const std::wstring& uid, UserEntry& entry) const;
    void Replace(std::map<std::wstring, UserEntry> users);
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::wstring, UserEntry> m_users;
};

// The organisation directory. Parse thread for LoadOrgDocument.
class CUserOrgCtrlManager {
public:
    virtual ~CUserOrgCtrlManager() = default;
    // Writes the structure reply to "org.xml" in the personal folder and
    // reads its users. False when the file cannot be written.
    bool LoadOrgDocument(CXmlDocument& structure);
    CUserStore& store() { return m_store; }

private:
    CUserStore m_store;
};

// The mail-account holder: four words and a flag byte, all zero.
struct CImapUer {
    uint32_t words[4] = {0, 0, 0, 0};
    uint8_t flag = 0;
};

// The toast manager: held by the singleton so its lifetime is right; the
// windows use it.
class CPopWndMgr {};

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
