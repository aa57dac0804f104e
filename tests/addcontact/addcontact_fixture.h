// What the add-contact tests share: a friend list and an organisation
// directory with a few accounts, a recorder of sent stanzas over the real
// result registry, and services for the dialogs built from them.
#pragma once

#include "addcontact/add_contact_dialogs.h"
#include "directory/friend_list.h"
#include "directory/user_store.h"
#include "platform/result_registry.h"
#include "testsupport/event_loop.h"
#include "testsupport/qt_app.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace actest {

inline constexpr wchar_t kMe[] = L"me@corp";

// Groups "同学" (bob@corp) and "联系人" (carol@corp), and the system group
// "黑名单". The directory knows me, bob, carol, dave and erin (all @corp).
class ContactWorld {
public:
    ContactWorld();
    ContactContext Context() { return ContactContext{kMe, &friends, &directory}; }

    CFrindListMgr friends;
    CUserStore directory;
};

// Sent stanzas and ids; replies registered in the real result registry.
class StanzaLog {
public:
    std::vector<std::wstring> sent;
    int failAfter = -1;          // sends beyond this many fail (-1: never)
    int nextId = 5000;
    std::vector<int> registered;

    std::function<int(const std::wstring&)> Sender();
    // Hands `xml` to the handler registered under `id`, as the parse thread would.
    bool Deliver(int id, const std::string& xml);
};

// Services for the dialogs over a world and a log; notices are recorded.
struct TestServices {
    TestServices(ContactWorld& world, StanzaLog& log);
    AddContactServices services;
    std::vector<std::wstring> notices;
    CPendingContactRequests pending;
    std::vector<std::wstring> friendsAdded;
};

inline QApplication& App() { return testsupport::TestApplication("addcontact_tests"); }

} // namespace actest
