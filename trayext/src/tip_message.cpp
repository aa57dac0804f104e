/*
 * Turns a tip document into a TipMessage and builds the texts that go back to the relay. The
 * ret_xml kept in a record passes later through DecodeTipReturn, and the result is wrapped by
 * BuildTranslateBody. Text from outside is made fit for the markup on the way out: the login word
 * is escaped, the return text goes into CDATA.
 */
#include "tip_message.h"

#include "common/codec.h"
#include "common/xml_document.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <cerrno>
#include <cwchar>

namespace {

std::wstring Field(const CXmlDocument& document, const wchar_t* name)
{
    XmlNode root = document.Root();
    // The test is for presence, so an attribute that is there but empty still wins over a child
    // element of the same name.
    if (root.attribute(platform::W2UTF8(name).c_str()))
        return GetNodeAttribute(root, name);
    XmlNode child = root.child(platform::W2UTF8(name).c_str());
    return child ? GetNodeText(child) : std::wstring();
}

} // namespace

bool ReadTipMessage(const CXmlDocument& document, TipMessage& message)
{
    // The reset clears what an earlier read left and sets the method to Other, which an unknown
    // method text then keeps. Such a message still returns true; the caller has to look at the
    // method.
    message = TipMessage();
    XmlNode root = document.Root();
    if (!root || std::string_view(root.name()) != "tip")
        return false;
    message.methodText = Field(document, L"method");
    if (message.methodText == L"add")
        message.method = TipMethod::Add;
    else if (message.methodText == L"del")
        message.method = TipMethod::Del;
    TipRecord& r = message.record;
    r.clientType = Field(document, L"client_type");
    const std::wstring id = Field(document, L"id");
    // For example, client_type "im" and id "42" give the key "im42". A del must carry the same two
    // values as its add to find the tip.
    r.key = r.clientType + id;
    if (message.method != TipMethod::Add)
        return true;
    r.defaultIcon = Field(document, L"default_icon");
    r.iconType = Field(document, L"icon_type");
    r.iconInfo = Field(document, L"icon_info");
    r.tipstr = Field(document, L"tipstr");
    r.retXml = Field(document, L"ret_xml");
    return true;
}

std::wstring DecodeTipReturn(std::wstring_view retXml)
{
    std::string bytes = Base64DecodeString(retXml);
    const size_t firstZero = bytes.find('\0');
    // "Hi" as UTF-16LE is the bytes 48 00 69 00, with the first zero at index 1, so it is read as
    // wide text. "Hi" as ANSI with a terminator has its first zero at index 2 and takes the other
    // path.
    if (firstZero != std::string::npos && firstZero < 2) {
        // UTF-16LE up to its first zero code unit.
        size_t units = bytes.size() / 2;
        // Only whole units are compared, so two zero bytes that belong to neighbouring units do
        // not end the text. An odd last byte is left out: 5 bytes give 2 units.
        for (size_t i = 0; i < units; ++i) {
            if (bytes[2 * i] == '\0' && bytes[2 * i + 1] == '\0') {
                units = i;
                break;
            }
        }
        return platform::FromUtf16LE(std::string_view(bytes).substr(0, units * 2));
    }
    if (firstZero != std::string::npos)
        bytes.resize(firstZero);
    return platform::Ansi2Wide(bytes);
}

std::wstring BuildTranslateBody(std::wstring_view inner)
{
    std::wstring text;
    text.reserve(inner.size() + 64);
    text += L"<services method=\"translate\"><body><![CDATA[";
    size_t from = 0;
    // For "a]]>b" the match is at 1: "a]]" is written, the section is closed and a new one opened,
    // and from becomes 3, so ">b" starts the new section. A reader that joins the sections gets
    // the inner text back unchanged.
    for (size_t at; (at = inner.find(L"]]>", from)) != std::wstring_view::npos; from = at + 2) {
        text.append(inner.substr(from, at + 2 - from));
        text += L"]]><![CDATA[";
    }
    text.append(inner.substr(from));
    text += L"]]></body></services>";
    return text;
}

std::wstring BuildTipLogin()
{
    // The relay takes a tip client's login locally and checks no password;
    // the word it carries is a setting rather than built in.
    const std::wstring pwd = XmlEscape(platform::UTF82W(platform::GetSetting("trayext", "login_pwd", "qbrmzt")));
    return L"<services method=\"login\">\n"
           L"\t\t<type>tip</type>\n"
           L"\t\t<pid>0</pid>\n"
           L"\t\t<ip></ip>\n"
           L"\t\t<port>0</port>\n"
           L"\t\t<jid>jid</jid>\n"
           L"\t\t<pwd>" + pwd + L"</pwd>\n"
           L"\t\t<regmsg>tip</regmsg>\n"
           L"\t\t<loginid>0</loginid>\n"
           L"\t</services>";
}

IconHandle ParseIconHandle(std::wstring_view text)
{
    // Read as the C library reads a decimal number: leading blanks, a sign,
    // the digits up to the first other character ("12x" is 12). A number
    // past the range names no handle.
    const std::wstring whole(text);
    // wcstoll sets errno only on failure, so a stale ERANGE would otherwise turn a good handle
    // into 0. The string copy is there because wcstoll needs a terminator, which a view need not
    // have.
    errno = 0;
    const long long value = std::wcstoll(whole.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return 0;
    return static_cast<IconHandle>(value);
}

void DebugOutput(const char* utf8, const char* file, int line)
{
    // Passing the text as an argument of "%s" keeps a percent sign in it from being read as a
    // format.
    platform::Write_LogA(ClientLog(), 1, 1, file, line, "%s", utf8);
}
