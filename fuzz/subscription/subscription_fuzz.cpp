// Contact requests and answers as a peer may send them: any bytes as the
// presence stanza the main window's router reads (request, answer, the
// groups of both items) and acts on through a host that does nothing.
#include "chat/main_router.h"

#include "common/xml_document.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Runs each input through two paths. The bytes are first parsed into a probe document that both
// subscription parsers read directly, then parsed again from a second document that goes through
// the router as a WM_SUBSCRIPTION message. Parsed records and the router's result are dropped, so
// a run fails only by crashing or tripping a sanitizer. The host reports a user who is present and
// not locked, while its lookups come back null or empty, so the router has to cope with both.
class QuietHost : public IMainRouterHost {
public:
    bool HasMessageParser() override { return false; }
    platform::WindowHandle MainWindow() override { return 0; }
    CUserSet* UserSet() override { return nullptr; }
    bool HasUser() override { return true; }
    bool IsLocked() override { return false; }
    bool SetMailCount(int) override { return true; }
    bool PlaySound(SoundEvent) override { return false; }
    bool HasToastManager() override { return false; }
    std::vector<UserEntry> FriendEntries(const std::wstring&) override { return {}; }
    bool IsDirectoryUser(const std::wstring&) override { return false; }
    std::wstring OrganisationName(const std::wstring& uid) override { return uid; }
    bool AddFriend(const std::wstring&, const std::wstring&, const std::wstring&) override { return true; }
    std::optional<UserEntry> FindFriendInGroup(const std::wstring&, const std::wstring&) override { return {}; }
    void PostToFriendList(uintptr_t, std::unique_ptr<UserEntry>) override {}
    void ApplyPresence(const PresenceRecord&) override {}
    bool HasRequestWindow(const std::wstring&, const std::wstring&) override { return false; }
    void OpenRequestWindow(const FourStringRecord&) override {}
    void ShowNoticeTip(const std::wstring&) override {}
    int ToastCount() override { return 0; }
    bool ShowToast(const std::wstring&, const std::wstring&) override { return false; }
    void MessageBox(const std::wstring&, const std::wstring&) override {}
    void OpenSmsComposer(const std::wstring&) override {}
    bool CreateGroupChat(const std::wstring&, const std::vector<std::wstring>&) override { return false; }
};

// Every answer finds a request waiting.
class EveryoneAsked : public IPendingContactRequests {
public:
    // Nothing is used up by taking: the same group comes back for any argument, however often it
    // is asked.
    std::optional<std::wstring> TakePendingRequest(const std::wstring&) override { return L"friends"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CXmlDocument probe(bytes);
    // The outcome of loading is ignored on purpose of coverage: both parsers also run on input
    // that is not well-formed, including empty input.
    probe.Load();
    FourStringRecord request;
    ParseSubscriptionRequest(probe, request);
    SubscriptionAnswerRecord answer;
    ParseSubscriptionAnswer(probe, answer);

    // Neither object has fields, so sharing them between runs carries nothing over; the router is
    // built anew for each input.
    static QuietHost host;
    static EveryoneAsked pending;
    CMainMessageRouter router(host, &pending);
    // Allocated on the heap because the pointer travels as an integer argument; this function does
    // not delete it after the call.
    auto* document = new CXmlDocument(bytes);
    intptr_t result = 0;
    router.Handle(WM_SUBSCRIPTION, 0, reinterpret_cast<intptr_t>(document), result);
    return 0;
}
