// The plain decisions behind file transfers in the chat window.
#include "chatfile/chat_file_logic.h"

#include "common/codec.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

namespace chatfile {

namespace {

std::string Format(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Format2(const char* format, double a, double b)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone.
// MakeUniqueFilePath therefore steps past a name held by a dangling link, and DeleteStoredFile
// does not report success while one remains.
bool Exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists: a link to a directory counts as a folder, a dangling link does
// not.
bool IsFolder(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Guards g_probe, which SetLockProbe replaces. HeldByOther calls the probe with this mutex held,
// so a probe must not call SetLockProbe itself.
std::mutex g_probeMutex;
LockProbe g_probe;

// An installed probe decides alone. Otherwise a shared flock is tried and dropped at once, so the
// answer holds only for that moment. Failures other than EWOULDBLOCK count as not held, so a file
// system without locks does not block sending.
bool HeldByOther(const std::string& path, int fd)
{
    {
        std::lock_guard lock(g_probeMutex);
        if (g_probe)
            return g_probe(path, fd);
    }
    // Another program holding an exclusive lock makes ours fail at once.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(fd, LOCK_UN);
    return false;
}

} // namespace

// ---- Showing files ----------------------------------------------------------------

std::string BaseName(const std::string& path)
{
    // A path without a slash is returned whole, and one that ends in a slash gives an empty name.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::wstring BaseName(const std::wstring& path)
{
    size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring RowDisplayName(const std::wstring& name)
{
    std::wstring shown = BaseName(name);
    if (shown.size() <= 63)
        return shown;
    // The extension is taken without its dot, because the tilde stands in its place: a
    // 70-character name ending in ".pdf" becomes its first 50 characters plus "~pdf". Without any
    // dot the result just ends in the tilde.
    size_t dot = shown.rfind(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : shown.substr(dot + 1);
    return shown.substr(0, 50) + L"~" + extension;
}

// Switches units a little before the next one is full, so the number stays short: 999 gives
// "999B", 1000 gives "1.0K", 1024000 gives "0.9766M". The %.4g and %.5g formats drop trailing
// zeros, so 1048576 shows as "1M". Sizes from 1 GiB up stay in M, with five digits: 1610612736
// gives "1536M".
std::string SizeText(int64_t size)
{
    if (size < 1000)
        return std::to_string(size) + "B";
    if (size < 1024000)
        return Format("%.1fK", static_cast<double>(size) / 1024);
    if (size < 1073741824)
        return Format("%.4gM", static_cast<double>(size) / 1048576);
    return Format("%.5gM", static_cast<double>(size) / 1048576);
}

std::string SpeedText(float rate)
{
    // The comparisons are strict: exactly 1024 still shows as "1024B/S", while 1536 shows as
    // "1.5K/S". Below that the fraction is cut off, not rounded.
    if (rate > 1048576)
        return Format("%.1fM/S", rate / 1048576);
    if (rate > 1024)
        return Format("%.1fK/S", rate / 1024);
    return std::to_string(static_cast<long>(rate)) + "B/S";
}

std::string ProgressText(int64_t bytes, int64_t size)
{
    // The total alone picks the unit, so both numbers can be compared directly: 524288 of 2097152
    // reads "0.5M/2.0M", not a K figure against an M figure. A negative total also ends up here
    // and is printed as it is.
    if (size < 0 || size <= 1024) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%ldB/%ld B", static_cast<long>(bytes), static_cast<long>(size));
        return buffer;
    }
    if (size > 1048576)
        return Format2("%.1fM/%.1fM", static_cast<double>(bytes) / 1048576, static_cast<double>(size) / 1048576);
    return Format2("%.1fK/%.1fK", static_cast<double>(bytes) / 1024, static_cast<double>(size) / 1024);
}

int ProgressPercent(int64_t bytes, int64_t size)
{
    // A peer decides the size: 0 or less would divide by zero.
    if (size <= 0)
        return 100;
    if (bytes <= 0)
        return 0;
    if (bytes >= size)
        return 100;
    // The product is formed in long double because bytes * 100 could overflow 64 bits. The cast
    // truncates, so 999 of 1000 gives 99, and 100 appears only once all bytes are there.
    return static_cast<int>(static_cast<long double>(bytes) * 100 / size);
}

// ---- Files on this machine ----------------------------------------------------------

int32_t MakeTransferFileId(const std::string& path)
{
    // Opened without waiting and read only when a file or folder: a pipe or
    // device named here cannot hold the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // 0 is the failure value, for a path that cannot be opened as well as for one that is neither
    // file nor folder.
    if (fd < 0)
        return 0;
    struct stat kind{};
    if (::fstat(fd, &kind) != 0 || !(S_ISREG(kind.st_mode) || S_ISDIR(kind.st_mode))) {
        ::close(fd);
        return 0;
    }
    // The checksum runs over three things in a fixed order: the start of the content, the base
    // name, the size. Changing the order, the start value or the final inversion changes every id,
    // and an interrupted transfer would no longer be recognised by its id.
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<uint8_t> buffer(64 * 1024);
    // At most the first 2 MiB are read, so a huge file takes no longer than a 2 MiB one.
    size_t left = 2097152;
    while (left > 0) {
        ssize_t n = ::read(fd, buffer.data(), std::min(left, buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        // Ends at the end of the file or on a read error. A folder stops here on its first read,
        // so its id rests on name and size alone.
        if (n <= 0)
            break;
        UpdateCrc32(static_cast<long>(n), buffer.data(), crc);
        left -= static_cast<size_t>(n);
    }
    struct stat st{};
    int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    ::close(fd);
    // Only the last path component counts, so moving a file to another folder keeps its id while
    // renaming it changes the id.
    std::string name = platform::ToUtf16LE(platform::UTF82W(BaseName(path)));
    UpdateCrc32(static_cast<long>(name.size()), reinterpret_cast<const uint8_t*>(name.data()), crc);
    // The size is laid out lowest byte first by shifting, which makes the bytes the same on any
    // processor: 258 becomes 2, 1, then six zeros.
    uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    UpdateCrc32(8, sizeBytes, crc);
    return static_cast<int32_t>(~crc);
}

// Returns the size in bytes, -1 when the path cannot be examined or opened, and -2 when it is
// something other than a regular file. Callers must test for a negative value before showing it.
int64_t QueryFileSize(const std::string& path)
{
    // Opening a named pipe or a device can wait for a writer or the device
    // without end, and this runs on the window's thread: only a regular file
    // is opened, and without waiting, in case the path changed meanwhile.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode))
        return -2;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // Asked again through the descriptor, so the answer belongs to what was really opened and not
    // to what the path named a moment earlier.
    int64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -2;
    ::close(fd);
    return size;
}

std::string MakeUniqueFilePath(const std::string& folder, const std::string& name)
{
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    // Only the last dot splits the name: "a.tar.gz" is tried as "a.tar(1).gz", then "a.tar(2).gz".
    size_t dot = name.rfind('.');
    if (dot == 0)
        dot = std::string::npos; // a leading dot marks a hidden file: ".profile(1)" stays hidden
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // The plain name comes first, and numbers are added only while the candidate exists. Nothing
    // is created here, so the name is free only as of the check.
    std::string path = prefix + name;
    for (int n = 1; Exists(path); ++n)
        path = prefix + stem + "(" + std::to_string(n) + ")" + extension;
    return path;
}

bool EnsureFolderExists(const std::string& path)
{
    if (path.empty())
        return false;
    if (IsFolder(path))
        return true;
    // Trailing slashes are cut so that the parent search below moves up one real level each time;
    // the root "/" keeps its slash.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Walk up to the nearest folder that exists (the root always does), then
    // make the missing ones from the top down.
    std::vector<std::string> missing;
    std::string current = folder;
    // With only /home/u present, "/home/u/x/y" collects "/home/u/x/y" and then "/home/u/x", which
    // is why the list is walked backwards afterwards. A relative path stops at its first
    // component, which is made in the working directory.
    while (!current.empty() && current != "/" && !IsFolder(current)) {
        missing.push_back(current);
        size_t slash = current.rfind('/');
        if (slash == std::string::npos)
            break;
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
    // New folders are open to their owner only. EEXIST is passed over because another program may
    // have made the folder meanwhile. Folders already made stay when a later one fails.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    // Settles the case where EEXIST came from something that is not a folder.
    return IsFolder(folder);
}

std::optional<int64_t> FreeSpace(const std::string& path)
{
    std::string current = path.empty() ? std::string(".") : path;
    // The target need not exist yet: the walk goes up to the nearest existing folder, whose file
    // system would receive the file. A relative path with no folder left falls back to the working
    // directory.
    while (!IsFolder(current)) {
        size_t slash = current.rfind('/');
        if (slash == std::string::npos) {
            current = ".";
            break;
        }
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
    struct statvfs fs{};
    if (::statvfs(current.c_str(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, without the reserve for root, and is
    // measured in units of f_frsize. A failed query gives no value rather than 0, which would look
    // like a full disk.
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

std::optional<std::string> SafeOfferedName(const std::wstring& offered)
{
    // The name must be a single path component. Separators, including the backslash, would let it
    // point elsewhere, and the two dot names stand for folders.
    if (offered.empty() || offered == L"." || offered == L"..")
        return std::nullopt;
    for (wchar_t c : offered)
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F || c == L':')
            return std::nullopt;
    std::string name = platform::W2UTF8(offered);
    // The limit counts UTF-8 bytes, not characters: 100 Chinese characters of three bytes each
    // make 300 and are refused.
    if (name.size() > 255)
        return std::nullopt;
    return name;
}

// ---- Offers ----------------------------------------------------------------------------

int TransferLimitMb(std::optional<int32_t> permission)
{
    // A value outside 1 to 2048 is replaced by the default, not clamped: 2048 stays, 2049 and 0
    // both give 500.
    if (!permission || *permission < 1 || *permission > 2048)
        return 500;
    return *permission;
}

// Expands each dropped folder by one level, without its subfolders, and keeps the order of the
// drop. Items dropped directly pass through if they exist, even hidden ones; the regular-file and
// hidden-name tests apply only to folder contents.
std::vector<std::string> CollectDroppedFiles(const std::vector<std::string>& dropped)
{
    std::vector<std::string> files;
    for (const std::string& item : dropped) {
        struct stat st{};
        if (::stat(item.c_str(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(item);
            continue;
        }
        DIR* dir = ::opendir(item.c_str());
        if (!dir)
            continue;
        std::vector<std::string> inside;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.empty() || name[0] == '.')
                continue; // ".", ".." and hidden entries
            std::string path = item + (item.back() == '/' ? "" : "/") + name;
            struct stat child{};
            if (::stat(path.c_str(), &child) == 0 && S_ISREG(child.st_mode))
                inside.push_back(path);
        }
        ::closedir(dir);
        // readdir promises no order, so the names of each folder are sorted to make the result
        // repeatable.
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

std::string MakeRelayKey()
{
    std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string key;
    // Four 32-bit random words give 32 hex digits. Each word is written from its highest four bits
    // down with leading zeros kept, so the length is fixed.
    for (int word = 0; word < 4; ++word) {
        uint32_t value = device();
        for (int i = 7; i >= 0; --i)
            key += digits[(value >> (4 * i)) & 0xF];
    }
    return key;
}

// ---- Rights --------------------------------------------------------------------------------

bool CanSendFileTo(const SendFileRights& rights, const InGroupTree& peerInTree)
{
    // The rules are tried in order of strength and the first that applies decides alone. With the
    // in-group rule on, an empty own group refuses without asking the tree.
    if (rights.inGroupOnly)
        return !rights.ownGroup.empty() && peerInTree(rights.ownGroup);
    if (rights.designatedGranted) {
        std::wstring text = rights.designatedGroups;
        size_t start = 0;
        // The <= lets the piece after the last semicolon be visited; start then passes the length
        // and the loop ends. Pieces are trimmed and blank ones skipped, so " 12 ;; 34" asks about
        // "12" and "34".
        while (start <= text.size()) {
            size_t end = text.find(L';', start);
            if (end == std::wstring::npos)
                end = text.size();
            std::wstring id = text.substr(start, end - start);
            size_t first = id.find_first_not_of(L" \t\r\n");
            size_t last = id.find_last_not_of(L" \t\r\n");
            if (first != std::wstring::npos && peerInTree(id.substr(first, last - first + 1)))
                return true;
            start = end + 1;
        }
        // A designated list without a match refuses, whatever allowTransfers says.
        return false;
    }
    return rights.allowTransfers;
}

// ---- Offline files -----------------------------------------------------------------------------

std::wstring OfflineShownName(const std::wstring& name)
{
    std::wstring base = BaseName(name);
    if (base.size() <= 8)
        return base;
    // Longer names are shown in short form: "holiday-photo.jpeg" becomes "holi~1.jpeg".
    size_t dot = base.rfind(L'.');
    std::wstring stem = dot == std::wstring::npos ? base : base.substr(0, dot);
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : base.substr(dot);
    return stem.substr(0, 4) + L"~1" + extension;
}

int OfflineLimitMb(std::optional<int32_t> permission)
{
    // 0 is a valid setting and means no limit in CheckOfflineFile. Anything outside 0 to 12 falls
    // back to 3, so 13 gives 3, not 12.
    if (!permission || *permission < 0 || *permission > 12)
        return 3;
    return *permission;
}

// Replaces the lock test for the whole process; an empty probe brings back the flock test.
void SetLockProbe(LockProbe probe)
{
    std::lock_guard lock(g_probeMutex);
    g_probe = std::move(probe);
}

// The checks run in a fixed order and the first that fails picks the notice, so a locked file with
// an overlong name is reported as locked. The default result means the file may go.
OfflineCheckResult CheckOfflineFile(const std::string& path, int limitMb)
{
    std::wstring name = BaseName(platform::UTF82W(path));
    std::wstring shown = OfflineShownName(name);
    std::wstring sizeNotice = L" 文件大小超过" + std::to_wstring(limitMb) + L"M, 请重新选择一个。";
    // Opened without waiting: a named pipe or a device chosen here would
    // otherwise hold the window's thread until a writer or the device came.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Never sent: the old check let it through with the limit 0.
        if (limitMb > 0)
            return {OfflineCheck::TooLarge, sizeNotice};
        return {OfflineCheck::Unreadable, L"“" + shown + L"”无法打开，无法发送该文件。"};
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (HeldByOther(path, fd))
        return {OfflineCheck::Locked, L"“" + shown + L"”正在被其他程序占用，无法发送该文件。"};
    if (name.size() > 150)
        return {OfflineCheck::NameTooLong, L" 文件名太长，发送失败。"};
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return {OfflineCheck::Unreadable, L"“" + shown + L"”无法打开，无法发送该文件。"};
    // A folder opens read-only without error, so it has to be told apart here.
    if (S_ISDIR(st.st_mode))
        return {OfflineCheck::Folder, L" 离线发送文件只支持单个文件的发送。"};
    // A pipe or a device has no size to send: it cannot be sent as a file.
    if (!S_ISREG(st.st_mode))
        return {OfflineCheck::Unreadable, L"“" + shown + L"”无法打开，无法发送该文件。"};
    int64_t size = st.st_size; // 64-bit: files of 4 GiB and more are measured whole
    if (size == 0)
        return {OfflineCheck::Empty, L"“" + shown + L"”为空文件，无法发送，请您重新选择。"};
    // The limit itself still passes: with 3, a file of 3145728 bytes goes and one of 3145729 does
    // not.
    if (limitMb == 0 || size <= static_cast<int64_t>(limitMb) * 1048576)
        return {};
    return {OfflineCheck::TooLarge, sizeNotice};
}

OfflineCheckResult CheckOfflineFileFits(uint64_t size, uint64_t maxBytes)
{
    if (size <= maxBytes)
        return {};
    // Rounded down: a file of the size shown is always taken.
    const uint64_t hundredths = maxBytes * 100 / 1048576;
    // The remainder loses its leading zero as a number: 1100000 bytes give 104 hundredths, and
    // without the padding "1.04M" would read "1.4M".
    std::wstring fraction = std::to_wstring(hundredths % 100);
    if (fraction.size() < 2)
        fraction.insert(0, L"0");
    return {OfflineCheck::TooLarge,
            L" 文件大小超过" + std::to_wstring(hundredths / 100) + L"." + fraction + L"M, 请重新选择一个。"};
}

// ---- Received offline files ----------------------------------------------------------------------

bool SaveStoredFileAs(const std::string& stored, const std::string& chosen)
{
    namespace fs = std::filesystem;
    if (stored.empty() || chosen.empty())
        return false;
    std::error_code ec;
    // The weak form resolves links in the part of the path that exists and accepts a missing rest,
    // which the chosen target usually needs.
    const fs::path from = fs::weakly_canonical(stored, ec);
    if (ec)
        return false;
    const fs::path to = fs::weakly_canonical(chosen, ec);
    if (ec)
        return false;
    // The stored file itself (also through another name of it): nothing to copy.
    if (from == to || fs::equivalent(from, to, ec))
        return fs::is_regular_file(from, ec);
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    // The whole file is held in memory and checked before anything is written, so a failed read
    // leaves the chosen target untouched.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A short read would save part of the file as the whole.
    if (in.bad() || bytes.size() != fs::file_size(from, ec) || ec)
        return false;
    return platform::WriteFileAtomically(to.string(), bytes);
}

// Success means the file is gone, so one that was already missing also counts as deleted.
bool DeleteStoredFile(const std::string& stored)
{
    std::error_code ec;
    std::filesystem::remove(stored, ec);
    return !ec && !Exists(stored);
}

} // namespace chatfile
