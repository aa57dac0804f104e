// The sign-in, presence, timer and lock decisions of the main window,
// without a screen.
#include "mainwnd/main_presence.h"
#include "mainwnd/main_signin.h"
#include "mainwnd/main_timers.h"
#include "mainwnd/tray_return.h"

#include "platform/sync.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mainwnd;

namespace {

// ---- start arguments ----

TEST(MainDecisionsTest, StartArgumentsTable)
{
    // One link with the seven query fields serves twice: as a table row that must be accepted, and
    // below for the check of its parsed fields.
    const std::string link =
        "ovikim://x/interface/login?host=h&port=8001&uid=a&authid=t&timestamp=1&autologin=1&chattoid=b";
    // Loose words are what matters: "notray" and the edition word do not count, one remaining word
    // is accepted, and two are taken for a name and password and refused. After --login the
    // account is already given, so a single loose word is refused as a password. {"user", "pass",
    // "notray"} leaves two words and fails.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string error;
    } cases[] = {
        {{}, true, ""},
        {{"notray"}, true, ""},
        {{"alice"}, true, ""},   // too few for a sign-in: nothing happens
        {{"--login", "alice@example.org", "--status", "2"}, true, ""},
        {{"--login", "alice@example.org", "notray"}, true, ""},
        {{link}, true, ""},
        {{"user", "pass", "notray"}, false, kPasswordArgumentRefused},
        {{"user", "pass"}, false, kPasswordArgumentRefused},
        {{"--login", "alice@example.org", "secret"}, false, kPasswordArgumentRefused},
        {{"--bogus"}, false, "unknown option: --bogus"},
        {{"--login", "alice@example.org", "edition = Pro"}, true, ""},   // the edition word is no password
        {{"edition = Pro", "notray"}, true, ""},
    };
    for (const Case& c : cases) {
        const ParsedArguments parsed = ParseStartArguments(c.args);
        EXPECT_EQ(parsed.ok, c.ok) << testing::PrintToString(c.args);
        EXPECT_EQ(parsed.error, c.error) << testing::PrintToString(c.args);
    }
    // The table looks at acceptance and error text only; the values that were read are checked
    // from here on.
    const ParsedArguments login = ParseStartArguments({"--login", "alice@example.org", "--status", "2", "notray"});
    EXPECT_EQ(login.arguments.account, L"alice@example.org");
    EXPECT_EQ(login.arguments.status, 2);
    EXPECT_TRUE(login.arguments.notray);

    const ParsedArguments withLink = ParseStartArguments({link});
    // A start without a link leaves this empty, so it is asserted before the fields are read
    // through it.
    ASSERT_TRUE(withLink.arguments.link);
    EXPECT_EQ(withLink.arguments.link->host, L"h");
    EXPECT_EQ(withLink.arguments.link->port, L"8001");
    EXPECT_EQ(withLink.arguments.link->uid, L"a");
    EXPECT_EQ(withLink.arguments.link->authid, L"t");
    EXPECT_EQ(withLink.arguments.link->timestamp, L"1");
    EXPECT_EQ(withLink.arguments.link->autologin, L"1");
    EXPECT_EQ(withLink.arguments.link->chattoid, L"b");
    EXPECT_FALSE(withLink.arguments.notray);
}

TEST(MainDecisionsTest, LinkServerOnlyWhenAllowed)
{
    // One link serves the whole table. Host and port are both set again for each row, so nothing
    // carries over from the row before.
    ClientLoginLink link;
    // The configured host matches in any letter case, with an empty port standing for the
    // configured one. Other hosts need an entry in the allow list, which is split at commas or
    // semicolons. An entry with a port admits that port alone, so 9999 fails against an entry for
    // 5223; an entry without one admits the last host on port 1.
    struct Case {
        std::wstring host, port, allow;
        bool use, refused;
    } cases[] = {
        {L"im.example.org", L"5222", L"", true, false},          // the configured server
        {L"IM.example.org", L"", L"", true, false},              // its port by default, any case
        {L"evil.example.com", L"5222", L"", false, true},        // another host: ignored, said
        {L"im.example.org", L"6000", L"", false, true},          // the configured host on another port
        {L"backup.example.org", L"5223", L"a.example.org, backup.example.org:5223", true, false},
        {L"backup.example.org", L"9999", L"backup.example.org:5223", false, true},
        {L"b.example.org", L"1", L"a.example.org;b.example.org", true, false},
        {L"", L"", L"", false, false},                           // no host: the configured server
    };
    for (const Case& c : cases) {
        link.host = c.host;
        link.port = c.port;
        const LinkServer r = ResolveLinkServer(link, L"im.example.org", L"5222", c.allow);
        // The two answers are separate because an empty host is neither used nor refused: no other
        // server was asked for. Copying character by character into a narrow string works for
        // these ASCII host names.
        EXPECT_EQ(r.useLinkServer, c.use) << std::string(c.host.begin(), c.host.end());
        EXPECT_EQ(r.refused, c.refused) << std::string(c.host.begin(), c.host.end());
    }
}

// ---- sign-in ----

TEST(MainDecisionsTest, SignInInputAndAccountSelection)
{
    // Outer blanks and tabs are removed and letters lowered, so differently typed forms of an
    // account become one key.
    EXPECT_EQ(NormaliseAccount(L"  Alice@Example.ORG \t"), L"alice@example.org");
    EXPECT_EQ(LoginInputProblem(L"", L"x"), kNoAccountText);
    EXPECT_EQ(LoginInputProblem(L"a", L""), kNoPasswordText);
    // An empty text is the answer for "no problem", which callers must tell apart from a message.
    EXPECT_EQ(LoginInputProblem(L"a", L"x"), L"");
    // The first non-zero status wins, the first argument before the second, and 1 is used when
    // both are 0. Offline therefore cannot be asked for through either argument.
    EXPECT_EQ(SignInStatus(2, 3), 2);
    EXPECT_EQ(SignInStatus(0, 3), 3);
    EXPECT_EQ(SignInStatus(0, 0), 1);

    // The entry's text decides before the saved data does: a full saved account is passed in, yet
    // the edit stays empty and no sign-in starts.
    AccountSelection other = SelectAccountFor(L"使用其他帐号登录", SavedAccount{L"pw", true, true});
    EXPECT_EQ(other.accountEdit, L"");
    EXPECT_FALSE(other.showDelete);
    EXPECT_FALSE(other.startSignIn);
    // Without saved data the name still goes into the edit, and result 1 marks the case.
    AccountSelection missing = SelectAccountFor(L"bob", std::nullopt);
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.accountEdit, L"bob");
    AccountSelection auto_ = SelectAccountFor(L"alice", SavedAccount{L"pw", true, true});
    EXPECT_EQ(auto_.passwordEdit, L"pw");
    EXPECT_TRUE(auto_.savePasswordBox && auto_.autoLoginBox && auto_.startSignIn);
    // A stored password alone is not enough. With both flags off it stays out of the edit, and
    // neither the password box nor the sign-in is switched on.
    AccountSelection unsaved = SelectAccountFor(L"alice", SavedAccount{L"pw", false, false});
    EXPECT_EQ(unsaved.passwordEdit, L"");
    EXPECT_FALSE(unsaved.savePasswordBox || unsaved.startSignIn);
}

TEST(MainDecisionsTest, LoginEventTableDispatchesOnlyFilledSlots)
{
    LoginEventTable table;
    int seen = 0;
    // The sum shows what the handler receives: 2001 + 5 = 2006, so it gets the full event code and
    // not an offset into the table.
    table.Set(2001, [&](uint32_t sub, intptr_t value) { seen = int(sub) + int(value); return 0; });
    table.Set(2006, [](uint32_t, intptr_t) { return 0; });
    table.Set(2100, [](uint32_t, intptr_t) { return 7; });   // outside the table: not kept
    EXPECT_EQ(table.Dispatch(2001, 5), 0);
    EXPECT_EQ(seen, 2006);
    // 1 is the answer when no handler runs: for a slot never filled, for codes outside the table,
    // and after Clear. The handler offered for 2100 would have answered 7, so a 1 there shows that
    // it was not kept.
    EXPECT_EQ(table.Dispatch(2050, 1), 1);
    EXPECT_EQ(table.Dispatch(2100, 1), 1);
    EXPECT_EQ(table.Dispatch(1999, 1), 1);
    table.Clear();
    EXPECT_EQ(table.Dispatch(2001, 0), 1);
}

TEST(MainDecisionsTest, LoginErrorTable)
{
    // Code 100 has its own advice, while 101, 103 and 104 put their number into a shared text. An
    // unlisted code such as 777 still gets a text with its number, but no box is to be shown for
    // it.
    struct Case {
        int code;
        std::wstring text;
        bool shown;
    } cases[] = {
        {100, L"服务器连接失败，请手动设置登录服务器：\r\n联机->设置->连接设置", true},
        {101, L"网络错误 101", true}, {103, L"网络错误 103", true}, {104, L"网络错误 104", true},
        {501, L"UID无效", true}, {511, L"用户名或是密码无效", true}, {512, L"验证用户失败", true},
        {513, L"验证用户失败", true}, {518, L"该用户不存在", true}, {520, L"服务器错误", true},
        {523, L"此帐号在另一处登陆", true}, {525, L"没有登录权限", true}, {777, L"其他错误 [777]", false},
    };
    for (const Case& c : cases) {
        const LoginErrorBox box = LoginErrorFor(c.code);
        EXPECT_EQ(box.shown, c.shown) << c.code;
        EXPECT_EQ(box.text, c.text) << c.code;
        // Of the codes listed, 523 alone, the sign-in at another place, raises a system-modal
        // warning and clears the was-online mark. It also has a caption of its own.
        EXPECT_EQ(box.systemModalWarning, c.code == 523) << c.code;
        EXPECT_EQ(box.clearsWasOnline, c.code == 523) << c.code;
        if (c.shown) {
            EXPECT_EQ(box.caption, c.code == 523 ? L"OvikIM" : L"提示") << c.code;
        }
    }
}

// The desktop's tray as successive looks find it (its owner, 0 for none):
// the icon goes into every tray that is new since the look before.
TEST(MainDecisionsTest, TrayReturnsWhenANewTrayIsSeen)
{
    // The two lists run in parallel, one expected answer for each look.
    struct Row {
        const char* what;
        uint64_t atStart;
        std::vector<uint64_t> looks;
        std::vector<bool> readd;
    };
    const Row rows[] = {
        {"the tray of the start stays", 7, {7, 7}, {false, false}},
        {"no tray at start, then one", 0, {0, 7, 7}, {false, true, false}},
        {"the tray ends and is started again", 7, {0, 9, 9}, {false, true, false}},
        {"started again between two looks: another owner", 7, {9}, {true}},
        {"the same owner back after none", 7, {0, 7}, {false, true}},
        {"no tray ever", 0, {0, 0}, {false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The watch starts from the owner found at start, so the first look already has something
        // to compare with. With 7 at start and looks 0, 9, 9, the 0 only records the loss, the
        // first 9 is new and answers true, and the second 9 equals the look before it.
        TrayReturn watch(row.atStart);
        std::vector<bool> readd;
        // The looks must be fed in order, since each one becomes the value the next is compared
        // with.
        for (uint64_t owner : row.looks)
            readd.push_back(watch.Seen(owner));
        EXPECT_EQ(readd, row.readd);
    }
}

TEST(MainDecisionsTest, ButtonBarOrder)
{
    // Two buttons remain when no option is set. With the six options on, the others are placed
    // around them in a fixed order, so these two do not keep their positions.
    EXPECT_EQ(ButtonBar({}), (std::vector<std::wstring>{L"BtnMainSet", L"BtnMainVote"}));
    EXPECT_EQ(ButtonBar({true, true, true, true, true, true}),
              (std::vector<std::wstring>{L"BtnMainGroup", L"BtnMainSns", L"BtnMainWeb", L"BtnMainSet", L"BtnMainSysMsg",
                                         L"BtnMainVote", L"BtnMainWeibo", L"BtnMainOa"}));
}

// ---- presence ----

TEST(MainDecisionsTest, RequestStatusTable)
{
    // Both columns use the state numbers of the display table below: -2 is not signed in, -1 is
    // signing in, 0 is offline. While signing in, going offline cancels and going online is
    // refused. From offline, a presence needs the initialisation first, and from -2 it starts a
    // sign-in.
    struct Case {
        int cur, target;
        StatusAction action;
    } cases[] = {
        {-2, 1, StatusAction::StartSignIn},  {0, 2, StatusAction::InitThenChange}, {-1, 1, StatusAction::Refused},
        {1, 3, StatusAction::Change},        {3, 1, StatusAction::Change},         {-1, 0, StatusAction::CancelSignIn},
        {-2, 0, StatusAction::Refused},      {1, 0, StatusAction::Change},         {0, 0, StatusAction::Change},
        {-1, -2, StatusAction::Change},      {2, -2, StatusAction::Change},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequestStatusAction(c.cur, c.target), c.action) << c.cur << " -> " << c.target;
    EXPECT_EQ(StateForMenuChoice(43), 1);
    EXPECT_EQ(StateForMenuChoice(44), 2);
    EXPECT_EQ(StateForMenuChoice(45), 3);
    EXPECT_EQ(StateForMenuChoice(41), 0);
    EXPECT_EQ(StateForMenuChoice(4), 0);
    // The answer is an optional, so this means "no state for this entry". An offline choice holds
    // 0 and would count as true here.
    EXPECT_FALSE(StateForMenuChoice(42));
}

TEST(MainDecisionsTest, StatusDisplayPerStateAndGender)
{
    // Gender changes only the icons of states 1 to 4; the states below use the offline icon even
    // for "F". The locked state 4 keeps the online icon but has image -1 and its own tip. The
    // account name is the tip only while signed in and unlocked, in states 1 to 3.
    struct Case {
        int state;
        std::wstring gender;
        int image;
        std::wstring tip;
        TrayIcon icon;
        StatusEffect effect;
    } cases[] = {
        {-2, L"F", 0, L"未登录", kIconOffline, StatusEffect::LoginView},
        {-1, L"F", 0, L"正在登录", kIconOffline, StatusEffect::SigningIn},
        {0, L"F", 0, L"离线", kIconOffline, StatusEffect::Offline},
        {1, L"M", 1, L"alice", kIconOnline, StatusEffect::None},
        {1, L"F", 1, L"alice", kIconOnlineFemale, StatusEffect::None},
        {2, L"F", 2, L"alice", kIconBusyFemale, StatusEffect::None},
        {3, L"F", 3, L"alice", kIconAwayFemale, StatusEffect::None},
        {3, L"", 3, L"alice", kIconAway, StatusEffect::None},
        {4, L"F", -1, L"已锁定", kIconOnlineFemale, StatusEffect::None},
    };
    for (const Case& c : cases) {
        const StatusDisplay d = DisplayFor(c.state, c.gender, L"alice");
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.stateImage, c.image) << c.state;
        EXPECT_EQ(d.tooltip, c.tip) << c.state;
        EXPECT_EQ(d.icon, c.icon) << c.state;
        EXPECT_EQ(d.effect, c.effect) << c.state;
    }
    // 5 and -3 lie just outside the range -2 to 4 that the table covers.
    EXPECT_FALSE(DisplayFor(5, L"", L"a").valid);
    EXPECT_FALSE(DisplayFor(-3, L"", L"a").valid);
    // The tip has a limit: a name of 300 characters is cut to 256.
    EXPECT_EQ(DisplayFor(1, L"", std::wstring(300, L'x')).tooltip.size(), 256u);
}

TEST(MainDecisionsTest, SignatureCommitAndMoodPresence)
{
    // Clearing the signature is a real change: the empty mood is saved, and only the shown text
    // falls back to the prompt.
    const SignatureCommit empty = CommitSignature(L"");
    EXPECT_TRUE(empty.save);
    EXPECT_EQ(empty.mood, L"");
    EXPECT_EQ(empty.shown, kEmptySignature);
    // The prompt left in the edit must not be saved, or it would become the user's own signature.
    const SignatureCommit placeholder = CommitSignature(kEmptySignature);
    EXPECT_FALSE(placeholder.save);
    const SignatureCommit text = CommitSignature(L"晴天");
    EXPECT_TRUE(text.save);
    EXPECT_EQ(text.shown, L"晴天");
    // Editing goes the other way: the prompt turns into an empty edit, while a real signature is
    // kept as it is.
    EXPECT_EQ(SignatureForEditing(kEmptySignature), L"");
    EXPECT_EQ(SignatureForEditing(L"晴天"), L"晴天");

    // The name is escaped because raw < or & would break the XML. An empty mood becomes an empty
    // element and is not left out, whereas avatar and vcard appear only when an owner is given.
    EXPECT_EQ(BuildMoodPresence(12, L"", MoodOwner{L"abc.png", L"Alice <A&B>", L"F"}),
              L"<presence id=\"12\"><mood/><avatar>abc.png</avatar>"
              L"<vcard><name>Alice &lt;A&amp;B&gt;</name><gender>F</gender></vcard></presence>");
    EXPECT_EQ(BuildMoodPresence(3, L"hi", std::nullopt), L"<presence id=\"3\"><mood>hi</mood></presence>");
}

TEST(MainDecisionsTest, CloseRequestPaths)
{
    // States 0 and -2 quit whatever the two flags say. When signed in, the first flag asks the
    // question, the second minimises, and with neither the program quits.
    EXPECT_EQ(OnCloseRequest(0, true, true), CloseAction::Quit);
    EXPECT_EQ(OnCloseRequest(-2, false, false), CloseAction::Quit);
    EXPECT_EQ(OnCloseRequest(1, true, false), CloseAction::AskQuestion);
    EXPECT_EQ(OnCloseRequest(1, false, true), CloseAction::Minimise);
    EXPECT_EQ(OnCloseRequest(2, false, false), CloseAction::Quit);
    // The first flag tells whether the question was accepted; without that nothing happens. The
    // second then chooses between hiding and quitting.
    EXPECT_EQ(CloseAfterQuestion(true, true), CloseAction::Hide);
    EXPECT_EQ(CloseAfterQuestion(true, false), CloseAction::Quit);
    EXPECT_EQ(CloseAfterQuestion(false, false), CloseAction::Nothing);
}

// ---- timers, hot keys, update, lock ----

TEST(MainDecisionsTest, AutoAwayWithManualClock)
{
    platform::ManualClock clock;
    int64_t lastInput = 0;
    // Idle time is computed from the two captured variables at each tick, so the test plays user
    // input by moving lastInput up to the clock.
    AutoAway away([&] { return clock.nowMs() - lastInput; });
    const int64_t idleSeconds = ParseIdleSeconds(L"300");
    ASSERT_EQ(idleSeconds, 300);
    int state = 1;
    // One tick a second for six minutes without input.
    for (int second = 0; second < 360; ++second) {
        // The clock moves before the tick, so the pass numbered 298 sees 299 idle seconds and must
        // still be available; the next one reaches the limit of 300.
        clock.advance(1000);
        // An empty answer means no change; the state is replaced only when the tick gives one.
        if (auto next = away.Tick(state, idleSeconds))
            state = *next;
        if (second < 299) {
            ASSERT_EQ(state, 1) << second;
        }
    }
    EXPECT_EQ(state, 3);
    // Input, then the next tick brings the user back.
    lastInput = clock.nowMs();
    clock.advance(1000);
    // One second of idle time is far below the limit, and the state is the automatic 3, so the
    // answer is 1.
    EXPECT_EQ(away.Tick(state, idleSeconds), 1);
    // A hand-picked "away" turns the switch off: input does not undo it.
    away.SetEnabled(false);
    EXPECT_FALSE(away.Tick(3, idleSeconds));
    // Busy, offline, unknown idle time or limit: nothing.
    away.SetEnabled(true);
    EXPECT_FALSE(away.Tick(2, 0));
    EXPECT_FALSE(away.Tick(1, ParseIdleSeconds(L"abc")));
    AutoAway unknown([] { return int64_t(-1); });
    EXPECT_FALSE(unknown.Tick(1, 0));
}

// The idle time is read as strtol reads a number; a text without digits is
// no limit at all (0 would turn the user away after a second).
TEST(MainDecisionsTest, IdleTimeIsReadAsADecimalNumber)
{
    // Leading blanks and a sign are accepted and reading stops at the first other character, so
    // "300 600" gives 300. "+ 5" has no digit right after its sign and gives -1. A number too long
    // for the type ends at the maximum instead of wrapping round.
    const struct {
        const wchar_t* text;
        int64_t seconds;
    } cases[] = {
        {L"300", 300},        {L"  300", 300},   {L"\t+300", 300}, {L"300s", 300},
        {L"300 600", 300},    {L"-5", -5},       {L"0", 0},         {L"", -1},
        {L"abc", -1},         {L"-", -1},        {L"+ 5", -1},      {L" ", -1},
        {L"99999999999999999999999", kMaxIdleSeconds},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseIdleSeconds(c.text), c.seconds) << "'" << platform::W2UTF8(c.text) << "'";
    // A limit given with blanks around it works like the bare number: six
    // minutes without input while available turn the user away.
    platform::ManualClock clock;
    // The idle time is fixed at 360000 ms, that is 360 seconds and above the limit of 300, so a
    // single tick is enough. The same idle time with an empty limit changes nothing.
    AutoAway away([] { return int64_t(360000); }, clock);
    EXPECT_EQ(away.Tick(1, ParseIdleSeconds(L" 300 ")), 3);
    EXPECT_FALSE(away.Tick(1, ParseIdleSeconds(L"")));
}

TEST(MainDecisionsTest, HotKeyModifiers)
{
    // Two ranges of key codes work alone, 96 to 110 and 112 to 123, and the checks sit at their
    // ends. 111 lies between them and 124 just after, so both need Ctrl+Alt, as letters do.
    EXPECT_FALSE(HotKeyNeedsCtrlAlt(116));   // F5
    EXPECT_FALSE(HotKeyNeedsCtrlAlt(112));
    EXPECT_FALSE(HotKeyNeedsCtrlAlt(123));
    EXPECT_FALSE(HotKeyNeedsCtrlAlt(96));
    EXPECT_FALSE(HotKeyNeedsCtrlAlt(110));
    EXPECT_TRUE(HotKeyNeedsCtrlAlt('Z'));
    EXPECT_TRUE(HotKeyNeedsCtrlAlt(124));
    EXPECT_TRUE(HotKeyNeedsCtrlAlt(111));
}

TEST(MainDecisionsTest, UpdateModesAndProgramArguments)
{
    // The object remembers the last answer of the server, so these calls form one sequence and
    // cannot be reordered.
    UpdateModes modes;
    EXPECT_TRUE(modes.ForcedCheckRuns());
    EXPECT_TRUE(modes.Timer17Checks());
    // Asking the user switches both checks off, so the question is not raised again by the next
    // one.
    EXPECT_EQ(modes.OnNewerVersion(L"yes"), UpdateAction::Ask);
    EXPECT_FALSE(modes.ForcedCheckRuns());
    EXPECT_FALSE(modes.Timer17Checks());
    EXPECT_EQ(modes.OnNewerVersion(L"no"), UpdateAction::Nothing);
    EXPECT_FALSE(modes.ForcedCheckRuns());
    EXPECT_EQ(modes.OnNewerVersion(L"other"), UpdateAction::Nothing);
    // An unknown word starts nothing but lets the forced check run again, while timer 17 stays off
    // until "force" arrives.
    EXPECT_TRUE(modes.ForcedCheckRuns());
    EXPECT_FALSE(modes.Timer17Checks());
    EXPECT_EQ(modes.OnNewerVersion(L"force"), UpdateAction::Start);
    EXPECT_TRUE(modes.Timer17Checks());

    // A host with blanks and shell characters stays one argument.
    EXPECT_EQ(UpdaterArguments("h; rm -rf ~", "80", "/opt/ovikim/", "OvikIM", "3.0.2.7265"),
              (std::vector<std::string>{"--host=h; rm -rf ~", "--port=80", "--sdest=/opt/ovikim/downloadpkg/",
                                        "--cpath=/opt/ovikim/", "--cname=OvikIM", "--version=3.0.2.7265"}));
}

TEST(MainDecisionsTest, LockViewNamesTheUnlockKey)
{
    // Blanks around the key name are removed before it is set into the sentence, which brings its
    // own spacing.
    EXPECT_EQ(LockKeyText(L" Ctrl+Alt+L "), L"按组合键 Ctrl+Alt+L 解锁");
}

} // namespace
