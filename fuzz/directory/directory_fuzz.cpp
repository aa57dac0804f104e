// Feeds one server document to the directory: the first byte picks the
// reader (the organisation structure, the roster, or one of the three
// directory replies), the rest is the document's UTF-8 text. Any text must
// be taken without crashing, and the store must keep its invariants.
#include "../fuzz_check.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Every entry sits in a known group, and the uid index agrees with the walk.
void Check(const CUserStore& store)
{
    std::vector<std::wstring> ids;
    store.GetGroupIds(ids);
    size_t entries = 0;
    for (const std::wstring& id : ids) {
        std::vector<UserEntry*> users;
        store.GetUsers(id, -1, users);
        entries += users.size();
        for (const UserEntry* user : users) {
            Require(user->groupId == id);
            Require(store.FindUser(user->uid) == store.FindUserByWalk(user->uid));
        }
    }
    Require(entries == store.EntryCount());
}

const char kOrganisation[] =
    "<iq type=\"ok\"><structure><group id=\"1\" name=\"A\"><group id=\"2\" name=\"B\"><user uid=\"a\"/></group>"
    "<user uid=\"b\"/></group></structure></iq>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CXmlDocument document{text};
    document.Load();
    switch (data[0] % 5) {
    case 0: {
        CUserOrgCtrlManager manager;
        manager.ParseDocument(document.Document());
        Check(manager.store());
        break;
    }
    case 1: {
        CFrindListMgr model;
        model.LoadList(document);
        std::vector<GroupInfo*> groups;
        model.GetGroupsInOrder(groups);
        Check(model.store());
        break;
    }
    default: {
        CUserOrgCtrlManager manager;
        pugi::xml_document organisation;
        organisation.load_string(kOrganisation);
        manager.ParseDocument(organisation);
        if (data[0] % 5 == 2)
            manager.GetOnlineUserResult(document, 0);
        else if (data[0] % 5 == 3)
            manager.GetOnlineUserNumResult(document, 0);
        else
            manager.GetUpdateOrgInfoResult(document, 0);
        Check(manager.store());
        break;
    }
    }
    return 0;
}
