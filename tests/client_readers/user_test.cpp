// The logged-in user: avatars into the cache, the own avatar, profile
// stanzas, presence stanzas and contact questions. Requests go to a
// recording sender; replies are handed to the handlers the user registered.
#include "message/avatar_cache.h"
#include "message/avatar_picture.h"
#include "message/user.h"
#include "stanza.h"

#include "blank_png.h"

#include "common/codec.h"
#include "common/sigslot.h"
#include "event/app_event.h"
#include "module/client_host.h"
#include "module/request.h"
#include "platform/folders.h"
#include "platform/result_registry.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

// Reads the file whole and unconverted. A missing file gives an empty string, so comparing with a
// non-empty picture also proves that the file exists.
std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(platform::W2UTF8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Receives the user's three named signals and owns what they carry.
class SignalLog : public sigslot::has_slots {
public:
    SignalLog()
    {
        connect(SIGNAL_ADD_USER_RET, &SignalLog::OnAddUser);
        connect(SIGNAL_SHOW_POPWND, &SignalLog::OnPopup);
        connect(SIGNAL_SHOW_HEADUI, &SignalLog::OnHeadUi);
    }

    void OnAddUser(std::uintptr_t, std::intptr_t document)
    {
        // The slot owns the document behind the integer and frees it on return, so only the root
        // name is kept for the test.
        std::unique_ptr<CXmlDocument> owned(reinterpret_cast<CXmlDocument*>(document));
        std::wstring root;
        owned->GetRootNodeName(root);
        events.push_back("add:" + platform::W2UTF8(root));
    }
    void OnPopup(std::uintptr_t single, std::intptr_t record)
    {
        std::unique_ptr<PresenceRecord> owned(reinterpret_cast<PresenceRecord*>(record));
        // The first signal argument tells a lone presence (1) from one taken out of a list (0). It
        // is kept apart from the events so that tests can compare each sequence by itself.
        singles.push_back(single);
        events.push_back("popup:" + platform::W2UTF8(owned->from));
    }
    void OnHeadUi(std::uintptr_t, std::intptr_t) { events.push_back("headui"); }

    std::vector<std::string> events;
    std::vector<std::uintptr_t> singles;

private:
    void connect(const wchar_t* name, void (SignalLog::*slot)(std::uintptr_t, std::intptr_t))
    {
        bool found = false;
        sigslot::NamedSignal* signal = sigslot::FindNamedSignal(sigslot::GetNamedSignalMap(), name, found);
        // A failed assertion leaves only this function, not the constructor that called it. It
        // guards the dereference below when no CUser has registered the signal yet.
        ASSERT_NE(signal, nullptr);
        signal->connect(this, slot);
    }
};

// A friend list backed by two maps the test fills. Lookups are answered from them, while changes
// are merely written to calls, in order, without altering the maps.
class FakeContacts : public IUserContacts {
public:
    // On a miss the output argument keeps what the caller put in it, so the caller has to go by
    // the return value.
    bool FindFriend(const std::wstring& uid, Friend& entry) override
    {
        auto it = friends.find(uid);
        if (it == friends.end())
            return false;
        entry = it->second;
        return true;
    }
    bool FindOrgUserName(const std::wstring& uid, std::wstring& name) override
    {
        auto it = org.find(uid);
        if (it == org.end())
            return false;
        name = it->second;
        return true;
    }
    int AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group) override
    {
        calls.push_back("add:" + platform::W2UTF8(uid + L"/" + name + L"/" + group));
        // Accepts one group name and refuses others, which lets a test see that the user passes on
        // both answers and does not make up its own.
        return group == L"Friends" ? 1 : 0;
    }
    void UpdateFriendAvatar(const std::wstring& uid, const std::wstring& avatarId) override
    {
        calls.push_back("avatar:" + platform::W2UTF8(uid + L"=" + avatarId));
    }
    void RefreshChatPeer(const std::wstring& uid) override { calls.push_back("refresh:" + platform::W2UTF8(uid)); }

    std::map<std::wstring, Friend> friends;
    std::map<std::wstring, std::wstring> org;
    std::vector<std::string> calls;
};

// A client host with nothing but an event table, for the test that needs to see a logout event. It
// has no socket, since requests in this file go through the sender instead.
class EventHost : public IClientHost {
public:
    EventHost()
    {
        events.Register(EVENT_LOGOUT, [this](uint32_t sub, int32_t value) {
            fired.push_back(std::to_string(sub) + "/" + std::to_string(value));
            return 0;
        });
        SetClientHost(this);
    }
    // The host lives on the test's stack, so the global pointer must not outlast it.
    ~EventHost() override { SetClientHost(nullptr); }
    CAppEvent* GetAppEvent() override { return &events; }

    CAppEvent events;
    std::vector<std::string> fired;
};

class UserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UnRegAllResult();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // One folder per test, emptied first, so the cache state a test sees is what it wrote
        // itself.
        m_folder = fs::path(platform::W2UTF8(platform::GetDataDir())) / ("user-" + name);
        fs::remove_all(m_folder);
        ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W((m_folder / "personal").string() + "/")));
        // Several tests put files into the avatar folder by hand, before the user has stored
        // anything there, so it must exist from the start.
        fs::create_directories(platform::W2UTF8(platform::GetAvatarDir()));
        user.SetUserSet(&settings);
        user.SetContacts(&contacts);
        // Stands in for the session. The stanza is recorded even when sendResult reports a
        // failure, so a test can look at a request that did not go out.
        user.SetSender([this](std::wstring_view stanza) {
            sent.push_back(platform::W2UTF8(stanza));
            return sendResult;
        });
    }
    void TearDown() override
    {
        platform::UnRegAllResult();
        fs::remove_all(m_folder);
    }

    // The reply handler registered under the last request id.
    bool Reply(const std::string& xml)
    {
        // Taking the handler also removes it from the registry, so each request can be answered
        // once. False therefore has two meanings: no handler was waiting, or the handler refused
        // the reply.
        auto handler = platform::Take_IQ_Func(CurrentPacketId());
        if (!handler)
            return false;
        auto doc = Stanza(xml);
        return handler(*doc);
    }

    // The id and the bytes are independent arguments and nothing here checks that they match,
    // which is how the tests build replies that contradict themselves.
    static std::string AvatarReply(const std::string& from, const std::string& id, const std::string& bytes)
    {
        return "<iq type=\"ok\" from=\"" + from + "\"><md5>" + id + "</md5><data>"
               + platform::W2UTF8(Base64EncodeString(bytes)) + "</data></iq>";
    }

    fs::path m_folder;
    CUserSet settings;
    FakeContacts contacts;
    CUser user{L"me", L"pw", 0}; // registers the signals SignalLog connects to
    SignalLog signals;
    std::vector<std::string> sent;
    // Returned by the sender for each stanza. Tests set it to -1 to make sending fail.
    int sendResult = 100;
};

// A picture of one pixel (PNG).
const std::string kPicture("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 69);
// Must stay below kPicture: globals of one source file are initialised in the order they are
// written, and the hash needs the finished bytes.
const std::string kPictureId = platform::W2UTF8(GetMd5String(kPicture));

TEST_F(UserTest, AContactsAvatarIsFetchedVerifiedAndCached)
{
    ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
    ASSERT_EQ(sent.size(), 1u);
    // The id in the stanza has to be the one the handler is registered under, otherwise the reply
    // could not be matched to this request.
    EXPECT_EQ(sent[0], "<iq type=\"get\" to=\"u2\" method=\"avatar\" id=\"" + std::to_string(CurrentPacketId()) + "\"/>");

    ASSERT_TRUE(Reply(AvatarReply("u2", kPictureId, kPicture)));
    EXPECT_EQ(ReadFile(AvatarCachePath(platform::UTF82W(kPictureId))), kPicture);
    // The friend list learns the new id first and the chat peer is refreshed after it, so the
    // refresh finds the id already in place.
    EXPECT_EQ(contacts.calls, (std::vector<std::string>{"avatar:u2=" + kPictureId, "refresh:u2"}));
    // The settings hold the own avatar, so a contact's picture must leave them alone.
    EXPECT_TRUE(settings.avatarId.empty());

    // Now cached: shown at once, nothing asked.
    contacts.calls.clear();
    // Another contact with the same id hits the cache, because files are named after the picture's
    // hash and not after the person who uses it.
    ASSERT_EQ(user.GetUserAvatar(L"u3", platform::UTF82W(kPictureId)), 0);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(signals.events, (std::vector<std::string>{"headui"}));
    EXPECT_EQ(contacts.calls, (std::vector<std::string>{"avatar:u3=" + kPictureId, "refresh:u3"}));
}

// A cached file whose bytes no longer hash to its id (damaged, cut short,
// or replaced by something else) is not shown: it is moved aside and the
// avatar fetched again. What a killed store left in the folder goes too.
TEST_F(UserTest, ACachedAvatarThatNoLongerMatchesItsIdIsFetchedAgain)
{
    const std::string folder = platform::W2UTF8(platform::GetAvatarDir());
    fs::create_directories(folder);
    // Names of the kind an interrupted store leaves behind, one beside the cache file's own name
    // and one hidden. Neither is a cached avatar, so the user must remove them and not serve them.
    const std::string leftovers[] = {folder + kPictureId + ".ovtmp.999999999.0", folder + ".avatar-999999999-3"};
    for (const std::string& file : leftovers)
        std::ofstream(file, std::ios::binary) << "half";
    const std::wstring path = AvatarCachePath(platform::UTF82W(kPictureId));
    // Three kinds of damage: the first five bytes of the right picture, wrong bytes, and an empty
    // file. Each round overwrites the good copy that the round before fetched.
    for (const std::string& content : {kPicture.substr(0, 5), std::string("other bytes"), std::string()}) {
        SCOPED_TRACE(content);
        std::ofstream(platform::W2UTF8(path), std::ios::binary) << content;
        // Cleared in each round, so that the counts below speak of this round's request alone.
        sent.clear();
        signals.events.clear();
        ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
        ASSERT_EQ(sent.size(), 1u) << "asked for again";
        EXPECT_TRUE(signals.events.empty()) << "nothing shown from the damaged file";
        EXPECT_FALSE(fs::exists(platform::W2UTF8(path)));
        ASSERT_TRUE(Reply(AvatarReply("u2", kPictureId, kPicture)));
        EXPECT_EQ(ReadFile(path), kPicture);
        contacts.calls.clear();
    }
    size_t aside = 0;
    // rfind with position 0 is true for names that begin with the prefix. The comparison yields 0
    // or 1, so the sum counts the files moved aside: one for each of the three rounds.
    for (const auto& entry : fs::directory_iterator(folder))
        aside += entry.path().filename().string().rfind(kPictureId + ".damaged-", 0) == 0;
    EXPECT_EQ(aside, 3u) << "each damaged copy kept under a name of its own";
    for (const std::string& file : leftovers)
        EXPECT_FALSE(fs::exists(file)) << file;
}

TEST_F(UserTest, TheOwnAvatarReplySetsTheSettingsId)
{
    ASSERT_EQ(user.GetUserAvatar(L"me", platform::UTF82W(kPictureId)), 0);
    ASSERT_TRUE(Reply(AvatarReply("me", kPictureId, kPicture)));
    // Here the reply handler itself writes the id into the settings. Contrast this with
    // SetUserAvatar, where the caller has to store it.
    EXPECT_EQ(settings.avatarId, platform::UTF82W(kPictureId));
    EXPECT_EQ(signals.events, (std::vector<std::string>{"headui"}));
    // The own account is not an entry in the friend list, so neither an avatar update nor a
    // refresh may be sent there.
    EXPECT_TRUE(contacts.calls.empty());
}

TEST_F(UserTest, AnAvatarIdIsOnlyEverAnMd5Text)
{
    const std::string upper = [] {
        std::string s = kPictureId;
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    // Each id breaks the rule of 32 lower-case hex digits in its own way: a path, one character,
    // upper case, 33 characters, 32 letters outside the hex range, and a path of exactly 32
    // characters (5 + 27), which a check of the length alone would let through.
    for (const std::string& id : {std::string("../../etc/passwd"), std::string("x"), upper, kPictureId + "0",
                                  std::string(32, 'g'), std::string("/tmp/") + std::string(27, 'a')}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(id)), 1);
        EXPECT_TRUE(sent.empty());
        // The path function applies the same rule by itself and returns an empty path, so a bad id
        // cannot name a file even where no request is involved.
        EXPECT_EQ(AvatarCachePath(platform::UTF82W(id)), L"");
    }
    // An empty account or an empty id is refused as well, with the same result 1 and nothing sent.
    EXPECT_EQ(user.GetUserAvatar(L"", platform::UTF82W(kPictureId)), 1);
    EXPECT_EQ(user.GetUserAvatar(L"u2", L""), 1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(UserTest, AReplyWhoseDataDoesNotMatchItsIdStoresNothing)
{
    struct Row {
        const char* what;
        std::string reply;
        std::string fileId; // where a wrong store would land
    } rows[] = {
        {"data of another picture", AvatarReply("u2", kPictureId, "other bytes"), kPictureId},
        {"id that is a path", AvatarReply("u2", "../../../../escape", kPicture), ""},
        {"upper-case id", AvatarReply("u2", "D41D8CD98F00B204E9800998ECF8427E", kPicture), ""},
        {"no data", "<iq type=\"ok\" from=\"u2\"><md5>" + kPictureId + "</md5></iq>", kPictureId},
        {"data that is no Base64", "<iq type=\"ok\" from=\"u2\"><md5>" + kPictureId + "</md5><data>!!!!</data></iq>", kPictureId},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Requested anew for every row, since the previous reply used up its handler.
        ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
        // The id asked for is the same in each row, so the refusal comes from the content of the
        // reply and not from the request.
        EXPECT_FALSE(Reply(row.reply));
        EXPECT_FALSE(fs::exists(platform::W2UTF8(AvatarCachePath(platform::UTF82W(kPictureId)))));
        EXPECT_TRUE(contacts.calls.empty());
    }
    // Nothing at all landed in the avatar folder or beside it.
    EXPECT_TRUE(fs::is_empty(platform::W2UTF8(platform::GetAvatarDir())));
}

// What every window would show must be a picture an avatar may decode
// from: its header is read (nothing decoded) before anything is stored.
TEST_F(UserTest, AnAvatarWhoseHeaderStatesNoAllowedSizeStoresNothing)
{
    // A header and hardly any pixel data: only the header's read can
    // refuse it.
    const auto pngHeader = [](uint32_t width, uint32_t height) {
        std::string header;
        // Writes both sides as four bytes, highest first, as PNG wants them. A width of 20000 is
        // 0x4E20 and becomes 00 00 4E 20.
        for (uint32_t value : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                header.push_back(static_cast<char>((value >> shift) & 0xFF));
        // The explicit length is needed because the literal contains zero bytes. With the eight
        // bytes of width and height it makes the 13 bytes of an IHDR chunk.
        header += std::string("\x08\x00\x00\x00\x00", 5);
        std::string png("\x89PNG\r\n\x1a\n", 8);
        picturetest::PutChunk(png, "IHDR", header);
        picturetest::PutChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
        picturetest::PutChunk(png, "IEND", {});
        return png;
    };
    struct Row {
        const char* what;
        // The cut at 20 bytes falls inside the header: signature, chunk length and chunk type take
        // 16, so the width is there and the height is not. The 20000 x 1 picture has few pixels
        // and can fail on its side alone, while 8193 x 8193 is 67,125,249 pixels, 16,385 more than
        // the 8192 x 8192 accepted further down.
        std::string bytes;
    } rows[] = {
        {"no picture", "plain text, no picture at all"},
        {"a picture cut inside its header", kPicture.substr(0, 20)},
        {"a side beyond any picture's", pngHeader(20000, 1)},
        {"more pixels than a picture may decode from", pngHeader(8193, 8193)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The id is the true hash of the bytes, so the check of data against id passes and the
        // header check is what has to refuse the reply.
        const std::string id = platform::W2UTF8(GetMd5String(row.bytes));
        ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(id)), 0);
        EXPECT_FALSE(Reply(AvatarReply("u2", id, row.bytes)));
        EXPECT_FALSE(fs::exists(platform::W2UTF8(AvatarCachePath(platform::UTF82W(id)))));
        EXPECT_TRUE(contacts.calls.empty());
    }
    EXPECT_TRUE(fs::is_empty(platform::W2UTF8(platform::GetAvatarDir())));
    // The largest a header may state is taken.
    const std::string largest = pngHeader(8192, 8192);
    const std::string id = platform::W2UTF8(GetMd5String(largest));
    ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(id)), 0);
    // Accepted although the file holds almost no pixel data, which shows that the decision rests
    // on the stated size and that the picture is not decoded here.
    EXPECT_TRUE(Reply(AvatarReply("u2", id, largest)));
    EXPECT_EQ(ReadFile(AvatarCachePath(platform::UTF82W(id))), largest);
}

TEST_F(UserTest, EveryReplyForAnIdRewritesItsFile)
{
    // Two requests under way for the same id; a damaged file lies in the
    // cache meanwhile. Each verified reply replaces the file whole.
    ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
    // Kept now, because the second request moves CurrentPacketId on and Reply would then answer
    // that one.
    const int first = CurrentPacketId();
    ASSERT_EQ(user.GetUserAvatar(L"u3", platform::UTF82W(kPictureId)), 0);
    // Requests for the same id are not merged: each contact gets a request of its own, and so a
    // reply that updates that contact.
    EXPECT_EQ(sent.size(), 2u);
    const std::wstring path = AvatarCachePath(platform::UTF82W(kPictureId));
    // Written after both requests went out, so neither was answered from the cache, and it is the
    // reply that has to replace the file.
    std::ofstream(platform::W2UTF8(path), std::ios::binary) << "damaged";
    auto handler = platform::Take_IQ_Func(first);
    ASSERT_TRUE(handler);
    auto reply = Stanza(AvatarReply("u2", kPictureId, kPicture));
    ASSERT_TRUE(handler(*reply));
    EXPECT_EQ(ReadFile(path), kPicture);
    ASSERT_TRUE(Reply(AvatarReply("u3", kPictureId, kPicture)));
    EXPECT_EQ(ReadFile(path), kPicture);
    EXPECT_EQ(contacts.calls, (std::vector<std::string>{"avatar:u2=" + kPictureId, "refresh:u2", "avatar:u3=" + kPictureId,
                                                        "refresh:u3"}));
    // Only the cache file is left: no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(platform::W2UTF8(platform::GetAvatarDir())), fs::directory_iterator()), 1);
}

TEST_F(UserTest, AnErrorReplyRepaintsOnlyForTheOwnAccount)
{
    ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
    // The handler returns false for an error, so a true result stands for a picture that was
    // really taken over.
    EXPECT_FALSE(Reply("<iq type=\"error\" from=\"u2\"><error>404</error></iq>"));
    EXPECT_TRUE(signals.events.empty());
    ASSERT_EQ(user.GetUserAvatar(L"me", platform::UTF82W(kPictureId)), 0);
    EXPECT_FALSE(Reply("<iq type=\"error\" from=\"me\"><error>404</error></iq>"));
    // One repaint, from the second reply. For a contact a failed fetch changes nothing on screen,
    // whereas the own picture is painted again even without a new one.
    EXPECT_EQ(signals.events, (std::vector<std::string>{"headui"}));
}

TEST_F(UserTest, AFailedSendLeavesNoHandlerBehind)
{
    sendResult = -1;
    // The call still returns 0: its result says whether the arguments were acceptable, not whether
    // the request went out.
    ASSERT_EQ(user.GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
    // The handler is registered under the request's id, so a failed send has to take it back. No
    // reply will ever come to use it up.
    EXPECT_FALSE(platform::Get_IQ_Func(CurrentPacketId()));
}

TEST_F(UserTest, HandlersDieWithTheUser)
{
    auto other = std::make_unique<CUser>(L"me", L"pw", 0);
    other->SetSender([](std::wstring_view) { return 1; });
    ASSERT_EQ(other->GetUserAvatar(L"u2", platform::UTF82W(kPictureId)), 0);
    // Get hands out a copy and leaves the registered handler where it is, unlike Take. The test
    // needs both, to see what becomes of each when the user is destroyed.
    auto handler = platform::Get_IQ_Func(CurrentPacketId());
    ASSERT_TRUE(handler);
    other.reset();
    // Destroying the user withdraws the handlers it registered. Left in place, they would call
    // into a deleted object when a late reply arrived.
    EXPECT_FALSE(platform::Get_IQ_Func(CurrentPacketId()));
    auto doc = Stanza(AvatarReply("u2", kPictureId, kPicture));
    EXPECT_FALSE(handler(*doc)); // a copy handed out earlier no longer reaches it
}

TEST_F(UserTest, SettingTheOwnAvatarFilesAndSendsIt)
{
    // The source file lies in the avatar folder under a provisional name. SetUserAvatar hashes its
    // content and files it under the hash, which is why the provisional name is gone afterwards.
    const std::wstring picture = platform::GetAvatarDir() + L"12345";
    std::ofstream(platform::W2UTF8(picture), std::ios::binary) << kPicture;
    std::wstring id;
    ASSERT_EQ(user.SetUserAvatar(id, L"me", picture), 0);
    EXPECT_EQ(id, platform::UTF82W(kPictureId));
    EXPECT_FALSE(fs::exists(platform::W2UTF8(picture)));
    EXPECT_EQ(ReadFile(AvatarCachePath(id)), kPicture);
    ASSERT_EQ(sent.size(), 1u);
    // The upload carries both the hash and the Base64 data, so the receiver can check one against
    // the other. The stanza has no "to" attribute, as it concerns the own account.
    EXPECT_EQ(sent[0], "<iq type=\"set\" method=\"avatar\" id=\"" + std::to_string(CurrentPacketId()) + "\"><md5>"
                           + kPictureId + "</md5><data>" + platform::W2UTF8(Base64EncodeString(kPicture)) + "</data></iq>");

    // The caller keeps the id in the settings; the server's acceptance
    // announces it and tells the windows.
    settings.avatarId = id;
    int changed = 0;
    // A local struct cannot capture local variables, so the counter is reached through a pointer
    // set from outside. It derives from has_slots because connect needs that base.
    struct Counter : sigslot::has_slots {
        int* count;
        void On() { ++*count; }
    } counter;
    counter.count = &changed;
    settings.AvatarChanged.connect(&counter, &Counter::On);
    ASSERT_TRUE(Reply("<iq type=\"ok\" from=\"\"/>"));
    // The presence goes out only now. Until the server accepts the picture, contacts must not be
    // told of an id they could not fetch.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "<presence><avatar>" + kPictureId + "</avatar></presence>");
    EXPECT_EQ(changed, 1);
}

TEST_F(UserTest, APictureThatCannotBeStoredGivesNoId)
{
    // Starts with a value so that the test can tell "cleared on failure" from "left untouched".
    std::wstring id = L"old";
    EXPECT_EQ(user.SetUserAvatar(id, L"me", platform::GetAvatarDir() + L"missing"), 1);
    EXPECT_EQ(id, L"");
    const std::wstring empty = platform::GetAvatarDir() + L"777";
    // Creates an empty file; the temporary stream closes it at the end of the statement.
    std::ofstream(platform::W2UTF8(empty)).flush();
    EXPECT_EQ(user.SetUserAvatar(id, L"me", empty), 1);
    // A source file that yields no avatar is removed all the same, so failed attempts do not pile
    // up in the folder.
    EXPECT_FALSE(fs::exists(platform::W2UTF8(empty)));
    EXPECT_TRUE(sent.empty());
}

TEST_F(UserTest, LargePicturesAreResampledSmallOnesKept)
{
    struct Row {
        int side;
        // A side of 100 counts 40 + 300 * 100 = 30,040 bytes and is resampled to kAvatarSide. A
        // side of 40 counts 40 + 120 * 40 = 4,840 bytes and is stored at its own size.
        int expected;
    } rows[] = {{100, kAvatarSide}, {40, 40}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.side);
        QImage picture(row.side, row.side, QImage::Format_RGB888);
        picture.fill(Qt::red);
        std::wstring id;
        ASSERT_EQ(SetUserAvatarPicture(user, id, L"me", picture, "PNG"), 0);
        ASSERT_TRUE(IsValidAvatarId(id));
        QImage stored(QString::fromStdWString(AvatarCachePath(id)), "PNG");
        EXPECT_EQ(stored.width(), row.expected);
        EXPECT_EQ(stored.height(), row.expected);
    }
    EXPECT_EQ(UncompressedPictureSize(QImage(100, 100, QImage::Format_RGB888)), 40u + 300u * 100u);
    EXPECT_EQ(UncompressedPictureSize(QImage(40, 40, QImage::Format_RGB888)), 40u + 120u * 40u);
    // A picture Qt holds at 32 bits a pixel (a JPEG, one with alpha) counts
    // its pixels at 24 bits: 55 x 55 stays under the limit and is kept.
    EXPECT_EQ(UncompressedPictureSize(QImage(55, 55, QImage::Format_RGB32)), 40u + 168u * 55u);
    // Rows are padded to a multiple of four bytes: 55 pixels at three bytes are 165, rounded up to
    // 168, which gives 40 + 168 * 55 = 9,280. Counted at four bytes a pixel it would be 12,140.
    EXPECT_EQ(UncompressedPictureSize(QImage(55, 55, QImage::Format_ARGB32)), 40u + 168u * 55u);
    // An indexed picture counts one byte a pixel plus a fixed 1024, so even 8 x 8 comes to 40 +
    // 1024 + 64 = 1,128 bytes.
    EXPECT_EQ(UncompressedPictureSize(QImage(8, 8, QImage::Format_Indexed8)), 40u + 1024u + 8u * 8u);
    QImage opaque(55, 55, QImage::Format_RGB32);
    opaque.fill(Qt::blue);
    std::wstring id;
    ASSERT_EQ(SetUserAvatarPicture(user, id, L"me", opaque, "PNG"), 0);
    // Reads the stored file back, since the size computed above does not show by itself that the
    // picture was left alone.
    EXPECT_EQ(QImage(QString::fromStdWString(AvatarCachePath(id)), "PNG").width(), 55);
}

// The avatar file keeps the format of the file the picture came from where
// Qt writes it and the avatar cache and other clients read it; PNG else.
TEST_F(UserTest, TheAvatarFileKeepsItsPicturesFormatWhereItCan)
{
    // The format name is matched regardless of case, and "jpeg" and "JPG" mean the same. GIF, TIFF
    // and a null format end up as PNG.
    struct Row {
        const char* format;
        std::string begins;
    } rows[] = {
        {"jpeg", "\xff\xd8\xff"}, {"JPG", "\xff\xd8\xff"}, {"bmp", "BM"},
        {"png", "\x89PNG"},         {"gif", "\x89PNG"},        {"tiff", "\x89PNG"}, {nullptr, "\x89PNG"},
    };
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format ? row.format : "none");
        std::wstring id;
        ASSERT_EQ(SetUserAvatarPicture(user, id, L"me", picture, row.format), 0);
        // Looks at the first bytes of the stored file, because its content, not its name, shows
        // which format was written.
        EXPECT_EQ(ReadFile(AvatarCachePath(id)).substr(0, row.begins.size()), row.begins);
    }
}

TEST_F(UserTest, ProfileStanzas)
{
    settings.nickname = L"Li \"Lee\" <3";
    settings.gender = L"F";
    user.SetUserVCard();
    ASSERT_EQ(sent.size(), 1u);
    // In element text the quotation marks stay as they are and "<" is escaped. Inside an
    // attribute, as in the next stanza, the quotation mark must be escaped too or it would end the
    // value.
    EXPECT_EQ(sent[0], "<iq type=\"set\" method=\"vcard\"><name>Li \"Lee\" &lt;3</name><gender>F</gender></iq>");

    EXPECT_TRUE(user.SetBusinessCard(L"u\"1", L"D", L"R", L"N", L"Du", L"e@x", L"1", L"2"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "<iq type=\"set\" to=\"u&quot;1\" method=\"vcard\"><department>D</department><realname>R</realname>"
                       "<name>N</name><duty>Du</duty><email>e@x</email><telephone>1</telephone>"
                       "<mobilephone>2</mobilephone></iq>");
    sendResult = -1;
    // Empty fields are no reason to refuse, so the false here comes from the sender's -1.
    EXPECT_FALSE(user.SetBusinessCard(L"u1", L"", L"", L"", L"", L"", L"", L""));
}

TEST_F(UserTest, TheAvatarPresenceCarriesOnlyAnMd5Text)
{
    struct Row {
        const char* what;
        const wchar_t* stored;
        bool ok;
        std::string presence;
    } rows[] = {
        {"an id", L"0123456789abcdef0123456789abcdef", true, "<presence><avatar>0123456789abcdef0123456789abcdef</avatar></presence>"},
        {"no picture", L"", true, "<presence><avatar></avatar></presence>"},
        {"markup from a damaged settings file", L"</avatar><status>x", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sent.clear();
        settings.avatarId = row.stored;
        auto reply = Stanza("<iq type='ok' from='x'/>");
        // Calls the reply handler directly, without a request before it, because what matters is
        // the id it finds in the settings at that moment.
        EXPECT_EQ(user.OnSetUserAvatarPackResult(*reply), row.ok);
        EXPECT_EQ(sent, row.ok ? std::vector<std::string>{row.presence} : std::vector<std::string>{});
    }
}

TEST_F(UserTest, NoVCardIsSentWithoutSettings)
{
    // A user that was never given a settings object. SetUserVCard has nothing to read from and
    // must return without sending.
    CUser alone(L"me", L"pw", 0);
    alone.SetSender([this](std::wstring_view stanza) {
        sent.push_back(platform::W2UTF8(stanza));
        return 1;
    });
    alone.SetUserVCard();
    EXPECT_TRUE(sent.empty());
}

TEST_F(UserTest, ASubscriptionRequestIsHandedOnAsADocument)
{
    // All three types take the same path: the stanza is handed on whole to whoever shows the
    // request, and the user answers nothing by itself.
    for (const char* type : {"subscribe", "both", "cancel"}) {
        SCOPED_TRACE(type);
        signals.events.clear();
        auto doc = Stanza(std::string("<presence type='") + type + "' from='u9'><status>x</status></presence>");
        EXPECT_TRUE(user.OnHandleUserPresence(*doc));
        // The event holds the root name of the received document, which shows that the entire
        // stanza was passed on and not just the sender's name.
        EXPECT_EQ(signals.events, (std::vector<std::string>{"add:presence"}));
        EXPECT_TRUE(sent.empty());
    }
}

TEST_F(UserTest, APresenceListAsksForMissingAvatarsAndPopsUpEveryone)
{
    auto doc = Stanza("<presence><user from='u1'><status>online</status></user>"
                      "<user from='u2'><avatar>" + kPictureId + "</avatar></user>"
                      "<user from='u3'><mood>m</mood></user></presence>");
    EXPECT_TRUE(user.OnHandleUserPresence(*doc));
    // Only u2 names an avatar, and it is not cached, so the list of three leads to a single
    // request.
    ASSERT_EQ(sent.size(), 1u);
    // Searches for a part of the stanza, because the id that follows it depends on how many
    // requests were made before.
    EXPECT_NE(sent[0].find("to=\"u2\" method=\"avatar\""), std::string::npos);
    EXPECT_EQ(signals.events, (std::vector<std::string>{"popup:u1", "popup:u2", "popup:u3"}));
    EXPECT_EQ(signals.singles, (std::vector<std::uintptr_t>{0, 0, 0})) << "a list";

    // A second stanza starts from an empty list; one presence without
    // "user" elements is a single one, a list of one "user" is still a list.
    signals.events.clear();
    signals.singles.clear();
    auto single = Stanza("<presence from='u4' type='unavailable'/>");
    EXPECT_TRUE(user.OnHandleUserPresence(*single));
    auto listOfOne = Stanza("<presence><user from='u5'><status>available</status></user></presence>");
    EXPECT_TRUE(user.OnHandleUserPresence(*listOfOne));
    EXPECT_EQ(signals.events, (std::vector<std::string>{"popup:u4", "popup:u5"}));
    // The flag follows the form of the stanza and not the number of entries: u4 came without a
    // user element and gives 1, u5 came as a list of one and gives 0.
    EXPECT_EQ(signals.singles, (std::vector<std::uintptr_t>{1, 0}));
}

TEST_F(UserTest, AnErrorStanzaEndsTheSignIn)
{
    // Must exist before the stanza is handled, since the logout event is fired through the client
    // host's event table.
    EventHost host;
    auto doc = Stanza("<error>523</error>");
    EXPECT_TRUE(user.OnHandleUserPresence(*doc));
    auto noCode = Stanza("<error/>");
    EXPECT_TRUE(user.OnHandleUserPresence(*noCode));
    // An error element without text still ends the sign-in, with the code 0.
    EXPECT_EQ(host.fired, (std::vector<std::string>{"2009/523", "2009/0"}));
    auto other = Stanza("<message/>");
    // A root that is neither a presence nor an error is ignored, yet the handler reports true and
    // fires no further event.
    EXPECT_TRUE(user.OnHandleUserPresence(*other));
    EXPECT_EQ(host.fired.size(), 2u);
}

TEST_F(UserTest, ContactQuestions)
{
    // The last field decides the gender text: false reads as "F" for f1, true as "M" for f2.
    contacts.friends[L"f1"] = IUserContacts::Friend{L"Fang", L"abc", false};
    contacts.friends[L"f2"] = IUserContacts::Friend{L"", L"", true};
    contacts.org[L"o1"] = L"Org Name";
    contacts.org[L"o2"] = L"";
    // The second argument chooses where to look: 2 asks the friend list, 1 the organisation.
    // Someone unknown, or known with an empty name, is shown by the account itself, so a window
    // has something to display.
    EXPECT_EQ(user.GetDisplayName(L"f1", 2), L"Fang");
    EXPECT_EQ(user.GetDisplayName(L"f2", 2), L"f2");
    EXPECT_EQ(user.GetDisplayName(L"nobody", 2), L"nobody");
    EXPECT_EQ(user.GetDisplayName(L"o1", 1), L"Org Name");
    EXPECT_EQ(user.GetDisplayName(L"o2", 1), L"o2");
    // With a value other than those two there is no fallback to the account: the answer is empty
    // even for a known friend.
    EXPECT_EQ(user.GetDisplayName(L"f1", 3), L"");
    EXPECT_EQ(user.GetDisplayName(L"", 1), L"");
    EXPECT_EQ(user.GetFriendAvatar(L"f1"), L"abc");
    EXPECT_EQ(user.GetFriendAvatar(L"nobody"), L"");
    EXPECT_EQ(user.GetFriendGender(L"f1"), L"F");
    EXPECT_EQ(user.GetFriendGender(L"f2"), L"M");
    // An unknown contact has no gender text, rather than one of the two by default.
    EXPECT_EQ(user.GetFriendGender(L"nobody"), L"");
    // The friend list's answer is passed on; without a friend list nothing
    // is added.
    EXPECT_EQ(user.AddFriend(L"n1", L"New", L"Friends"), 1);
    EXPECT_EQ(user.AddFriend(L"n2", L"Other", L"No such group"), 0);
    EXPECT_EQ(contacts.calls, (std::vector<std::string>{"add:n1/New/Friends", "add:n2/Other/No such group"}));

    CUser alone(L"me", L"pw", 0);
    // Without a friend list the name lookup behaves as for an unknown contact and falls back to
    // the account.
    EXPECT_EQ(alone.GetDisplayName(L"f1", 2), L"f1");
    EXPECT_EQ(alone.AddFriend(L"n1", L"New", L"Friends"), 0);
}

TEST_F(UserTest, LoginTextsMustAllBeThere)
{
    // An empty text is accepted where a null pointer is not: the third argument is empty here and
    // the call succeeds.
    EXPECT_EQ(user.SetLoginInfo(L"a2", L"pw2", L"", 3, 1), 0);
    EXPECT_EQ(user.Account(), L"a2");
    EXPECT_EQ(user.Presence(), 3);
    EXPECT_EQ(user.SetLoginInfo(nullptr, L"pw", L"", 1, 0), 1);
    EXPECT_EQ(user.SetLoginInfo(L"a3", L"pw", nullptr, 1, 0), 1);
    // The refused call had a valid new account, a3, as its first argument. That a2 is still there
    // shows that all texts are checked before any is stored.
    EXPECT_EQ(user.Account(), L"a2");
}

} // namespace
