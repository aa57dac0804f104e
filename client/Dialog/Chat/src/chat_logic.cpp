/*
 * Works out what a chat window shows, sends and signals, mostly as functions that turn the values
 * passed in into a result. A peer lookup feeds the header, avatar and online test, and the online
 * test in turn steers the send plan, whose packet result then goes to AfterSend. The strip, nudge
 * and typing classes keep state between calls: a notice must be shown before it is ended, and a
 * shake must be started before its timer ticks count. Time, randomness and window moves reach the
 * nudge from outside, through its constructor.
 */
#include "chat/chat_logic.h"

#include "platform/decimal.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <random>

namespace chat {

// An unknown status gives -1, which BuildPeerHeader passes on unchecked in iconImage.
int StatusIconImage(int status)
{
    switch (status) {
    case 1: return 4;
    case 2: return 8;
    case 3: return 10;
    case 0: return 6;
    default: return -1;
    }
}

// The same statuses as StatusIconImage, but numbered for another picture set, so the two results
// can't be exchanged. CChatDlgUI::SetStatusImage takes a negative number as "leave the picture
// alone".
int StateImageNumber(int status)
{
    switch (status) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 0: return 3;
    default: return -1;
    }
}

// A friend entry wins over the directory entry. With uid "100", an empty name and mood "hi", the
// strip reads "100<100> hi".
PeerHeader BuildPeerHeader(const std::wstring& uid, const PeerLookup& peer)
{
    PeerHeader header;
    if (peer.friendEntry) {
        const PeerEntry& entry = *peer.friendEntry;
        header.name = entry.name.empty() ? uid : entry.name;
        header.stripText = header.name + L"<" + uid + L"> " + entry.mood;
        header.status = entry.status;
        header.iconImage = StatusIconImage(entry.status);
        return header;
    }
    header.name = uid;
    header.stripText = uid + L"<" + uid + L"> ";
    const bool online = peer.directoryEntry && peer.directoryEntry->status != 0;
    // A directory entry counts only as online or offline here, so its status 2 or 3 becomes 1.
    // Images 4 and 6 are those StatusIconImage gives for 1 and 0.
    header.status = online ? 1 : 0;
    header.iconImage = online ? 4 : 6;
    header.notFriend = true;
    return header;
}

bool IsPeerOnline(const PeerLookup& peer)
{
    // The friend entry decides alone: status 0 there means offline even if the directory says
    // otherwise. With neither entry the peer is offline.
    if (peer.friendEntry)
        return peer.friendEntry->status != 0;
    return peer.directoryEntry && peer.directoryEntry->status != 0;
}

AvatarChoice ChoosePeerAvatar(const PeerLookup& peer)
{
    AvatarChoice choice;
    if (peer.friendEntry) {
        const PeerEntry& entry = *peer.friendEntry;
        if (entry.status == 0) {
            // An offline friend always gets the offline male picture.
            choice.online = false;
            choice.male = true;
            return choice;
        }
        choice.avatarId = entry.avatar;
        choice.online = true;
        choice.male = entry.male;
        return choice;
    }
    // The directory gives no avatar id, so the choice keeps its initial one. With neither entry,
    // all its initial values stand.
    if (peer.directoryEntry) {
        choice.online = peer.directoryEntry->status != 0;
        choice.male = peer.directoryEntry->male;
    }
    return choice;
}

AvatarChoice ChooseOwnAvatar(const std::wstring& avatarId, const std::wstring& gender)
{
    AvatarChoice choice;
    choice.avatarId = avatarId;
    choice.online = true;
    choice.male = gender == L"M" || gender.empty();
    return choice;
}

// The checks run from the most basic to the most specific, and the first that fails decides what
// the user is told. Returns that don't assign result leave SendPlan's initial value in place.
SendPlan PlanSend(const SendInputs& in)
{
    SendPlan plan;
    if (!in.hasApp) {
        plan.result = 1;
        plan.notice = kNoticeCannotDo;
        return plan;
    }
    if (!in.signedIn) {
        plan.result = 1;
        plan.notice = kNoticeSignedOut;
        return plan;
    }
    if (!in.hasSettings)
        return plan;
    switch (in.body.status) {
    case richedit::WriteStatus::Empty:
        return plan;
    case richedit::WriteStatus::TooLarge:
        plan.messageBox = richedit::SizeLimitMessage(in.pictureLimit);
        return plan;
    case richedit::WriteStatus::Failed:
        plan.messageBox = in.body.text.empty() ? std::wstring(richedit::kPackFailedMessage) : in.body.text;
        return plan;
    case richedit::WriteStatus::Body:
        break;
    }
    if (in.body.text.empty())
        return plan;
    plan.result = 0;
    plan.echo = true;
    // Without a packet builder the message is still echoed, but no packet is planned and no notice
    // is set.
    if (in.hasPacketBuilder) {
        const bool online = IsPeerOnline(in.peer);
        if (online) {
            // The busy notice only informs; the packet is planned all the same, and not as an
            // offline one.
            if (in.peer.friendEntry && (in.peer.friendEntry->status == 2 || in.peer.friendEntry->status == 3))
                plan.notice = kNoticePeerBusy;
        } else {
            plan.notice = kNoticePeerOffline;
        }
        plan.sendPacket = true;
        plan.offline = !online;
    }
    return plan;
}

SendOutcome AfterSend(int sendResult)
{
    SendOutcome outcome;
    // Only a negative result is a failure; zero and positive results keep the outcome's initial
    // values.
    if (sendResult < 0) {
        outcome.echoAndRecord = false;
        outcome.notice = kNoticeSendFailed;
    }
    return outcome;
}

std::wstring SendRefusedNotice(int32_t code)
{
    switch (code) {
    case kRefusedTooLarge:
        return L" 消息太大，服务器没有转发，对方收不到这条消息。";
    case kRefusedStoreFull:
        return L" 对方的离线消息已满，服务器没有保存这条消息，对方收不到。";
    default:
        return L" 服务器拒绝了一条消息，对方收不到（错误 " + std::to_wstring(code) + L"）。";
    }
}

std::wstring FormatMessageTime(std::time_t when, std::time_t now)
{
    std::tm at{};
    std::tm today{};
    localtime_r(&when, &at);
    localtime_r(&now, &today);
    wchar_t text[64];
    // All three calendar fields must match in local time, so a message of 23:59:50 read at
    // 00:00:10 is shown with its date.
    if (at.tm_year == today.tm_year && at.tm_mon == today.tm_mon && at.tm_mday == today.tm_mday)
        std::swprintf(text, 64, L"%02d:%02d:%02d", at.tm_hour, at.tm_min, at.tm_sec);
    else
        std::swprintf(text, 64, L"%04d-%02d-%02d %02d:%02d:%02d", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
                      at.tm_hour, at.tm_min, at.tm_sec);
    return text;
}

std::time_t ParseSendTime(const std::wstring& text, std::time_t fallback)
{
    // Read as a decimal number is read: leading blanks, a sign, the digits
    // up to the first other character. A text without a digit (a message
    // without a stamp) or a value past 18 digits is headed with `fallback`,
    // not with 1970 or a time no clock shows.
    constexpr long long kLatest = 999'999'999'999'999'999;
    const std::optional<long long> value = platform::LeadingDecimal(text);
    if (!value || *value > kLatest || *value < -kLatest)
        return fallback;
    return static_cast<std::time_t>(*value);
}

std::wstring MessageHeader(const std::wstring& name, const std::wstring& time) { return name + L"  " + time; }

bool ShouldAskAttention(bool locked, bool focusOnThisWindow) { return !locked && !focusOnThisWindow; }

bool NeedsFlash(bool isWindow, bool visible, bool foreground)
{
    if (!isWindow)
        return false;
    return !(visible && foreground);
}

void CNoticeStrip::SetPeerLine(const std::wstring& text)
{
    // While a notice covers the line, the new text waits in m_saved and appears when EndNotice
    // runs.
    if (m_showing)
        m_saved = text.substr(0, 4095);
    else
        m_text = text;
}

// Text already contained in the line is refused, and so is an empty text, since it is found in
// every string.
bool CNoticeStrip::Accepts(const std::wstring& text) const { return m_text.find(text) == std::wstring::npos; }

void CNoticeStrip::ShowNotice(const std::wstring& text)
{
    // Only the first notice saves the line. With line A, then notices B and C, EndNotice brings
    // back A, not B.
    if (!m_showing)
        m_saved = m_text.substr(0, 4095);
    m_showing = true;
    m_text = text;
}

void CNoticeStrip::EndNotice()
{
    m_showing = false;
    m_text = m_saved;
}

void CNoticeStrip::Clear()
{
    m_text.clear();
    m_saved.clear();
    m_showing = false;
}

int SignatureLineCount(int textWidth, int stripWidth)
{
    if (textWidth <= 0 || stripWidth <= 0)
        return 0;
    // Rounds up: a width of 250 in a strip of 100 gives 3 lines, 200 gives 2.
    return textWidth / stripWidth + (textWidth % stripWidth ? 1 : 0);
}

int SignatureHeight(int lines)
{
    if (lines <= 0)
        return 0;
    return lines == 1 ? 18 : 38;
}

Size ConstrainChatSize(Size requested, Size screen, int paneMode, bool internalMove)
{
    Size size = requested;
    if (screen.width > 0 && size.width > screen.width)
        size.width = screen.width;
    if (screen.height > 0 && size.height > screen.height)
        size.height = screen.height;
    // The minimum comes after the screen limit, so on a screen narrower than the minimum, the
    // minimum wins.
    if (!internalMove) {
        if (paneMode != 2 && size.width <= kChatWidth)
            size.width = kChatWidth;
        else if (paneMode == 2 && size.width < kHistoryMinWidth)
            size.width = kHistoryMinWidth;
    }
    return size;
}

int WidthWithHistory(int width, int screenWidth)
{
    return width == screenWidth ? width : width + kSidePaneExtra;
}

CNudgeImpl::CNudgeImpl(IShakeWindow& window, const platform::Clock& clock, Random random)
    : m_window(window), m_clock(clock), m_random(std::move(random))
{
    if (!m_random) {
        // The mask keeps the number non-negative, so the remainders in OnShakeTimer stay within 0
        // to 4.
        m_random = [engine = std::minstd_rand(static_cast<unsigned>(std::time(nullptr)))]() mutable {
            return static_cast<int>(engine() & 0x7fffffff);
        };
    }
}

bool CNudgeImpl::StartShake(bool sending)
{
    if (m_shaking)
        return false;
    if (sending) {
        const uint32_t now = static_cast<uint32_t>(m_clock.nowMs());
        // The difference survives the counter's wrap; the first nudge is
        // never refused, however short the clock has been running.
        if (m_sentOnce && now - m_lastSent < kSendIntervalMs)
            return false;
        m_lastSent = now;
        m_sentOnce = true;
    }
    // The state changes only once the timer runs; otherwise m_shaking would block later nudges
    // with no tick to end it.
    if (!m_window.StartShakeTimer())
        return false;
    m_shaking = true;
    m_step = 0;
    m_saved = m_window.WindowRect();
    m_current = m_saved;
    return true;
}

void CNudgeImpl::OnShakeTimer(uintptr_t timerId)
{
    if (timerId != kTimerId || !m_shaking)
        return;
    // The tick after the last move puts the window back.
    if (m_step >= kSteps) {
        StopShake();
        return;
    }
    ++m_step;
    const int dy = m_random() % 5;
    const int dx = m_random() % 5;
    int sx = 1, sy = 1;
    switch (m_step % 4) {
    case 1: sx = 1; sy = 1; break;
    case 2: sx = 1; sy = -1; break;
    case 3: sx = -1; sy = 1; break;
    default: sx = -1; sy = -1; break;
    }
    // Offsets start from m_saved, so they don't add up, and opposite edges shift alike, so the
    // size holds. At step 3 with dx 3 and dy 2, left 100 becomes 97 and top 50 becomes 52.
    m_current = {m_saved.left + sx * dx, m_saved.top + sy * dy, m_saved.right + sx * dx, m_saved.bottom + sy * dy};
    m_window.MoveWindowTo(m_current);
}

void CNudgeImpl::StopShake()
{
    if (!m_shaking)
        return;
    // Cleared before the window calls, so a tick arriving during them is ignored.
    m_shaking = false;
    m_window.StopShakeTimer();
    m_window.MoveWindowTo(m_saved);
    m_current = m_saved;
}

bool CTypingNotifier::OnInputChanged(const std::wstring& text)
{
    if (text.empty())
        return false;
    // Whole seconds are compared, so the real gap varies: after a notice at 1900 ms, 3000 ms is
    // accepted, but after one at 1000 ms, 2999 ms is refused.
    const int64_t now = m_clock.nowMs() / 1000;
    if (m_sentOnce && now - m_lastSeconds < 2)
        return false;
    m_lastSeconds = now;
    m_sentOnce = true;
    return true;
}

bool CTypingIndicator::OnTyping()
{
    // Typing reported during a run doesn't restart it; true means a run has just begun.
    if (m_step != 0)
        return false;
    m_step = 1;
    return true;
}

bool CTypingIndicator::Tick()
{
    if (m_step == 0)
        return true;
    // A run goes 1, 2, 3, 0, so its third tick ends it. True means nobody is shown as typing.
    if (m_step >= 3) {
        m_step = 0;
        return true;
    }
    ++m_step;
    return false;
}

std::wstring TypingTitle(const std::wstring& name, int step)
{
    if (step <= 0)
        return name;
    return name + kTypingText + std::wstring(static_cast<size_t>(step), L'.');
}

std::vector<std::wstring> SplitMemberList(const std::wstring& text)
{
    std::vector<std::wstring> members;
    // "a;b;;c;" gives a and b, while "a;b" gives only a.
    size_t start = 0;
    while (true) {
        const size_t end = text.find(L';', start);
        if (end == std::wstring::npos)
            break; // text after the last ";" is not taken
        if (end == start)
            break; // the first empty piece ends the list
        members.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return members;
}

int ParseMailCount(const std::wstring& text)
{
    long long value = 0;
    size_t i = 0;
    bool negative = false;
    // Blanks, then one optional sign, then digits up to the first other character: " -12x" gives
    // -12, and a text without digits gives 0.
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
        ++i;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > 1000000000)
            break;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace chat
