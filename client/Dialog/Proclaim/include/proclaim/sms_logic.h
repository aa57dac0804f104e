// The SMS composer's decisions and its stanza, without a screen: how a text
// is cut into parts, the "sms" message, the reading of its reply and the
// results of one send gathered over all its parts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class CXmlDocument;

namespace sms_text {
inline constexpr wchar_t kCaption[] = L"发送短信";
inline constexpr wchar_t kSendFailed[] = L"短信发送失败";
inline constexpr wchar_t kNeedReceivers[] = L"请填入短信接收者";
inline constexpr wchar_t kNeedContent[] = L"请填入短信内容";
inline constexpr wchar_t kQueued[] = L"短信成功放入发送列表";
inline constexpr wchar_t kFailedNoMobile[] = L"短信放入发送列表失败，该用户没有设置手机号码";
inline constexpr wchar_t kFailed[] = L"短信放入发送列表失败";
} // namespace sms_text

inline constexpr size_t kSmsPartLength = 200;
inline constexpr size_t kSmsFieldMax = 1024;

// Parts a text of `length` characters is sent in (at least one).
size_t SmsPartCount(size_t length);
// The parts themselves: kSmsPartLength characters each, the last shorter.
std::vector<std::wstring> SplitSmsText(const std::wstring& content);
// "短信内容（字数：[L] 拆分条数：[N]）".
std::wstring SmsCountText(size_t length);
// Drops a leading and a trailing run of ";" (inner separators stay).
std::wstring TrimReceivers(const std::wstring& receivers);

// The "sms" message of one part: <message to type="sms" id> with the
// children sender and content, built as a document so every text is
// escaped.
std::wstring GetPhoneMsgPack(const std::wstring& signature, const std::wstring& part, const std::wstring& id,
                             const std::wstring& receivers);

// One receiver's outcome. `general` marks the row of an error reply, which
// names no receiver.
struct SmsResult {
    std::wstring receiver;
    bool ok = false;
    bool general = false;
};

// The results of one reply, in document order, each receiver once (its
// first result kept). Only "ok" is success: a result the client does not
// know, or none, is not shown as queued. An error reply gives the one
// general row "all". Nothing when the reply is no message stanza.
std::optional<std::vector<SmsResult>> ReadSmsReply(CXmlDocument& reply);

// The results of every part of one send: a receiver appears once, in the
// order first seen, and counts as failed when any part failed for it.
class SmsSendResults {
public:
    void Merge(const std::vector<SmsResult>& reply);
    const std::vector<SmsResult>& Rows() const { return m_rows; }

private:
    std::vector<SmsResult> m_rows;
};

// The status text of a row. A failed receiver's reason depends on whether
// the card cache knows a mobile number for it (`mobile`: nothing when no
// user is signed in, so no cache can be read).
const wchar_t* SmsStatusText(const SmsResult& row, bool signedIn, const std::wstring& mobile);
