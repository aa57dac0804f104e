// Messages against a desktop sound server that accepts and never answers:
// the client as the program assembles it, signed in as alice, with the
// shipped sounds in its program folder and PULSE_SERVER naming a socket
// that takes the sound driver's connection and never answers. Chats are
// stored, shown in an open window and counted for the tip while the sound
// driver still waits for that server, and the client is taken down without
// waiting for it.
#include "signed_in_fixture.h"

#include "app/user_app.h"
#include "msgflow/context.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"
#include "utility/sound.h"

#include "testsupport/event_loop.h"
#include "testsupport/fixtures.h"
#include "testsupport/silent_sound_server.h"

#include <cstdlib>

using namespace mwtest;
using imtest::SampleId;

namespace {

class SilentSoundServerTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        if (HasFatalFailure())
            return;
        // The default sounds of the sound list, short waves, where the
        // program looks for them.
        const std::string wav(
            "RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x08\0\0\0\0\0\0\0\0\0\0\0",
            52);
        std::filesystem::create_directories(m_folder / "Sound");
        for (const char* name : {"winks.wav", "msg.wav", "notify.wav", "shake.wav"})
            testsupport::WriteFile(m_folder / "Sound" / name, wav);
        const std::string address = (m_folder / "pulse-native").string();
        ::setenv("PULSE_SERVER", ("unix:" + address).c_str(), 1);
        ::setenv("PULSE_COOKIE", (m_folder / "cookie").c_str(), 1);
        ::unsetenv("CANBERRA_DRIVER");
        // The sound layer is the process's: a failure an earlier test left
        // would keep this one's sounds silent for the retry pause.
        SetSoundClock(nullptr);
        sound = std::make_unique<testsupport::SilentSoundServer>(address);
        ASSERT_TRUE(sound->Listening());
    }
    void TearDown() override
    {
        SignedInTest::TearDown();
        // Lets go of a sound driver still waiting, then forgets the server.
        sound.reset();
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_COOKIE");
    }
    static int Occurrences(const CChatDialog& chat, const QString& text)
    {
        return chat.HistoryView()->toPlainText().count(text);
    }
    static int Stored(const std::wstring& sender)
    {
        his_feild_st filter;
        filter.type = L"single";
        filter.from = sender;
        history* store = MsgFlowContext().GetHistory();
        return store ? store->count_query(filter) : -1;
    }
    std::unique_ptr<testsupport::SilentSoundServer> sound;
};

TEST_F(SilentSoundServerTest, ChatsAreStoredShownAndTippedWhileTheSoundServerHangs)
{
    SignIn();
    auto bob = Other("bob");
    auto carol = Other("carol");
    CChatDialog* bobsChat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(bobsChat, nullptr);
    IMMsgCacheMgr& index = *CUserApp::Existing()->GetMsgCacheMgr();

    constexpr int kChats = 30;
    struct Case {
        const char* what;
        imtest::FrameClient* sender;
        std::wstring uid;
        // Whether the chats reached the user: shown in the open window, or
        // counted unread for the tip where no window is open.
        std::function<bool(const std::string& last)> reached;
    };
    const Case cases[] = {
        {"to bob's open window", bob.get(), SampleId(L"bob"),
         [&](const std::string& last) { return Occurrences(*bobsChat, QString::fromStdString(last)) == 1; }},
        {"from carol, no window open: counted for the tip", carol.get(), SampleId(L"carol"),
         [&](const std::string&) { return index.GetUnreadCount(SampleId(L"carol")) == kChats; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string last;
        for (int i = 1; i <= kChats; ++i) {
            last = "chat " + std::to_string(i) + " of " + std::to_string(kChats);
            ASSERT_TRUE(c.sender->send("<message to=\"alice\" type=\"chat\"><body>" + last + "</body></message>"));
        }
        // The sound driver's hang-ups are read before the chats: chats
        // found stored and shown with none counted got there while the
        // driver still waited for the server.
        int hungUpBefore = -1;
        ASSERT_TRUE(testsupport::PumpUntil([&] {
            const int hungUp = sound->HungUpByClient();
            if (Stored(c.uid) != kChats || !c.reached(last))
                return false;
            hungUpBefore = hungUp;
            return true;
        })) << Stored(c.uid) << " stored";
        EXPECT_EQ(hungUpBefore, 0) << "the chats waited until the sound driver gave up on the server";
    }
    EXPECT_TRUE(sound->WaitConnections(1)) << "no sound reached for the server: the test shows nothing";

    // The program's own take-down while the sound driver still waits.
    m_assembly->Disassemble();
    EXPECT_EQ(sound->HungUpByClient(), 0) << "the take-down waited for the sound driver";
}

} // namespace
