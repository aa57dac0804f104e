#include "common/ini_helper.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void showWarning(const std::wstring& text, IniWarningKind kind = IniWarningKind::Failure)
{
    IniWarningHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = warningHook();
    }
    if (hook)
        hook(kIniWarningCaption, text, kind);
    else
        platform::Write_LogW(0, platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__, L"%ls: %ls",
                           kIniWarningCaption, text.c_str());
}

// The user learns that the settings of a damaged file were reset. A file
// moved aside is gone, so its damage is found and told once; one that could
// not be moved is found again by every later load and is told only the
// first time in a run.
void tellReset(const std::string& file, const std::string& aside)
{
    static std::mutex mutex;
    static std::set<std::string> stuck;
    if (aside.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stuck.size() >= 64 || !stuck.insert(file).second)
            return;
    }
    std::wstring text = L"设置文件已损坏，其中的设置已恢复为默认值：" + platform::UTF82W(file);
    if (!aside.empty())
        text += L"\n损坏的文件保存为：" + platform::UTF82W(aside);
    if (text.size() > kMaxWarningLength)
        text.resize(kMaxWarningLength);
    showWarning(text, IniWarningKind::Reset);
}

void logLine(const char* file, int line, const std::string& text)
{
    platform::Write_LogA(0, platform::LOG_ERROR, platform::LOG_FAIL, file, line, "%s", text.c_str());
}

// The whole file; false when it is missing or cannot be read.
bool readFile(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Why text that should be an INI file cannot be one, or null. No text the
// helper writes holds a zero byte (values are C strings), so zeros (blocks a
// crash left, random bytes) mean damage; other bytes may come from values
// and old files in other encodings. A last line cut short (no line break,
// and neither a section, a comment nor a key with its equals sign, or a
// character cut in two) is what a write broken off half-way leaves.
const char* damageOf(std::string_view bytes, IniEmptyFile empty)
{
    if (bytes.empty() && empty == IniEmptyFile::Damaged)
        return "it is empty";
    if (bytes.find('\0') != std::string_view::npos)
        return "it holds zero bytes";
    if (bytes.empty() || bytes.back() == '\n' || bytes.back() == '\r')
        return nullptr;
    size_t start = bytes.rfind('\n');
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view last = bytes.substr(start);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
        last.remove_prefix(1);
    // A lead byte of a multi-byte character with too few bytes after it.
    size_t tail = 0;
    while (tail < last.size() && tail < 4 && (static_cast<unsigned char>(last[last.size() - 1 - tail]) & 0xC0) == 0x80)
        ++tail;
    if (tail < last.size()) {
        const unsigned char lead = static_cast<unsigned char>(last[last.size() - 1 - tail]);
        const size_t needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (needed > tail)
            return "its last line is cut short";
    }
    const bool section = !last.empty() && last.front() == '[' && last.find(']') != std::string_view::npos;
    const bool comment = !last.empty() && (last.front() == ';' || last.front() == '#');
    if (!section && !comment && last.find('=') == std::string_view::npos)
        return "its last line is cut short";
    return nullptr;
}

} // namespace

IniPtr CreateIni()
{
    // UTF-8 storage (the encoding of every text file on this platform, not a
    // local code page), one value per key, multi-line values.
    return IniPtr(new (std::nothrow) IniDocument(true, false, true));
}

void DestroyIni(IniPtr& ini)
{
    ini.reset();
}

bool LoadIni(const std::wstring& path, IniDocument* ini, IniEmptyFile empty)
{
    if (path.empty()) {
        ShowIniError(L"filepath was NULL");
        return false;
    }
    if (!ini) {
        ShowIniError(L"ini init failed");
        return false;
    }
    const std::string file = platform::W2UTF8(path);
    const size_t slash = file.rfind('/');
    // What a save killed half-way left beside the file goes first.
    if (slash != std::string::npos)
        platform::RemoveStaleTemporaries(file.substr(0, slash + 1), file.substr(slash + 1));
    std::string bytes;
    if (!readFile(file, bytes))
        return false;
    if (const char* damage = damageOf(bytes, empty)) {
        // Kept for the user rather than overwritten by the next save; the
        // caller goes on as if there were no file.
        const std::string aside = platform::KeepDamagedAside(file);
        logLine(__FILE__, __LINE__,
                file + " is damaged (" + damage + "); " + (aside.empty() ? "it cannot be moved aside" : "kept as " + aside));
        tellReset(file, aside);
        errno = aside.empty() ? EIO : ENOENT;
        return false;
    }
    return ini->LoadData(bytes) >= 0;
}

bool SaveIni(const std::wstring& path, IniDocument* ini, int mode)
{
    if (path.empty()) {
        ShowIniError(L"filepath was NULL");
        return false;
    }
    if (!ini) {
        ShowIniError(L"ini was NULL, save failed");
        return false;
    }
    // The whole text goes to the disk at once: a kill, a full disk or a
    // failed close leaves the old file as it was.
    std::string text;
    errno = 0;
    if (ini->Save(text, false) < 0) {
        ShowIniError(path);
        return false;
    }
    platform::AtomicWriteOptions options;
    options.mode = mode;
    std::string error;
    if (!platform::WriteFileAtomically(platform::W2UTF8(path), text, options, &error)) {
        const int code = errno;
        logLine(__FILE__, __LINE__, error);
        errno = code;
        ShowIniError(path);
        return false;
    }
    return true;
}

bool SetIniValue(IniDocument* ini, std::wstring_view value, std::wstring_view key, std::wstring_view section)
{
    if (ini) {
        std::string v = platform::W2UTF8(value);
        std::string k = platform::W2UTF8(key);
        std::string s = platform::W2UTF8(section);
        if (ini->SetValue(s.c_str(), k.c_str(), v.c_str(), nullptr, true) >= 0)
            return true;
    }
    ShowIniError(L"set config failed");
    return false;
}

// The system's text for the error always exists here (strerror), so there
// is no "%s: unknown Windows error\n" form of the message.
void ShowIniError(std::wstring_view subject)
{
    const int code = errno;
    std::wstring text(subject);
    if (code != 0) {
        text += L": ";
        text += platform::UTF82W(std::strerror(code));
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

bool HasIniWarningHook()
{
    std::lock_guard<std::mutex> lock(hookMutex());
    return bool(warningHook());
}
