// What the one-to-one chat window decides, as plain classes and functions
// tested without a screen: the send checks, the message headers, the
// attention rule, the peer header and avatars, the notice strip, the
// signature strip's geometry, the window's size rules, the shake of a nudge
// and the typing notices. The window only wires its events to these.
#pragma once

#include "platform/sync.h"
#include "richedit/rich_format.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chat {

// ---- Texts the window shows ---------------------------------------------------
inline constexpr const wchar_t* kNoticeCannotDo = L"不能执行此操作。";
inline constexpr const wchar_t* kNoticeSignedOut = L"您已经处于离线状态，请上线后再次尝试。";
inline constexpr const wchar_t* kNoticePeerBusy = L"对方是离开或者忙碌状态，可能无法立即回复";
inline constexpr const wchar_t* kNoticePeerOffline = L"对方是离线状态，可能无法立即回复";
// Our own: the message could not be handed to the session (the input stays).
inline constexpr const wchar_t* kNoticeSendFailed = L"消息发送失败，请稍后再试。";
inline constexpr const wchar_t* kNoticeNotFriend = L" 该用户不是您的好友。添加该用户为好友";
inline constexpr const wchar_t* kNoticeTooManyNudges = L" 您不能频繁的发送闪屏。";
inline constexpr const wchar_t* kNoticeNudgeSent = L" 您发送了一个闪屏振动。";
inline constexpr const wchar_t* kNoticeNudgeReceived = L"对方发送了一个闪屏振动";
inline constexpr const wchar_t* kNoticeNudgePeerOffline = L" 您的联系人当前不在线，因此您不能发送闪屏振动。";
// Our own: the nudge could not be handed to the session.
inline constexpr const wchar_t* kNoticeNudgeFailed = L" 闪屏振动发送失败。";
inline constexpr const wchar_t* kNoticeNetLost = L" 网络已经断开，停止文件传输";
inline constexpr const wchar_t* kNoticePeerLeftTransfer = L" 对方已经离线，取消文件传输 ";
inline constexpr const wchar_t* kHistoryOffText = L"没有设置保存历史记录 ";
inline constexpr const wchar_t* kHistoryOffLink = L"设置";
inline constexpr const wchar_t* kHistoryOffTarget = L"set_history";
inline constexpr const wchar_t* kCloseDuringTransfer =
    L"如果关掉窗口，将会终止文件传送，是否要关掉文件窗口？";
inline constexpr const wchar_t* kCloseDuringTransferCaption = L"文件正在传送中...";
inline constexpr const wchar_t* kChatCaption = L"消息管理器";
inline constexpr const wchar_t* kTipCaption = L"提示";
inline constexpr const wchar_t* kTypingText = L"  输入中";

// Colours (0x00BBGGRR) and the indent of the conversation view.
inline constexpr uint32_t kOwnHeaderColor = 0x00408000;     // RGB(0, 128, 64)
inline constexpr uint32_t kPeerHeaderColor = 0x00FF0000;    // RGB(0, 0, 255)
inline constexpr uint32_t kNoticeColor = 0x00744F1B;        // RGB(27, 79, 116)
inline constexpr int kBodyIndentTwips = 230;

// Notice icons of the conversation view.
inline constexpr int kIconStopped = 147;
inline constexpr int kIconInfo = 154;
inline constexpr int kIconFile = 158;

// ---- Peers ----------------------------------------------------------------------

// A friend-list or directory entry as the chat window reads it.
struct PeerEntry {
    std::wstring name;       // the display name text
    std::wstring mood;
    int status = 0;          // 0 offline, 1 online, 2 busy, 3 away
    std::wstring avatar;     // avatar id; empty: none
    bool male = true;
};

// The friend list's first entry and the directory's entry of the peer.
struct PeerLookup {
    std::optional<PeerEntry> friendEntry;
    std::optional<PeerEntry> directoryEntry;
};

// Window-icon skin image of a status: 4 online, 8 busy, 10 away, 6 offline;
// -1 (keep the icon) for anything else.
int StatusIconImage(int status);
// Status-picture number of the front end: 0 online, 1 busy, 2 away, 3
// offline; -1 (leave the picture) for anything else.
int StateImageNumber(int status);

struct PeerHeader {
    std::wstring name;      // title and caption
    std::wstring stripText; // the notice strip's peer line
    int status = 0;         // for the status picture
    int iconImage = -1;     // window icon (-1 keep)
    bool notFriend = false; // show the not-a-friend notice after the header
};
PeerHeader BuildPeerHeader(const std::wstring& uid, const PeerLookup& peer);

// Whether the peer counts as online for sending: a friend by the first
// friend entry, anybody else by the directory (no entry: offline).
bool IsPeerOnline(const PeerLookup& peer);

// Which picture an avatar element shows.
struct AvatarChoice {
    std::wstring avatarId; // tried first when not empty
    bool online = true;    // the default picture's look
    bool male = true;
};
AvatarChoice ChoosePeerAvatar(const PeerLookup& peer);
// The user's own: male for gender "M" or empty.
AvatarChoice ChooseOwnAvatar(const std::wstring& avatarId, const std::wstring& gender);

// ---- Sending ----------------------------------------------------------------------

struct SendInputs {
    bool hasApp = true;
    bool signedIn = true;   // login state above 0
    bool hasSettings = true;
    richedit::WriteResult body; // what the input box's writer gave
    int pictureLimit = 0;       // limit_send_picture, MiB (below 1: none)
    bool hasPacketBuilder = true;
    PeerLookup peer;
};

struct SendPlan {
    // 0 went on, 1 refused (no application object, signed out), -1 stopped.
    int result = -1;
    std::wstring notice;     // for the notice strip, empty: none
    std::wstring messageBox; // shown with caption "提示", empty: none
    bool sendPacket = false; // build and send the packet
    bool offline = false;    // the packet's offline flag
    bool echo = false;       // clear the input and echo (after the packet went out)
};
SendPlan PlanSend(const SendInputs& inputs);

// What follows the packet's send: SendPacket's result (-1 failed). A failed
// send keeps the input box, shows kNoticeSendFailed and writes nothing.
struct SendOutcome {
    bool echoAndRecord = true;
    std::wstring notice;
};
SendOutcome AfterSend(int sendResult);

// The server's codes of a chat message it refused instead of passing on.
inline constexpr int32_t kRefusedTooLarge = 413;  // too large to pass on
inline constexpr int32_t kRefusedStoreFull = 507; // the offline peer's held messages are full
// What the window says of a message the server refused (strip and history
// notice): the message did not reach the peer, and why when the code says.
std::wstring SendRefusedNotice(int32_t code);

// ---- Headers and attention ----------------------------------------------------------

// "%02d:%02d:%02d" for a time on the local date of `now`, else
// "%04d-%02d-%02d %02d:%02d:%02d".
std::wstring FormatMessageTime(std::time_t when, std::time_t now);
// The send time as the record carries it (decimal seconds, read as strtol
// reads them); `fallback` when it holds no digit or more than 18.
std::time_t ParseSendTime(const std::wstring& text, std::time_t fallback);
// Name, two blanks, time.
std::wstring MessageHeader(const std::wstring& name, const std::wstring& time);

// A received message asks for attention unless the client is locked or the
// keyboard focus is on the chat window itself.
bool ShouldAskAttention(bool locked, bool focusOnThisWindow);
// The platform alert is raised unless the window is visible and in front.
bool NeedsFlash(bool isWindow, bool visible, bool foreground);

// ---- Notice strip ----------------------------------------------------------------------

// The strip under the title: the peer line, or for 5 s a short notice.
class CNoticeStrip {
public:
    static constexpr uint32_t kTimerId = 126;
    static constexpr uint32_t kDurationMs = 5000;

    // The peer line; while a notice shows it becomes the line restored after it.
    void SetPeerLine(const std::wstring& text);
    // Whether ShowNotice would show the text (the strip does not hold it yet).
    bool Accepts(const std::wstring& text) const;
    // Shows a notice once the caller's timer is running; the peer line
    // saved by the first notice stays saved.
    void ShowNotice(const std::wstring& text);
    // The timer ran out: the saved line comes back.
    void EndNotice();
    // Emptied, nothing saved (recycling).
    void Clear();

    const std::wstring& Text() const { return m_text; }
    const std::wstring& Saved() const { return m_saved; }
    bool Showing() const { return m_showing; }

private:
    std::wstring m_text;
    std::wstring m_saved;
    bool m_showing = false;
};

// ---- Geometry -------------------------------------------------------------------------

// Lines of the signature strip for a text width: 0 when either width is 0
// or less ("no change"), else the rounded-up quotient.
int SignatureLineCount(int textWidth, int stripWidth);
// The strip's height for a line count: 0, 18 or 38 pixels.
int SignatureHeight(int lines);

inline constexpr int kChatWidth = 540;
inline constexpr int kChatHeight = 492;
inline constexpr int kHistoryMinWidth = 716;
inline constexpr int kSidePaneExtra = 176;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
// The size a resized window takes: never wider or higher than the screen;
// unless the window moves itself, at least 540 wide outside the history
// pane and 716 with it.
Size ConstrainChatSize(Size requested, Size screen, int paneMode, bool internalMove);
// The width after the history pane opens: 176 more, or the same when the
// window is already as wide as the screen.
int WidthWithHistory(int width, int screenWidth);

// ---- Nudges --------------------------------------------------------------------------

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

// The window a shake moves; the chat window implements it.
class IShakeWindow {
public:
    virtual ~IShakeWindow() = default;
    virtual Rect WindowRect() const = 0;
    virtual void MoveWindowTo(const Rect& rect) = 0;
    // Timer 1 every 50 ms; false when it cannot be started.
    virtual bool StartShakeTimer() = 0;
    virtual void StopShakeTimer() = 0;
};

// The shake of a nudge: 20 moves of 0 to 4 pixels, 50 ms apart, ending where
// it began; at most one sent nudge per 10 s. UI thread.
class CNudgeImpl {
public:
    static constexpr uint32_t kTimerId = 1;
    static constexpr uint32_t kIntervalMs = 50;
    static constexpr int kSteps = 20;
    static constexpr uint32_t kSendIntervalMs = 10000;
    using Random = std::function<int()>;

    CNudgeImpl(IShakeWindow& window, const platform::Clock& clock, Random random = {});

    // False when a shake runs, or when sending less than 10 s after the last
    // nudge sent (a received nudge has no limit).
    bool StartShake(bool sending);
    // Every timer of the window comes here first; acts on timer 1 only.
    void OnShakeTimer(uintptr_t timerId);
    // Recycling: the shake stops where it began; the last-sent time stays.
    void StopShake();

    bool Shaking() const { return m_shaking; }
    int Step() const { return m_step; }
    const Rect& SavedRect() const { return m_saved; }

private:
    IShakeWindow& m_window;
    const platform::Clock& m_clock;
    Random m_random;
    bool m_shaking = false;
    Rect m_saved;
    Rect m_current;
    int m_step = 0;
    uint32_t m_lastSent = 0;
    bool m_sentOnce = false;
};

// ---- Typing --------------------------------------------------------------------------

// Typing notices sent: at most one per 2 s, none for an empty input box.
class CTypingNotifier {
public:
    explicit CTypingNotifier(const platform::Clock& clock) : m_clock(clock) {}
    // Whether this change of the input box sends a notice (and if so, counts it).
    bool OnInputChanged(const std::wstring& text);

private:
    const platform::Clock& m_clock;
    int64_t m_lastSeconds = 0;
    bool m_sentOnce = false;
};

// The peer's typing indicator in the title: one dot at once, two after
// 500 ms, three after 1000 ms, the plain name after 1500 ms.
class CTypingIndicator {
public:
    static constexpr uint32_t kTimerId = 127;
    static constexpr uint32_t kIntervalMs = 500;

    // A typing notice: true when the indicator starts (the caller starts
    // timer 127); ignored while one runs.
    bool OnTyping();
    // Timer 127: true when the indicator ended (the caller kills the timer).
    bool Tick();
    void Reset() { m_step = 0; }
    int Step() const { return m_step; }

private:
    int m_step = 0;
};
// The title while the peer types (step > 0) or not.
std::wstring TypingTitle(const std::wstring& name, int step);

// ---- Tip-client commands -------------------------------------------------------------------

// The members of a group chat the tip client asks for: every non-empty
// piece that ends at a ";", up to the first empty one.
std::vector<std::wstring> SplitMemberList(const std::wstring& text);
// The mail count's leading decimal digits (0 when none).
int ParseMailCount(const std::wstring& text);

} // namespace chat
