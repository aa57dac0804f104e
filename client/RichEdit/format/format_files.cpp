/*
 * Names, packs, unpacks and stores the files that travel as Base64 text holding a zip archive.
 * Packing goes through a temporary archive on disk, while unpacking works in memory and takes the
 * first file entry found by WithFirstEntry, under a size limit. Pictures are stored under the
 * digest of their bytes, so equal pictures share one file. Folders are joined to names as plain
 * text, so a folder argument has to end with its separator.
 */
#include "richedit/format_files.h"
#include "richedit/packed_picture.h"

#include "path_bytes.h"

#include "common/codec.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/zip.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

namespace richedit {
namespace {

namespace fs = std::filesystem;

// Shared by all threads, so two stamps made in the same second still differ.
std::atomic<unsigned> g_nameCounter{0};
// Kept per thread, so a caller can compare the count before and after its own work without seeing
// that of other threads.
thread_local int64_t t_unpackedEntries = 0;

bool Exists(const std::wstring& path)
{
    // With an error code, a failed look-up gives false instead of throwing.
    std::error_code ec;
    return fs::exists(PathBytes(path), ec);
}

// A file's whole bytes; nullopt when it cannot be read.
std::optional<std::string> ReadBytes(const std::wstring& path)
{
    std::ifstream in(PathBytes(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file gives an empty string, which callers can tell from the nullopt of an
    // unreadable one.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::wstring FileNameOf(const std::wstring& path)
{
    // Either kind of slash separates, whatever the platform: both "a/b.png" and "a\b.png" give
    // "b.png". A path ending in a slash gives an empty name.
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

// Fourteen digits of local time followed by the run's counter: at 14:07:09 with the counter at 3,
// the stamp ends in "1407093". The counter starts at 0 in each run, so it tells apart only the
// stamps of one run.
std::wstring MakeUniqueStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t digits[32];
    std::swprintf(digits, std::size(digits), L"%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return digits + std::to_wstring(g_nameCounter++);
}

std::wstring MakeTempZipPath(const std::wstring& folder) { return folder + MakeUniqueStamp() + L".zip"; }

std::wstring MakeTimeStampedPath(const std::wstring& folder, const std::wstring& extension)
{
    return folder + MakeUniqueStamp() + L"." + extension;
}

namespace {

// The wanted path while it is not `taken`; else "base(n).ext" with n
// counting from 1 until one is not.
template <typename Taken>
void MakeUnique(std::wstring& path, Taken taken)
{
    if (!taken(path))
        return;
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    // A dot counts only after the last slash: "/a.b/c" has no extension and becomes "/a.b/c(1)",
    // while "/a/c.png" becomes "/a/c(1).png".
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    const std::wstring base = hasExtension ? path.substr(0, dot) : path;
    const std::wstring extension = hasExtension ? path.substr(dot) : std::wstring();
    for (unsigned n = 1;; ++n) {
        std::wstring candidate = base + L"(" + std::to_wstring(n) + L")" + extension;
        if (!taken(candidate)) {
            path = std::move(candidate);
            return;
        }
    }
}

} // namespace

// Looks at the disk only and creates nothing, so a second call before the file exists returns the
// same name. ReserveUniquePath covers that gap within the process.
void MakeUniqueFileName(std::wstring& path) { MakeUnique(path, Exists); }

namespace {

// The paths reserved now; never destroyed, as a reservation may go while
// the process exits.
struct Reserved {
    std::mutex mutex;
    std::set<std::wstring> paths; // under mutex
};

Reserved& ReservedPaths()
{
    static Reserved* reserved = new Reserved;
    return *reserved;
}

} // namespace

// Frees the name for later reservations; the file on disk is not touched.
ReservedPath::~ReservedPath()
{
    Reserved& reserved = ReservedPaths();
    std::lock_guard lock(reserved.mutex);
    reserved.paths.erase(m_path);
}

// The search and the insertion happen under one lock, so two threads cannot be given the same
// path. The name stays taken until the last shared pointer to the reservation goes, even if no
// file is ever written there. Paths are compared as text, so two spellings of one file count as
// different reservations.
std::shared_ptr<const ReservedPath> ReserveUniquePath(std::wstring wanted)
{
    Reserved& reserved = ReservedPaths();
    std::lock_guard lock(reserved.mutex);
    MakeUnique(wanted, [&](const std::wstring& path) { return reserved.paths.count(path) > 0 || Exists(path); });
    // The set takes its copy here, before the next line moves the string away.
    reserved.paths.insert(wanted);
    return std::make_shared<const ReservedPath>(std::move(wanted));
}

// Only the part after the last dot counts, with ASCII capitals folded independently of the locale:
// "a.PNG" passes, "a.png.txt" does not. The content is not looked at.
bool HasPictureExtension(std::wstring_view name)
{
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos)
        return false;
    std::wstring extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; });
    for (const wchar_t* known : {L"bmp", L"jpg", L"jpeg", L"gif", L"png"})
        if (extension == known)
            return true;
    return false;
}

// Accepts a name only if it can stand as a single path component, and returns it unchanged;
// nothing is repaired or shortened.
std::optional<std::wstring> CheckReceivedName(std::wstring_view name, bool pictureOnly)
{
    if (name.empty() || name == L"." || name == L"..")
        return std::nullopt;
    for (const wchar_t c : name)
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F)
            return std::nullopt;
    // The limit is in encoded bytes, not characters: 100 characters of three bytes each make 300
    // and are refused.
    if (platform::W2UTF8(name).size() > 255)
        return std::nullopt;
    if (pictureOnly && !HasPictureExtension(name))
        return std::nullopt;
    return std::wstring(name);
}

uint64_t MaxUnpackedSize()
{
    const int mib = platform::GetSettingInt("RichEdit", "max_unpacked_mib", 64);
    // Raised to at least 1 before the cast, since a negative setting would turn into a huge
    // unsigned limit. The default of 64 gives 67108864 bytes.
    return static_cast<uint64_t>(std::max(mib, 1)) << 20;
}

bool ZipFile(const std::wstring& source, const std::wstring& archive)
{
    const std::optional<std::string> bytes = ReadBytes(source);
    if (!bytes)
        return false;
    // The entry carries the bare file name, so the sender's folders do not appear in the archive.
    return platform::WriteZip(PathBytes(archive), {{PathBytes(FileNameOf(source)), *bytes}});
}

std::optional<std::wstring> ZipFileAsBase64(const std::wstring& source, const std::wstring& folder)
{
    const std::wstring archive = MakeTempZipPath(folder);
    std::optional<std::wstring> result;
    if (ZipFile(source, archive)) {
        if (const std::optional<std::string> packed = ReadBytes(archive))
            result = Base64EncodeString(*packed);
    }
    std::error_code ec;
    // Reached on success and failure alike, so a half-made archive is removed too; an error in
    // removing it does not change the result.
    fs::remove(PathBytes(archive), ec);
    return result;
}

namespace {

// Opens an archive held in memory and hands its first file entry (counted
// as unpacked on this thread) to `unpack`; false for a damaged archive or
// one without a file entry.
template <typename Unpack>
bool WithFirstEntry(const std::string& archive, std::string& out, Unpack unpack)
{
    out.clear();
    platform::ZipReader zip;
    if (!zip.openMemory(archive))
        return false;
    for (const platform::ZipEntryInfo& entry : zip.entries()) {
        if (entry.isDirectory)
            continue;
        // Counted before the attempt, so entries that are refused or fail to unpack are included.
        ++t_unpackedEntries;
        // The first file entry decides the result: if it fails, later entries are not tried.
        return unpack(zip, entry);
    }
    return false;
}

} // namespace

bool UnzipFirstEntry(const std::string& archive, std::string& out, uint64_t maxSize)
{
    return WithFirstEntry(archive, out, [&](platform::ZipReader& zip, const platform::ZipEntryInfo& entry) {
        return zip.read(entry.name, out, maxSize);
    });
}

// Unpacks in two steps: the first bytes go to `bound`, which derives from them how large the whole
// may be, and the lower of that and maxSize applies. With maxSize at 64 MiB and a bound of 1 MiB,
// an entry declaring 2 MiB is turned down before its full content is read.
bool UnzipFirstEntryBounded(const std::string& archive, std::string& out, uint64_t maxSize, size_t headBytes,
                            const std::function<uint64_t(std::string_view head)>& bound)
{
    return WithFirstEntry(archive, out, [&](platform::ZipReader& zip, const platform::ZipEntryInfo& entry) {
        std::string head;
        if (!zip.readHead(entry.name, head, headBytes))
            return false;
        const uint64_t most = std::min(maxSize, bound(head));
        return entry.size <= most && zip.read(entry.name, out, most);
    });
}

int64_t ArchivesUnpackedOnThisThread() { return t_unpackedEntries; }

// `take` is asked once for the entry's declared size, and only if that is within MaxUnpackedSize.
// If reading or writing then fails, `giveBack` gets the same size back; after Written, the amount
// stays taken.
UnzippedFile UnzipBase64ToFile(std::string_view base64, const std::wstring& target,
                               const std::function<bool(uint64_t size)>& take,
                               const std::function<void(uint64_t size)>& giveBack)
{
    const std::string archive = DecodePeerBase64(base64);
    if (archive.empty())
        return UnzippedFile::Failed;
    bool refused = false;
    bool written = false;
    std::string bytes;
    WithFirstEntry(archive, bytes, [&](platform::ZipReader& zip, const platform::ZipEntryInfo& entry) {
        // An entry is read only up to the size it declares: taking that
        // before unpacking bounds what the file writes.
        if (entry.size > MaxUnpackedSize() || !take(entry.size)) {
            refused = true;
            return false;
        }
        written = zip.read(entry.name, bytes, entry.size) && platform::WriteFileAtomically(PathBytes(target), bytes);
        if (!written)
            giveBack(entry.size);
        return written;
    });
    // An archive that cannot be opened or holds no file entry never reaches the callback, leaves
    // both flags false and so counts as Failed.
    return written ? UnzippedFile::Written : refused ? UnzippedFile::Refused : UnzippedFile::Failed;
}

std::wstring SaveBytesUnderDigest(const std::string& bytes, const std::wstring& folder, const std::wstring& extension)
{
    if (bytes.empty() || folder.empty())
        return {};
    platform::MakeDirs(PathBytes(folder));
    {
        // What a save killed half-way left, once per folder and run.
        static std::mutex mutex;
        static std::set<std::wstring> swept;
        std::lock_guard lock(mutex);
        if (swept.insert(folder).second)
            platform::RemoveStaleTemporaries(PathBytes(folder));
    }
    // No digest (the crypto library refused) names no picture: every one
    // would share one file.
    const std::wstring digest = GetMd5String(bytes);
    if (digest.empty())
        return {};
    const std::wstring path = folder + digest + L"." + extension;
    // The same bytes always land under the same name: an existing file is
    // already this picture.
    if (Exists(path))
        return path;
    std::string error;
    // The caller sees only an empty path, as for the other failures here; the reason goes to the
    // log.
    if (!platform::WriteFileAtomically(PathBytes(path), bytes, {}, &error)) {
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "%s", error.c_str());
        return {};
    }
    return path;
}

std::wstring SavePictureData(const std::wstring& base64, const std::wstring& folder)
{
    if (folder.empty())
        return {};
    const std::string archive = Base64DecodeString(base64);
    if (archive.empty())
        return {};
    // The archive is read from memory: nothing of it touches the disk but
    // the picture's bytes, under a name made here.
    std::string picture;
    // An entry of zero bytes passes here and is turned into an empty path by SaveBytesUnderDigest.
    if (!UnzipFirstEntry(archive, picture, MaxUnpackedSize()))
        return {};
    return SaveBytesUnderDigest(picture, folder);
}

// `digest` and `newPath` are set only on success; on failure they keep their old values.
bool RenameToMd5Name(const std::wstring& file, const std::wstring& folder, std::wstring& digest, std::wstring& newPath)
{
    const std::optional<std::string> bytes = ReadBytes(file);
    if (!bytes || bytes->empty())
        return false;
    const std::wstring name = FileNameOf(file);
    const size_t dot = name.rfind(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
    const std::wstring md5 = GetMd5String(*bytes);
    if (md5.empty())
        return false;
    const std::wstring target = folder + md5 + L"." + extension;
    std::error_code ec;
    // A file already at the target is replaced, which is harmless as its name stands for the same
    // bytes. A rename cannot cross file systems: then the file stays where it was and the result
    // is false.
    fs::rename(PathBytes(file), PathBytes(target), ec);
    if (ec)
        return false;
    digest = md5;
    newPath = target;
    return true;
}

} // namespace richedit
