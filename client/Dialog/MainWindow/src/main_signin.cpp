// The sign-in decisions of the main window.
#include "mainwnd/main_signin.h"

#include "app/login.h"
#include "platform/text.h"
#include "utility/imset.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace mainwnd {

// Options that take a value consume the next argument through ++i; whatever matches no option is
// kept as a plain word and judged after the loop. ok is set only at the very end, so both early
// returns carry an error text beside whatever was read so far.
ParsedArguments ParseStartArguments(const std::vector<std::string>& args)
{
    ParsedArguments parsed;
    StartArguments& out = parsed.arguments;
    std::vector<std::string> words;   // plain words that are no option
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Position decides the meaning. A trailing "--login" has no value, fails its own test and
        // ends as "unknown option: --login", while "notray" counts as the option only in last
        // place and is a plain word anywhere else.
        const bool last = i + 1 == args.size();
        if (arg == "--login" && !last) {
            out.account = platform::UTF82W(args[++i]);
        } else if (arg == "--status" && !last) {
            // Text that is no number becomes 0, the value SignInStatus takes as no request.
            out.status = std::atoi(args[++i].c_str());
        } else if (arg == "-platform" && !last) {
            ++i;   // Qt's own option and its value
        } else if (arg == "notray" && last) {
            out.notray = true;
        } else if (arg.find("interface/login?") != std::string::npos && last) {
            out.link = ParseClientCommandLine(platform::UTF82W(arg));
        } else if (arg.find("edition = ") != std::string::npos) {
            // The installer's edition word: recorded at start (version.dat),
            // no sign-in argument.
        } else if (!arg.empty() && arg[0] == '-') {
            parsed.error = "unknown option: " + arg;
            return parsed;
        } else {
            words.push_back(arg);
        }
    }
    // "user password [notray]" (or a word beside --login): the old form
    // that carries the password.
    if (words.size() >= 2 || (!words.empty() && !out.account.empty())) {
        // "bob secret" is two words and "--login bob secret" is one word beside an account; both
        // are refused here. "bob" alone passes.
        parsed.error = kPasswordArgumentRefused;
        return parsed;
    }
    // A single word is too few for a sign-in and changes nothing.
    parsed.ok = true;
    return parsed;
}

namespace {

// Works on one wchar_t at a time, so the length stays the same and the result follows the current
// C locale.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

} // namespace

// Without a host in the link both flags keep their defaults; with one, exactly one of
// useLinkServer and refused is true.
LinkServer ResolveLinkServer(const ClientLoginLink& link, const std::wstring& configuredHost,
                             const std::wstring& configuredPort, const std::wstring& allowList)
{
    LinkServer result;
    if (link.host.empty())
        return result;
    const bool allowed = IsAcceptedLinkServer(link.host, link.port, configuredHost, configuredPort, allowList);
    result.useLinkServer = allowed;
    result.refused = !allowed;
    return result;
}

std::wstring NormaliseAccount(const std::wstring& account) { return Lower(platform::TrimSpaces(account)); }

// An empty result means the input can be used. The account is tested first, so two empty fields
// report the missing account.
std::wstring LoginInputProblem(const std::wstring& account, const std::wstring& password)
{
    if (account.empty())
        return kNoAccountText;
    if (password.empty())
        return kNoPasswordText;
    return {};
}

// The requested status wins, then the login view's, then 1: (3, 2) gives 3, (0, 2) gives 2 and (0,
// 0) gives 1.
int SignInStatus(int requested, int loginViewStatus)
{
    if (requested != 0)
        return requested;
    return loginViewStatus != 0 ? loginViewStatus : 1;
}

void LoginEventTable::Clear()
{
    for (Handler& slot : m_slots)
        slot = nullptr;
}

// Ids 2000 to 2099 map to slots 0 to 99, and an id outside that range is dropped silently. Setting
// an id again replaces its handler.
void LoginEventTable::Set(uint32_t subId, Handler handler)
{
    if (subId >= 2000 && subId < 2100)
        m_slots[subId - 2000] = std::move(handler);
}

// Returns 1 when no handler is set, so a handler that itself returns 1 looks the same to the
// caller.
intptr_t LoginEventTable::Dispatch(uint32_t subId, intptr_t value) const
{
    if (subId < 2000 || subId >= 2100 || !m_slots[subId - 2000])
        return 1;
    return m_slots[subId - 2000](subId, value);
}

// The box is prepared as shown with the usual caption, and the cases that are no box take both
// back. Every code yields a text, so a caller can still say something when shown is false.
LoginErrorBox LoginErrorFor(int code)
{
    LoginErrorBox box;
    box.shown = true;
    box.caption = kPromptCaption;
    switch (code) {
    case 100: box.text = L"服务器连接失败，请手动设置登录服务器：\r\n联机->设置->连接设置"; break;
    // The number is part of the text: 103 gives "网络错误 103". 102 is not listed and takes the
    // default branch.
    case 101: case 103: case 104: box.text = L"网络错误 " + std::to_wstring(code); break;
    case 501: box.text = L"UID无效"; break;
    case 511: box.text = L"用户名或是密码无效"; break;
    case 512: case 513: box.text = L"验证用户失败"; break;
    case 518: box.text = L"该用户不存在"; break;
    case 520: box.text = L"服务器错误"; break;
    case 523:
        box.text = L"此帐号在另一处登陆";
        box.caption = L"OvikIM";
        box.systemModalWarning = true;
        box.clearsWasOnline = true;
        break;
    case 525: box.text = L"没有登录权限"; break;
    case LOGIN_ERROR_TIMED_OUT:
        // Our own code, said in the login view like a code without a box.
        box.shown = false;
        box.caption.clear();
        box.text = L"服务器没有应答，登录超时，请稍后再试。";
        break;
    default:
        box.shown = false;
        box.caption.clear();
        box.text = L"其他错误 [" + std::to_wstring(code) + L"]";
        break;
    }
    return box;
}

// An empty name or the "other account" entry returns the defaults and fills nothing in. A name
// without a record still fills the account field, with result set to 1 and no password.
AccountSelection SelectAccountFor(const std::wstring& name, const std::optional<SavedAccount>& record)
{
    AccountSelection s;
    if (name.empty() || name == L"使用其他帐号登录")
        return s;
    s.accountEdit = name;
    s.showDelete = true;
    if (!record) {
        s.result = 1;
        return s;
    }
    if (record->savePassword) {
        s.passwordEdit = record->password;
        s.savePasswordBox = true;
    }
    s.autoLoginBox = record->autoLogin;
    s.startSignIn = record->autoLogin;
    return s;
}

// The order of the pushes is the order of the bar. With every setting off it still holds
// BtnMainSet and BtnMainVote.
std::vector<std::wstring> ButtonBar(const ButtonBarSettings& settings)
{
    std::vector<std::wstring> bar;
    if (settings.allowMucInvite)
        bar.push_back(L"BtnMainGroup");
    if (settings.enableSns)
        bar.push_back(L"BtnMainSns");
    if (settings.enableWebstoreSso)
        bar.push_back(L"BtnMainWeb");
    bar.push_back(L"BtnMainSet");
    if (settings.allowSystemMessage)
        bar.push_back(L"BtnMainSysMsg");
    bar.push_back(L"BtnMainVote");
    if (settings.enableWeibo)
        bar.push_back(L"BtnMainWeibo");
    if (settings.enableOa)
        bar.push_back(L"BtnMainOa");
    return bar;
}

} // namespace mainwnd
