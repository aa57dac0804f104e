// The chat window's decisions without a screen: the send checks, headers,
// the attention rule, the peer header and avatars, the notice strip, the
// strip and window geometry, the shake of a nudge and the typing notices;
// and the chat font the font dialog's choice makes (the conversation core's).
#include "chat/chat_logic.h"
#include "conversation/font_choice.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace chat;

namespace {

// The defaults describe a male entry named Bob with no mood and no avatar, so Entry(2) differs
// from Entry(1) in its status alone and a row states just what matters to it.
PeerEntry Entry(int status, std::wstring name = L"Bob", std::wstring mood = L"", bool male = true,
                std::wstring avatar = L"")
{
    PeerEntry entry;
    entry.name = std::move(name);
    entry.mood = std::move(mood);
    entry.status = status;
    entry.male = male;
    entry.avatar = std::move(avatar);
    return entry;
}

// Marks the text as a body that may be sent. The rows for an empty input and for a picture over
// the limit build their write result themselves instead of going through this.
richedit::WriteResult Body(std::wstring text) { return {richedit::WriteStatus::Body, std::move(text)}; }

// Each row departs from one sendable baseline in the condition it names, and the whole plan is
// compared, so a change that touches an unrelated output shows up too.
TEST(ChatSend, TheChecksInOrder)
{
    struct Row {
        const char* what;
        SendInputs in;
        // 0 lets the send go on, 1 refuses it with a notice for the strip, and -1 refuses it
        // without one; of the -1 rows, the oversized picture alone brings a message box.
        int result;
        std::wstring notice;
        std::wstring box;
        bool send;
        bool offline;
        bool echo;
    };
    // The flags left alone here keep the defaults of SendInputs, which have to allow a send. If a
    // default changed to refuse, the first row would fail, and so would others built on the
    // baseline.
    SendInputs online;
    online.body = Body(L"hi");
    online.peer.friendEntry = Entry(1);
    // Works on a copy of the baseline, so a change made for one row cannot leak into the next.
    auto with = [&](auto change) {
        SendInputs in = online;
        change(in);
        return in;
    };
    const std::vector<Row> rows = {
        {"a friend online: sent, echoed", online, 0, L"", L"", true, false, true},
        {"no application object", with([](SendInputs& in) { in.hasApp = false; }), 1, kNoticeCannotDo, L"", false,
         false, false},
        {"signed out", with([](SendInputs& in) { in.signedIn = false; }), 1, kNoticeSignedOut, L"", false, false,
         false},
        {"no settings", with([](SendInputs& in) { in.hasSettings = false; }), -1, L"", L"", false, false, false},
        {"empty input", with([](SendInputs& in) { in.body = {}; }), -1, L"", L"", false, false, false},
        {"a 3 MB picture with limit 2",
         with([](SendInputs& in) {
             // The limit goes in twice, as the text the write step produced and as pictureLimit.
             // The expected box spells the text out, leading space included, so a change of
             // wording in SizeLimitMessage is caught here.
             in.body = {richedit::WriteStatus::TooLarge, richedit::SizeLimitMessage(2)};
             in.pictureLimit = 2;
         }),
         -1, L"", L" 发送消息中包含的图片大小超过2M, 请重新选择一个。", false, false, false},
        {"offline friend: flagged offline, still sent and echoed",
         with([](SendInputs& in) { in.peer.friendEntry = Entry(0); }), 0, kNoticePeerOffline, L"", true, true, true},
        {"busy friend", with([](SendInputs& in) { in.peer.friendEntry = Entry(2); }), 0, kNoticePeerBusy, L"", true,
         false, true},
        {"away friend", with([](SendInputs& in) { in.peer.friendEntry = Entry(3); }), 0, kNoticePeerBusy, L"", true,
         false, true},
        {"a stranger online in the directory",
         with([](SendInputs& in) {
             in.peer.friendEntry.reset();
             in.peer.directoryEntry = Entry(2);
         }),
         0, L"", L"", true, false, true},
        {"a stranger the directory does not know is offline",
         with([](SendInputs& in) { in.peer.friendEntry.reset(); }), 0, kNoticePeerOffline, L"", true, true, true},
        {"no packet builder: echoed, nothing sent", with([](SendInputs& in) { in.hasPacketBuilder = false; }), 0, L"",
         L"", false, false, true},
    };
    for (const Row& row : rows) {
        // Names the failing row in the output. The checks below are EXPECT, so one bad row does
        // not hide the results of the rows after it.
        SCOPED_TRACE(row.what);
        const SendPlan plan = PlanSend(row.in);
        EXPECT_EQ(plan.result, row.result);
        EXPECT_EQ(plan.notice, row.notice);
        EXPECT_EQ(plan.messageBox, row.box);
        EXPECT_EQ(plan.sendPacket, row.send);
        EXPECT_EQ(plan.offline, row.offline);
        EXPECT_EQ(plan.echo, row.echo);
    }
}

// AfterSend judges the value the send returned: -1 is a refusal, while a positive value such as
// 120 counts as sent and leaves no notice.
TEST(ChatSend, ARefusedSendKeepsTheInputAndRecordsNothing)
{
    const SendOutcome failed = AfterSend(-1);
    EXPECT_FALSE(failed.echoAndRecord);
    EXPECT_EQ(failed.notice, kNoticeSendFailed);
    const SendOutcome sent = AfterSend(120);
    EXPECT_TRUE(sent.echoAndRecord);
    EXPECT_TRUE(sent.notice.empty());
}

// Builds stamps from local calendar fields, so the expected strings do not depend on the machine's
// time zone. std::tm counts years from 1900 and months from 0: 2026, 3, 9 is stored as 126, 2, 9.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm at{};
    at.tm_year = year - 1900;
    at.tm_mon = month - 1;
    at.tm_mday = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = second;
    // A negative value makes mktime work out daylight saving for that date; a fixed 0 would shift
    // the hour by one on summer dates in zones that have it.
    at.tm_isdst = -1;
    return std::mktime(&at);
}

// The calendar day decides, not the time passed: 23:59:59 on the 8th is just 14 hours and a second
// before now, yet it gets the date. The stamp from 2025 has the same day and month, so the year
// has to be compared as well.
TEST(ChatHeader, TodayShowsTheTimeOtherDaysTheDate)
{
    const std::time_t now = LocalTime(2026, 3, 9, 14, 0, 0);
    EXPECT_EQ(FormatMessageTime(LocalTime(2026, 3, 9, 8, 5, 3), now), L"08:05:03");
    EXPECT_EQ(FormatMessageTime(LocalTime(2026, 3, 8, 23, 59, 59), now), L"2026-03-08 23:59:59");
    EXPECT_EQ(FormatMessageTime(LocalTime(2025, 3, 9, 8, 5, 3), now), L"2025-03-09 08:05:03");
    EXPECT_EQ(MessageHeader(L"Bob", L"08:05:03"), L"Bob  08:05:03");
    // The stamp read as a decimal number is read; without a digit, or
    // past any clock, the fallback.
    const std::pair<const wchar_t*, std::time_t> stamps[] = {
        {L"1700000000", 1700000000}, {L" +1700000000", 1700000000}, {L"17x", 17}, {L"-60", -60},
        {L"", 5},                    {L"x17", 5},                   {L"  ", 5},   {L"1234567890123456789", 5}};
    // The fallback 5 differs from every number in the table, so a fallback cannot pass for a
    // parsed value. The 19-digit stamp still fits 64 bits, so a check for overflow alone would let
    // it through.
    for (const auto& [text, sent] : stamps)
        EXPECT_EQ(ParseSendTime(text, 5), sent) << platform::W2UTF8(text);
}

// ShouldAskAttention takes locked, then focused. NeedsFlash takes whether it is a window, whether
// it is visible and whether it is in front; a visible window behind another still needs the flash.
TEST(ChatAttention, FlashUnlessFocusedOrLocked)
{
    EXPECT_TRUE(ShouldAskAttention(false, false));
    EXPECT_FALSE(ShouldAskAttention(false, true)) << "the focus is in this window";
    EXPECT_FALSE(ShouldAskAttention(true, false)) << "the client is locked";
    EXPECT_TRUE(NeedsFlash(true, false, false));
    EXPECT_TRUE(NeedsFlash(true, true, false));
    EXPECT_FALSE(NeedsFlash(true, true, true)) << "visible and in front";
    EXPECT_FALSE(NeedsFlash(false, false, false)) << "not a window";
}

// The strip text is name, id in angle brackets, a space and the mood. The space stays when the
// mood is empty, which is why the stranger's line ends in one. A stranger goes by the id, so the
// directory's name Carol does not appear.
TEST(ChatPeer, HeaderOfAFriendAndOfAStranger)
{
    PeerLookup friendPeer;
    friendPeer.friendEntry = Entry(2, L"Bob", L"busy today");
    PeerHeader header = BuildPeerHeader(L"bob", friendPeer);
    EXPECT_EQ(header.name, L"Bob");
    EXPECT_EQ(header.stripText, L"Bob<bob> busy today");
    EXPECT_EQ(header.iconImage, 8);
    EXPECT_FALSE(header.notFriend);

    friendPeer.friendEntry->name.clear();
    EXPECT_EQ(BuildPeerHeader(L"bob", friendPeer).name, L"bob") << "an empty name shows the id";

    PeerLookup stranger;
    stranger.directoryEntry = Entry(1, L"Carol");
    header = BuildPeerHeader(L"carol", stranger);
    EXPECT_EQ(header.name, L"carol");
    EXPECT_EQ(header.stripText, L"carol<carol> ");
    EXPECT_EQ(header.iconImage, 4);
    EXPECT_TRUE(header.notFriend);
    stranger.directoryEntry->status = 0;
    EXPECT_EQ(BuildPeerHeader(L"carol", stranger).iconImage, 6);

    // With the headers above, statuses 0 to 3 give the icon images 6, 4, 8 and 10. Anything else
    // gives -1, which callers must not use as an image index.
    EXPECT_EQ(StatusIconImage(3), 10);
    EXPECT_EQ(StatusIconImage(4), -1);
    EXPECT_EQ(StateImageNumber(0), 3);
    EXPECT_EQ(StateImageNumber(-1), -1) << "an unknown status leaves the picture";
}

// The entry is female, has an avatar and is offline, so the first choice shows that being offline
// overrides both fields. Setting the status to 1 brings both back. A peer found in neither list
// gets the online male default, unlike an offline friend.
TEST(ChatPeer, AvatarChoices)
{
    PeerLookup peer;
    peer.friendEntry = Entry(0, L"Bob", L"", false, L"abc");
    AvatarChoice choice = ChoosePeerAvatar(peer);
    EXPECT_TRUE(choice.avatarId.empty()) << "an offline friend gets the default picture";
    EXPECT_FALSE(choice.online);
    EXPECT_TRUE(choice.male) << "whatever the gender flag";

    peer.friendEntry->status = 1;
    choice = ChoosePeerAvatar(peer);
    EXPECT_EQ(choice.avatarId, L"abc");
    EXPECT_FALSE(choice.male);

    PeerLookup nobody;
    choice = ChoosePeerAvatar(nobody);
    EXPECT_TRUE(choice.online);
    EXPECT_TRUE(choice.male);

    EXPECT_TRUE(ChooseOwnAvatar(L"", L"").male);
    EXPECT_TRUE(ChooseOwnAvatar(L"", L"M").male);
    EXPECT_FALSE(ChooseOwnAvatar(L"", L"F").male);
}

// The second notice arrives while the first still shows. If ShowNotice saved the current text each
// time, "first" would replace the peer line and EndNotice would bring back the wrong text.
TEST(ChatNoticeStrip, ASecondNoticeKeepsThePeerLineSaved)
{
    CNoticeStrip strip;
    strip.SetPeerLine(L"Bob<bob> mood");
    ASSERT_TRUE(strip.Accepts(L"first"));
    strip.ShowNotice(L"first");
    strip.ShowNotice(L"second");
    EXPECT_EQ(strip.Text(), L"second");
    EXPECT_EQ(strip.Saved(), L"Bob<bob> mood");
    strip.EndNotice();
    EXPECT_EQ(strip.Text(), L"Bob<bob> mood");
    EXPECT_FALSE(strip.Showing());
}

// Accepts refuses a text that is contained anywhere in what the strip shows at the moment, be it
// the peer line or a notice. A peer line set during a notice goes to the saved text and appears
// when the notice ends.
TEST(ChatNoticeStrip, TextTheStripHoldsIsNotShownAgain)
{
    CNoticeStrip strip;
    strip.SetPeerLine(L"Bob<bob> ");
    EXPECT_FALSE(strip.Accepts(L"<bob>"));
    strip.ShowNotice(L"long notice text");
    EXPECT_FALSE(strip.Accepts(L"notice"));
    strip.SetPeerLine(L"Bob<bob> new mood");
    EXPECT_EQ(strip.Text(), L"long notice text") << "the notice stays while it shows";
    strip.EndNotice();
    EXPECT_EQ(strip.Text(), L"Bob<bob> new mood");
}

// Lines are the text width over the strip width, rounded up: 150 over 100 gives 2, 100 over 100
// gives 1. The heights fit 20 pixels a line less 2, so 18 and 38, with two lines as the most. A
// strip of width 0 gives 0 lines instead of a division by zero.
TEST(ChatGeometry, SignatureLines)
{
    EXPECT_EQ(SignatureLineCount(150, 100), 2) << "1.5 strip widths";
    EXPECT_EQ(SignatureHeight(2), 38);
    EXPECT_EQ(SignatureLineCount(100, 100), 1) << "exactly one width";
    EXPECT_EQ(SignatureHeight(1), 18);
    EXPECT_EQ(SignatureLineCount(0, 100), 0);
    EXPECT_EQ(SignatureLineCount(10, 0), 0);
    EXPECT_EQ(SignatureHeight(0), 0);
    EXPECT_EQ(SignatureHeight(5), 38);
}

TEST(ChatGeometry, SizeRules)
{
    const Size screen{1280, 800};
    struct Row {
        const char* what;
        Size requested;
        // 2 is the mode with the history pane, which raises the least width from 540 to 716; 0 is
        // the mode without a side pane.
        int mode;
        bool internal;
        Size expected;
    };
    const std::vector<Row> rows = {
        {"400 wide springs back to 540", {400, 492}, 0, false, {540, 492}},
        {"wider is kept", {700, 492}, 0, false, {700, 492}},
        {"with history at least 716", {600, 492}, 2, false, {716, 492}},
        {"history 716 kept", {716, 492}, 2, false, {716, 492}},
        {"a self-move is not held", {400, 492}, 0, true, {400, 492}},
        {"never wider or higher than the screen", {1500, 900}, 0, false, {1280, 800}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ConstrainChatSize(row.requested, screen, row.mode, row.internal), row.expected);
    }
    // Opening the history adds 176 pixels: 540 becomes 716. At 1280 there is no room left on the
    // screen, so nothing is added.
    EXPECT_EQ(WidthWithHistory(540, 1280), 716);
    EXPECT_EQ(WidthWithHistory(1280, 1280), 1280) << "a full-screen-wide window keeps its width";
}

// Stands in for the window a nudge shakes. A move changes what WindowRect returns next, so the
// nudge has to remember its origin itself. The timer is a mere flag: no tick comes unless the test
// calls OnShakeTimer.
class FakeShakeWindow : public IShakeWindow {
public:
    Rect WindowRect() const override { return rect; }
    void MoveWindowTo(const Rect& to) override
    {
        rect = to;
        moves.push_back(to);
    }
    bool StartShakeTimer() override
    {
        timer = true;
        return true;
    }
    void StopShakeTimer() override { timer = false; }
    Rect rect{100, 200, 640, 692};
    std::vector<Rect> moves;
    bool timer = false;
};

TEST(ChatNudge, OneSentNudgePerTenSeconds)
{
    FakeShakeWindow window;
    platform::ManualClock clock;
    // With a last-sent time that simply began at 0, a clock at 5000 would look like 5 s after a
    // nudge and the first one would be refused.
    clock.set(5000); // shortly after start: the first nudge still goes
    CNudgeImpl nudge(window, clock, [] { return 7; });
    ASSERT_TRUE(nudge.StartShake(true));
    EXPECT_TRUE(window.timer);
    // The <= is needed: after kSteps shaking ticks, one more puts the window back and ends the
    // shake.
    for (int i = 0; i <= CNudgeImpl::kSteps; ++i)
        nudge.OnShakeTimer(CNudgeImpl::kTimerId);
    EXPECT_FALSE(nudge.Shaking());
    clock.advance(9000);
    // This refused try must not count as a nudge sent. If it restarted the wait, the next one, a
    // second later and exactly 10 s after the real one, would be refused too.
    EXPECT_FALSE(nudge.StartShake(true)) << "9 s after the last";
    clock.advance(1000);
    EXPECT_TRUE(nudge.StartShake(true)) << "10 s after the last";
}

TEST(ChatNudge, ANudgeDuringAShakeDoesNotRestartIt)
{
    FakeShakeWindow window;
    platform::ManualClock clock;
    CNudgeImpl nudge(window, clock, [] { return 3; });
    ASSERT_TRUE(nudge.StartShake(false));
    nudge.OnShakeTimer(CNudgeImpl::kTimerId);
    nudge.OnShakeTimer(CNudgeImpl::kTimerId);
    // Refused because a shake is running; the step must stay at 2 rather than go back to the
    // start.
    EXPECT_FALSE(nudge.StartShake(false));
    EXPECT_EQ(nudge.Step(), 2);
    nudge.OnShakeTimer(126); // other timers are not the shake's
    EXPECT_EQ(nudge.Step(), 2);
}

TEST(ChatNudge, TwentySmallMovesEndingAtTheOrigin)
{
    FakeShakeWindow window;
    const Rect origin = window.rect;
    platform::ManualClock clock;
    int draw = 0;
    // The counter hands out a different number at each draw, which varies the offsets while
    // keeping the run repeatable.
    CNudgeImpl nudge(window, clock, [&draw] { return draw++; });
    ASSERT_TRUE(nudge.StartShake(false));
    for (int i = 0; i <= CNudgeImpl::kSteps; ++i)
        nudge.OnShakeTimer(CNudgeImpl::kTimerId);
    ASSERT_EQ(window.moves.size(), 21u);
    for (size_t i = 0; i < 20; ++i) {
        const Rect& at = window.moves[i];
        const int dx = at.left - origin.left;
        const int dy = at.top - origin.top;
        EXPECT_LE(std::abs(dx), 4);
        EXPECT_LE(std::abs(dy), 4);
        EXPECT_EQ(at.right - at.left, origin.right - origin.left);
        // Moves are stored from index 0 but steps count from 1. So moves[4] is step 5, and 5 % 4
        // is 1: right and down. An offset of 0 has no sign, hence the two conditions below.
        const int step = static_cast<int>(i) + 1;
        // Signs follow the step: 1 (+,+), 2 (+,-), 3 (-,+), 0 (-,-).
        if (dx != 0) {
            EXPECT_EQ(dx > 0, step % 4 == 1 || step % 4 == 2) << "step " << step;
        }
        if (dy != 0) {
            EXPECT_EQ(dy > 0, step % 4 == 1 || step % 4 == 3) << "step " << step;
        }
    }
    EXPECT_EQ(window.moves.back(), origin);
    EXPECT_EQ(window.rect, origin);
    EXPECT_FALSE(window.timer);
}

TEST(ChatNudge, StoppingARunningShakeGoesBackAndKeepsTheLastSentTime)
{
    FakeShakeWindow window;
    const Rect origin = window.rect;
    platform::ManualClock clock;
    clock.set(50000);
    CNudgeImpl nudge(window, clock, [] { return 4; });
    ASSERT_TRUE(nudge.StartShake(true));
    nudge.OnShakeTimer(CNudgeImpl::kTimerId);
    // Shows that this draw really displaced the window; otherwise being at the origin after
    // StopShake would prove nothing.
    EXPECT_NE(window.rect, origin);
    nudge.StopShake();
    EXPECT_EQ(window.rect, origin);
    EXPECT_FALSE(window.timer);
    // The clock has not moved since the nudge was sent, so this fails if StopShake clears the time
    // of the last one.
    EXPECT_FALSE(nudge.StartShake(true)) << "the 10 s limit still holds";
}

// Refused keystrokes at 1000 and 1999 ms do not push the wait back, and the one at exactly 2000 ms
// goes. Emptying the box does not use up a turn either: the "x" after it is sent at the same clock
// time.
TEST(ChatTyping, AtMostOneNoticeEveryTwoSeconds)
{
    platform::ManualClock clock;
    CTypingNotifier notifier(clock);
    EXPECT_TRUE(notifier.OnInputChanged(L"h")) << "the first keystroke";
    clock.advance(1000);
    EXPECT_FALSE(notifier.OnInputChanged(L"he"));
    clock.advance(999);
    EXPECT_FALSE(notifier.OnInputChanged(L"hel"));
    clock.advance(1);
    EXPECT_TRUE(notifier.OnInputChanged(L"hell"));
    clock.advance(5000);
    EXPECT_FALSE(notifier.OnInputChanged(L"")) << "an emptied input box sends nothing";
    EXPECT_TRUE(notifier.OnInputChanged(L"x"));
}

// The step is the number of dots, from 1 to 3. Tick returns true on the third call, which ends the
// run and leaves the plain name; a typing notice that comes during the run neither restarts nor
// lengthens it.
TEST(ChatTyping, TheIndicatorRunsOneAndAHalfSeconds)
{
    CTypingIndicator indicator;
    ASSERT_TRUE(indicator.OnTyping());
    EXPECT_EQ(TypingTitle(L"Bob", indicator.Step()), L"Bob  输入中.");
    EXPECT_FALSE(indicator.Tick());
    EXPECT_EQ(TypingTitle(L"Bob", indicator.Step()), L"Bob  输入中..");
    EXPECT_FALSE(indicator.OnTyping()) << "ignored while two dots show";
    EXPECT_FALSE(indicator.Tick());
    EXPECT_EQ(indicator.Step(), 3);
    EXPECT_TRUE(indicator.Tick()) << "ends at the usual time";
    EXPECT_EQ(TypingTitle(L"Bob", indicator.Step()), L"Bob");
    EXPECT_TRUE(indicator.OnTyping());
}

// Heights are in twips, 20 to a point, after the size is held between 8 and 16 points: 20 becomes
// 16 and gives 320, 6 becomes 8 and gives 160. Half points survive, so 10.5 gives 210.
TEST(ChatFont, TheDialogsChoice)
{
    ChosenFont chosen;
    chosen.points = 20;
    chosen.bold = true;
    FontChoiceResult result = ApplyChosenFont(chosen);
    EXPECT_EQ(result.face, L"宋体") << "an empty face name";
    EXPECT_EQ(result.heightTwips, 320) << "16 points at most";
    EXPECT_TRUE(result.bold);
    chosen.face = L"Noto Sans";
    chosen.points = 6;
    result = ApplyChosenFont(chosen);
    EXPECT_EQ(result.face, L"Noto Sans");
    EXPECT_EQ(result.heightTwips, 160) << "8 points at least";
    chosen.points = 10.5;
    EXPECT_EQ(ApplyChosenFont(chosen).heightTwips, 210);
}

// A member counts once its semicolon is seen, so the unfinished "c" in "a;b;c" is dropped. An
// empty member ends the list: "a;;b;" yields just "a", and a leading semicolon yields nothing.
TEST(ChatTipCommands, MemberListSplitting)
{
    using List = std::vector<std::wstring>;
    EXPECT_EQ(SplitMemberList(L"a;b;c"), (List{L"a", L"b"}));
    EXPECT_EQ(SplitMemberList(L"a;b;c;"), (List{L"a", L"b", L"c"}));
    EXPECT_EQ(SplitMemberList(L";a;"), List{});
    EXPECT_EQ(SplitMemberList(L"a;;b;"), (List{L"a"}));
    EXPECT_EQ(SplitMemberList(L""), List{});
}

// Reads the number at the start, sign included, and ignores what follows it. Text without a
// leading number gives 0, so a caller cannot tell it from a real count of 0.
TEST(ChatTipCommands, MailCounts)
{
    EXPECT_EQ(ParseMailCount(L"150"), 150);
    EXPECT_EQ(ParseMailCount(L"12abc"), 12);
    EXPECT_EQ(ParseMailCount(L"abc"), 0);
    EXPECT_EQ(ParseMailCount(L"-3"), -3);
}

} // namespace
