/*
 * Builds the in-memory data the add-contact tests run on and replaces the dialogs' outside
 * connections with recorders. ContactWorld is filled from a roster stanza and directory calls.
 * StanzaLog stores outgoing text, while handlers registered through TestServices go to the real
 * result registry, where Deliver fetches them by id. The lambdas in TestServices refer to the
 * world, the log and the fixture itself, so all three must outlive any use of the services.
 */
#include "addcontact_fixture.h"

#include "common/xml_document.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace actest {

namespace {

UserEntry User(const std::wstring& uid, const std::wstring& realName)
{
    UserEntry entry;
    entry.uid = uid;
    entry.realName = realName;
    return entry;
}

} // namespace

ContactWorld::ContactWorld()
{
    App();
    CXmlDocument roster(
        "<iq type=\"ok\" id=\"2\" method=\"roster\">"
        "<group name=\"同学\" pos=\"3\"><item uid=\"bob@corp\" name=\"Bob\"/></group>"
        "<group name=\"联系人\" pos=\"1\"><item uid=\"carol@corp\" name=\"Carol\"/></group>"
        "<group name=\"黑名单\" type=\"sys\" pos=\"5\"><item uid=\"spam@corp\"/></group>"
        "</iq>");
    roster.Load();
    friends.LoadList(roster);
    GroupInfo department;
    department.id = L"d1";
    department.name = L"研发部";
    directory.AddGroup(department);
    for (const auto& [uid, name] : std::vector<std::pair<std::wstring, std::wstring>>{
             {kMe, L"我"}, {L"bob@corp", L"鲍勃"}, {L"carol@corp", L"卡罗尔"}, {L"dave@corp", L"戴夫"},
             {L"erin@corp", L"艾琳"}})
        directory.AddUser(User(uid, name), L"d1");
}

std::function<int(const std::wstring&)> StanzaLog::Sender()
{
    return [this](const std::wstring& text) {
        // Counts stanzas already stored: with failAfter 1 the first send is kept and the second
        // returns -1. A failed send is not stored, so later ones fail too.
        if (failAfter >= 0 && static_cast<int>(sent.size()) >= failAfter)
            return -1;
        sent.push_back(text);
        return static_cast<int>(text.size());
    };
}

// False means either that no handler was found for the id or that the handler itself returned
// false.
bool StanzaLog::Deliver(int id, const std::string& xml)
{
    platform::ResultHandler handler = platform::Take_IQ_Func(id);
    if (!handler)
        return false;
    // On a thread of its own, as the session's parse task runs it.
    bool result = false;
    std::thread parse([&] {
        CXmlDocument document{std::string_view(xml)};
        document.Load();
        result = handler(document);
    });
    // The thread uses locals by reference, so it must end before they do; only then is result
    // read.
    parse.join();
    return result;
}

TestServices::TestServices(ContactWorld& world, StanzaLog& log)
{
    services.context = [&world] { return world.Context(); };
    services.pending = &pending;
    services.send = log.Sender();
    services.nextId = [&log] { return ++log.nextId; };
    services.registerResult = [&log](int id, platform::ResultHandler handler, platform::ResultOwner* owner) {
        log.registered.push_back(id);
        return platform::Reg_IQ_Result(id, std::move(handler), owner);
    };
    services.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
    services.notice = [this](QWidget*, const Refusal& refusal) { notices.push_back(refusal.text); };
    services.friendAdded = [this](const std::wstring& uid, const FiledFriend& filed) {
        friendsAdded.push_back(uid + L"|" + filed.group);
    };
    // Cache file names carry the account and this time: tests running side
    // by side (the same account) must not share a name.
    static std::atomic<int64_t> serial{0};
    // Process 42 gets 42001000 for its first fixture and 42002000 for its second. The clock then
    // stands still for that fixture.
    const int64_t start = int64_t{1000000} * ::getpid() + 1000 * ++serial;
    services.now = [start] { return start; };
    services.currentYear = [] { return 2012; };
}

} // namespace actest
