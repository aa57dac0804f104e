// The tip messages the extension exchanges with the local relay: reading a
// "tip" element, decoding a tip's return text and building the translate
// envelope around what goes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CXmlDocument;

// An icon handle of this process's icon table; 0 is no icon.
using IconHandle = intptr_t;

// One pending tip. The key is client_type followed directly by id.
struct TipRecord {
    std::wstring clientType;
    std::wstring defaultIcon;
    std::wstring key;
    std::wstring iconType;
    std::wstring iconInfo;
    std::wstring tipstr;
    std::wstring retXml;
};

enum class TipMethod { Add, Del, Other };

struct TipMessage {
    TipMethod method = TipMethod::Other;
    std::wstring methodText;
    TipRecord record; // for Del only clientType and key are filled
};

// Reads a loaded document whose root is "tip". Each field is the root's
// attribute of that name or, when the attribute is absent, the text of the
// child element of that name (the client writes children), else empty.
// False when the root is not "tip".
bool ReadTipMessage(const CXmlDocument& document, TipMessage& message);

// The text a tip's ret_xml stands for: Base64 decoded; bytes with fewer than
// two bytes before the first zero byte are UTF-16LE text up to its first
// zero code unit, others are ANSI (UTF-8 here) text up to the first zero.
std::wstring DecodeTipReturn(std::wstring_view retXml);

// "<services method="translate"><body><![CDATA[inner]]></body></services>".
// An "]]>" inside the inner text is split over two CDATA sections, so the
// text cannot end the section early and change the envelope around it.
std::wstring BuildTranslateBody(std::wstring_view inner);

// The login element of a tip client.
std::wstring BuildTipLogin();

// Parses the decimal icon handle of icon_info as strtol does; 0 when it
// starts with no number or is out of range.
IconHandle ParseIconHandle(std::wstring_view text);

// Writes a diagnostic line to the client's log (the host program's log
// handle; standard error while none is open), naming the caller's line. The
// lines Windows hands to a debugger ("发送数据失败!\n", "FD_CLOSE error。code =
// %d" and the others) come here: nothing here catches a debugger's output.
void DebugOutput(const char* utf8, const char* file = __builtin_FILE(), int line = __builtin_LINE());
