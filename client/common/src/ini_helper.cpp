#include "common/ini_helper.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxWarningLength = 1024;

std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

IniWarningHook& warningHook()
{
    static IniWarningHook hook;
    return hook;
}

void showWarning(const std::wstring& text)
{
    IniWarningHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = warningHook();
    }
    if (hook)
        hook(kIniWarningCaption, text);
    else
        corvan::Write_LogW(0, corvan::LOG_ERROR, corvan::LOG_FAIL, __FILE__, __LINE__, L"%ls: %ls",
                           kIniWarningCaption, text.c_str());
}

} // namespace

IniPtr CreateIni()
{
    // UTF-8 storage, one value per key, multi-line values.
    return IniPtr(new (std::nothrow) IniDocument(true, false, true));
}

void DestroyIni(IniPtr& ini)
{
    ini.reset();
}

bool LoadIni(const std::wstring& path, IniDocument* ini)
{
    if (path.empty()) {
        ShowIniError(L"filepath was NULL");
        return false;
    }
    if (!ini) {
        ShowIniError(L"ini init failed");
        return false;
    }
    return ini->LoadFile(corvan::W2UTF8(path).c_str()) >= 0;
}

bool SaveIni(const std::wstring& path, IniDocument* ini)
{
    if (path.empty()) {
        ShowIniError(L"filepath was NULL");
        return false;
    }
    if (!ini) {
        ShowIniError(L"ini was NULL, save failed");
        return false;
    }
    errno = 0;
    if (ini->SaveFile(corvan::W2UTF8(path).c_str(), false) < 0) {
        ShowIniError(path);
        return false;
    }
    return true;
}

bool SetIniValue(IniDocument* ini, std::wstring_view value, std::wstring_view key, std::wstring_view section)
{
    if (ini) {
        std::string v = corvan::W2UTF8(value);
        std::string k = corvan::W2UTF8(key);
        std::string s = corvan::W2UTF8(section);
        if (ini->SetValue(s.c_str(), k.c_str(), v.c_str(), nullptr, true) >= 0)
            return true;
    }
    ShowIniError(L"set config failed");
    return false;
}

void ShowIniError(std::wstring_view subject)
{
    const int code = errno;
    std::wstring text(subject);
    if (code != 0) {
        text += L": ";
        text += corvan::UTF82W(std::strerror(code));
    }
    if (text.size() > kMaxWarningLength)
        text.resize(kMaxWarningLength);
    showWarning(text);
}

void SetIniWarningHook(IniWarningHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    warningHook() = std::move(hook);
}
