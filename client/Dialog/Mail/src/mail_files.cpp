/*
 * Keeps the mail settings and signature on disk and prepares HTML and tip texts for mail. The
 * settings are six strings in one ini section, where an empty saved password can stand for the
 * login password; MailPassword and StoredMailPassword are the two halves of that rule. The
 * signature and the start body are per-account files in the temp folder. An account name that
 * cannot be part of a file name yields an empty path, and then no file is read or written.
 */
#include "mail/mail_files.h"

#include "cards/card_cache.h"
#include "common/codec.h"
#include "common/ini_helper.h"
#include "message/stanza_readers.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// WriteMailSettings spells this section name again as a wide literal, and the two must stay equal
// or saved values will not be read back.
constexpr const char* kSection = "smtp";

// The account becomes part of a file name, so separators, line breaks, an embedded zero and the
// two dot names are refused.
bool SafeAccount(const std::wstring& account)
{
    return !account.empty() && account != L"." && account != L".." &&
           account.find_first_of(L"/\\\r\n") == std::wstring::npos && account.find(L'\0') == std::wstring::npos;
}

std::optional<std::string> ReadWhole(const std::wstring& path)
{
    std::ifstream in(platform::W2UTF8(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes, int mode = -1)
{
    platform::AtomicWriteOptions options;
    options.mode = mode;
    return platform::WriteFileAtomically(platform::W2UTF8(path), bytes, options);
}

} // namespace

std::wstring MailSettingsPath() { return platform::GetPersonalDir() + L"immst.mst"; }

bool MailSettingsExists(const std::wstring& path)
{
    struct stat info {};
    return ::stat(platform::W2UTF8(path).c_str(), &info) == 0;
}

std::optional<MailSettings> ReadMailSettings(const std::wstring& path)
{
    IniPtr ini = CreateIni();
    if (!ini || !LoadIni(path, ini.get()))
        return std::nullopt;
    // A missing key reads as an empty string, so callers cannot tell it from a key stored empty.
    auto value = [&](const char* key) { return platform::UTF82W(ini->GetValue(kSection, key, "")); };
    MailSettings settings;
    settings.t = value("t");
    settings.orset = value("orset");
    settings.s = value("s");
    settings.pt = value("pt");
    settings.u = value("u");
    settings.p = value("p");
    return settings;
}

bool WriteMailSettings(const std::wstring& path, const MailSettings& settings)
{
    IniPtr ini = CreateIni();
    if (!ini)
        return false;
    // Loading first keeps the file's other entries. The result is ignored because a first save has
    // no file to load.
    LoadIni(path, ini.get());
    const std::pair<const wchar_t*, const std::wstring*> values[] = {
        {L"t", &settings.t}, {L"orset", &settings.orset}, {L"s", &settings.s},
        {L"pt", &settings.pt}, {L"u", &settings.u}, {L"p", &settings.p}};
    for (const auto& [key, text] : values)
        if (!SetIniValue(ini.get(), *text, key, L"smtp"))
            return false;
    return SaveIni(path, ini.get(), 0600);
}

// A saved password wins. Without one, the login password serves only if the mail user is the
// account itself; otherwise the result is empty.
std::wstring MailPassword(const MailSettings& settings, const std::wstring& account, const std::wstring& loginPassword)
{
    if (!settings.p.empty())
        return DecryptSavedPassword(settings.p);
    if (!settings.u.empty() && settings.u == account)
        return loginPassword;
    return {};
}

// When user and password both match the login, an empty string is stored. MailPassword then
// returns whatever login password it is handed, so a later change of that password carries over to
// mail.
std::wstring StoredMailPassword(const std::wstring& user, const std::wstring& password, const std::wstring& account,
                                const std::wstring& loginPassword)
{
    if (!account.empty() && user == account && password == loginPassword)
        return {};
    return EncryptSavedPassword(password);
}

std::wstring SignatureFilePath(const std::wstring& account)
{
    return SafeAccount(account) ? platform::GetTempDir() + L"~" + account + L".htm" : std::wstring();
}

std::wstring MailStartBodyPath(const std::wstring& account)
{
    return SafeAccount(account) ? platform::GetTempDir() + account + L"tmp.htm" : std::wstring();
}

std::optional<std::string> ReadSignatureFile(const std::wstring& account)
{
    const std::wstring path = SignatureFilePath(account);
    if (path.empty())
        return std::nullopt;
    auto bytes = ReadWhole(path);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return bytes;
}

bool WriteSignatureFile(const std::wstring& account, const std::wstring& html)
{
    const std::wstring path = SignatureFilePath(account);
    if (path.empty())
        return false;
    platform::MakeDirs(platform::W2UTF8(platform::GetTempDir()), true);
    return WriteWhole(path, platform::W2UTF8(html), 0600);
}

std::optional<std::wstring> BuildStartBody(const std::wstring& account)
{
    auto signature = ReadSignatureFile(account);
    if (!signature)
        return std::nullopt;
    std::wstring body = L"<div><BR><BR><BR><BR>----------------<BR>" + platform::UTF82W(*signature);
    const std::wstring path = MailStartBodyPath(account);
    if (!path.empty())
        WriteWhole(path, platform::W2UTF8(body), 0600);
    return body;
}

// Each source character is looked at once, so the ampersand of an inserted entity is not escaped
// again. Line breaks pass unchanged, which PlainTextToMailHtml depends on.
std::wstring EscapeHtml(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::wstring CardSignatureText(const std::wstring& account)
{
    CardCacheEntry entry;
    const std::wstring path = BusinessCardCachePath(account);
    if (!path.empty())
        if (auto found = ReadCardCacheEntry(path, account))
            entry = *found;
    return L"姓名: " + EscapeHtml(entry.name) + L"<br>职位: " + EscapeHtml(entry.duty) + L"<br>电子邮件: " +
           EscapeHtml(entry.email) + L"<br>电话: " + EscapeHtml(entry.telphone) + L"<br>手机: " +
           EscapeHtml(entry.mobphone);
}

std::wstring PlainTextToMailHtml(std::wstring text)
{
    if (text.rfind(L"\r\n", 0) == 0)
        text.erase(0, 2);
    // Escaping comes before the break tags are added, or they would be escaped too. For CRLF, a,
    // CRLF, b the leading pair is dropped and the result is a, a break tag, b; a lone CR or LF is
    // copied as it is.
    const std::wstring escaped = EscapeHtml(text);
    std::wstring out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == L'\r' && i + 1 < escaped.size() && escaped[i + 1] == L'\n') {
            out += L"<br>";
            ++i;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

// A status outside the four listed ones, 0 and positive values included, becomes the general
// failure code 1.
int SendStatusToTipCode(int status)
{
    switch (status) {
    case -2: return 2;
    case -3: return 3;
    case -7: return 7;
    case -8: return 8;
    default: return 1;
    }
}

std::wstring SendTipText(int code)
{
    switch (code) {
    case 1: return L"邮件发送失败。";
    case 2: return L"连接服务器失败。";
    case 3: return L"请检查您的用户名或密码是否正确。";
    case 7: return L"邮件发送失败。请确认您的收件人个数是否超过系统限制";
    case 8: return L"邮件发送失败。请确认您的收件人地址是否正确";
    default: return {};
    }
}
